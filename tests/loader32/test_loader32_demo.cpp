// Every 3.2 demo document loads: the sales documents, the payroll receipts and
// the payment receipts. Each XML is left as loaded under test-output/loaded32/
// and, sealed with the test CSD, under test-output/sealed32/; both must be
// valid against cfdv32.xsd (with nomina11.xsd for payroll), the chain is the
// authority's and the amounts keep the 3.2 rules.
#include "tests/loader32/Loader32Fixture.h"

#include "model/clsDeduccionesDocumentItems.h"
#include "model/clsDocumentItems.h"
#include "model/clsPercepcionesDocumentItems.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"

#include <cmath>
#include <cstdlib>

namespace fiscora::test {
namespace {

class Loader32DemoTest : public Loader32Test {
protected:
    // Keeps, seals, validates and checks one loaded document.
    void CheckAndKeep(clsDocument& d, const std::string& name, bool amounts = true) {
        ASSERT_FALSE(d.LoadFailed) << name << ": " << d.RespuestaError;
        ASSERT_FALSE(d.XML.empty()) << name;
        WriteFileBytes(OutputDir("loaded32") / (name + ".xml"), d.XML);
        EXPECT_TRUE(IsValidCfdi32(d.XML)) << name;
        if (amounts) {
            EXPECT_TRUE(Amounts32AreConsistent(d.XML)) << name;
        }
        const std::string sealed = Seal(d);
        EXPECT_TRUE(IsValidCfdi32(sealed)) << name;
        WriteFileBytes(OutputDir("sealed32") / (name + ".xml"), sealed);
    }
};

double AttrNum(const XmlNodeRef& n, const char* name) { return std::strtod(Str(n->getAttribute(name)).c_str(), nullptr); }

TEST_F(Loader32DemoTest, EverySalesDocumentLoadsValidAndSeals) {
    for (const auto& [name, id] : ids) {
        SCOPED_TRACE(name);
        const int16_t type = static_cast<int16_t>(CLng(engine->DataLayer()->DLookup(
            "DocumentTypeID", "docDocument", "DocumentID=" + std::to_string(id))));
        auto d = LoadOne(type, id);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->DocumentType, type);
        EXPECT_EQ(d->CFDFileXML, d->XML);
        EXPECT_NE(d->NombreArchivoDestino, "");
        CheckAndKeep(*d, "sales-" + name);
    }
}

TEST_F(Loader32DemoTest, EveryPayrollReceiptLoadsValidAndSeals) {
    std::string list;
    for (const auto& [name, id] : payroll) list += (list.empty() ? "" : ",") + std::to_string(id);
    auto docs = Load(11, list);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    ASSERT_EQ(docs->Count(), static_cast<int32_t>(payroll.size()));
    for (const auto& [name, id] : payroll) {
        SCOPED_TRACE(name);
        auto d = docs->Item(Variant("ID" + std::to_string(id)));
        ASSERT_TRUE(d);
        CheckAndKeep(*d, "payroll-" + name);
        // Nómina's totals are the sums of their lines; the voucher's agree with the view.
        auto dom = XmlDocument::Create();
        ASSERT_TRUE(dom->loadXML(d->XML));
        auto root = dom->selectSingleNode("/cfdi:Comprobante");
        for (const char* group : {"Percepciones", "Deducciones"}) {
            auto node = dom->selectSingleNode(std::string("//nomina:") + group);
            if (!node) continue;
            double taxed = 0, exempt = 0;
            auto lines = node->selectNodes("*");
            for (long i = 0; i < lines->length(); ++i) {
                taxed += AttrNum(lines->item(i), "ImporteGravado");
                exempt += AttrNum(lines->item(i), "ImporteExento");
            }
            EXPECT_NEAR(AttrNum(node, "TotalGravado"), taxed, 0.005) << group;
            EXPECT_NEAR(AttrNum(node, "TotalExento"), exempt, 0.005) << group;
        }
        auto view = engine->DataLayer()->GetRecordset("SELECT * FROM vwCFDPayroll WHERE DocumentID=" + std::to_string(id));
        EXPECT_NEAR(AttrNum(root, "subTotal"), CDbl(view->Value("SubTotal")), 0.005);
        EXPECT_NEAR(AttrNum(root, "descuento"), CDbl(view->Value("Descuento")), 0.005);
        EXPECT_NEAR(AttrNum(root, "total"), CDbl(view->Value("Total")), 0.005);
        EXPECT_NEAR(AttrNum(root, "subTotal") - AttrNum(root, "descuento") - CDbl(view->Value("TotalRetencionesFederales")),
                    AttrNum(root, "total"), 0.005);
    }
}

TEST_F(Loader32DemoTest, EveryPaymentLoadsValidAndSeals) {
    // Every demo payment, those of invoices in another currency too: the
    // receipt's concepts are what the payment paid, in its own currency.
    std::string list;
    int32_t count = 0;
    auto rs = engine->DataLayer()->GetRecordset("SELECT FinancialOperationID FROM docFinancialOperation ORDER BY 1");
    for (; !rs->Eof(); rs->MoveNext(), ++count) list += (list.empty() ? "" : ",") + Str(rs->Value("FinancialOperationID"));
    ASSERT_GE(count, 10);
    auto docs = Load(31, list);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    ASSERT_EQ(docs->Count(), count);
    for (const auto& d : docs->NewEnum()) {
        SCOPED_TRACE(d->Key);
        CheckAndKeep(*d, "payment-" + std::to_string(d->FinancialOperationID));
    }
}

} // namespace
} // namespace fiscora::test
