// Global invoices to the general public: each demo invoice loads into a 4.0
// document that the authority's schemas accept and whose amounts keep its
// rules; the fields a global invoice sets apart; failures that end a batch.
#include "Loader2Fixture.h"

#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItems40.h"
#include "platform/engine/DocTaxes.h"

#include <set>

namespace fiscora::test {

TEST_F(Loader2Test, EachDemoGlobalInvoiceLoadsValidAndConsistent) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"global-daily", "01", "05"}, {"global-weekly", "02", "06"}, {"global-monthly", "04", "07"}};
    for (const auto& [name, periodicity, months] : cases) {
        SCOPED_TRACE(name);
        auto doc = LoadNamed(82, name);
        ASSERT_TRUE(doc);
        EXPECT_NE(doc->CFDStatusID, -1) << doc->RespuestaError;
        EXPECT_EQ(doc->TipoDeComprobante, "I");
        EXPECT_EQ(doc->Periodicidad_InfoGlobal, periodicity);
        EXPECT_EQ(doc->Meses_InfoGlobal, months);
        EXPECT_EQ(doc->Anio_InfoGlobal, 2024);
        EXPECT_EQ(doc->CondicionesDePago, "CONTADO");  // no payment term
        EXPECT_EQ(doc->CFDIExportacion, "");
        EXPECT_EQ(doc->LugarExpedicion, "42501");
        EXPECT_EQ(doc->Receptor_RFC, "XAXX010101000");
        EXPECT_EQ(doc->Receptor_UsoCFDI, "S01");
        EXPECT_EQ(doc->NombreArchivoDestino,
                  "EKU9003173C9_FACTURA_GLOBAL_CFDi-G" + doc->Folio + "_XAXX010101000");
        for (const auto& c : *doc->DocumentItems()) {
            EXPECT_EQ(c->Concepto_ClaveProdServ, "01010101");
            EXPECT_EQ(c->Concepto_ClaveUnidad, "ACT");
            EXPECT_EQ(c->ProductID, 0);
            EXPECT_DOUBLE_EQ(c->CoefUnit, 1.0);
        }
        const auto info = doc->XML.find("<cfdi:InformacionGlobal");
        ASSERT_NE(info, std::string::npos);
        const std::string element = doc->XML.substr(info, doc->XML.find("/>", info) - info);
        EXPECT_NE(element.find("Periodicidad=\"" + periodicity + "\""), std::string::npos) << element;
        EXPECT_NE(element.find("Meses=\"" + months + "\""), std::string::npos) << element;
        EXPECT_NE(element.find("Año=\"2024\""), std::string::npos) << element;
        EXPECT_TRUE(IsValidCfdi(doc->XML));
        EXPECT_TRUE(AmountsAreConsistent(doc->XML, doc->Complemento));
        KeepLoaded(name, doc->XML);
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Loader2Test, StoredLineTaxesWithMixedRatesExemptAndTheFictitiousIva) {
    auto doc = LoadNamed(82, "global-daily");
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->DocumentItems()->Count(), 4);
    std::set<std::string> kinds;
    for (const auto& t : *doc->ImpuestosTrasladados())
        kinds.insert(t->Impuesto() + " " + t->TipoFactor() + " " + std::to_string(t->TasaOCuota()));
    EXPECT_EQ(kinds, (std::set<std::string>{"002 Tasa 0.160000", "002 Tasa 0.000000", "002 Exento 0.000000",
                                            "003 Tasa 0.080000"}));

    // The drinks' only stored row is IEPS charged under IVA: the line also
    // gets the 16 % IVA, on the price with the IEPS.
    auto drinks = doc->DocumentItems()->Item(Variant(int32_t{4}));
    std::set<std::string> lineTaxes;
    for (const auto& t : *drinks->ImpuestosTrasladados()) {
        lineTaxes.insert(t->Impuesto());
        if (t->Impuesto() == "002") {
            EXPECT_DOUBLE_EQ(t->Base(), 105.0 + 8.4);
        }
    }
    EXPECT_EQ(lineTaxes, (std::set<std::string>{"002", "003"}));

    // The plain IVA line gets no second IVA entry.
    auto first = doc->DocumentItems()->Item(Variant(int32_t{1}));
    EXPECT_EQ(first->ImpuestosTrasladados()->Count(), 1);
}

TEST_F(Loader2Test, GlobalInvoiceEdgeValues) {
    const std::string id = Id("global-weekly");
    Sql("INSERT INTO engPaymentTerm (PaymentTermID, PaymentTermName, Days) VALUES (7, '', 0), (8, '30 dias', 30)");

    Sql("UPDATE docDocument SET PaymentTermID = 7, DocumentTypeID = 6 WHERE DocumentID = " + id);
    auto doc = LoadNamed(82, "global-weekly");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->CondicionesDePago, "CONTADO");  // a term without a name
    EXPECT_EQ(doc->TipoDeComprobante, "I");        // whatever the host's own type

    Sql("UPDATE docDocument SET PaymentTermID = 8 WHERE DocumentID = " + id);
    EXPECT_EQ(LoadNamed(82, "global-weekly")->CondicionesDePago, "30 dias");

    // A document without a currency is in pesos.
    Sql("UPDATE docDocument SET CurrencyID = 0 WHERE DocumentID = " + id);
    EXPECT_EQ(LoadNamed(82, "global-weekly")->Moneda, "MXN");

    // Two rows of one line: two concepts, the second key follows the first.
    const std::string item = Str(Data()->DLookup("DocumentItemID", "docDocumentItem", "DocumentID=" + id + " AND LineNumber=1"));
    Sql("INSERT INTO docProductImport (ProductImportID, ProductImportNumber, ClavePedimento) VALUES (90, '', '')");
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (90, " + item +
        ", 1), (90, " + item + ", 1)");
    auto twice = LoadNamed(82, "global-weekly");
    ASSERT_TRUE(twice);
    EXPECT_TRUE(twice->DocumentItems()->Item(Variant("ID" + item + "-")));
    EXPECT_TRUE(twice->DocumentItems()->Item(Variant("ID" + item + "--1")));
}

TEST_F(Loader2Test, ImportDetailsWithoutImportAreDroppedOnlyForTheLoadedDocument) {
    const std::string own = Str(Data()->DLookup("DocumentItemID", "docDocumentItem",
                                                "DocumentID=" + Id("global-daily") + " AND LineNumber=1"));
    const std::string other = Str(Data()->DLookup("DocumentItemID", "docDocumentItem",
                                                  "DocumentID=" + Id("global-monthly") + " AND LineNumber=1"));
    Sql("INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (0, " + own +
        ", 1), (0, " + other + ", 1)");
    auto doc = LoadNamed(82, "global-daily");
    ASSERT_TRUE(doc);
    auto left = [&](const std::string& item) {
        return CLng(Data()->DLookup("Count(*)", "docProductImportDocumentDetail", "DocumentItemID=" + item));
    };
    EXPECT_EQ(left(own), 0);
    EXPECT_EQ(left(other), 1);  // another document's row is not the load's business
}

TEST_F(Loader2Test, TwoGlobalInvoicesThatComeOutAlikeEachKeepTheXmlBuiltOnce) {
    // A copy of the daily invoice with its folio, lines and line taxes writes
    // the same text; a global invoice is built once, so neither is re-timed
    // nor refused.
    const std::string id = Id("global-daily");
    Sql("CREATE TEMP TABLE CopyDoc AS SELECT * FROM docDocument WHERE DocumentID = " + id);
    Sql("UPDATE CopyDoc SET DocumentID = NULL");
    Sql("INSERT INTO docDocument SELECT * FROM CopyDoc");
    const std::string copy = Str(Data()->DLookup("Max(DocumentID)", "docDocument", "1=1"));
    Sql("CREATE TEMP TABLE CopyCfd AS SELECT * FROM docDocumentCFD WHERE DocumentID = " + id);
    Sql("UPDATE CopyCfd SET DocumentCFDID = NULL, DocumentID = " + copy);
    Sql("INSERT INTO docDocumentCFD SELECT * FROM CopyCfd");
    Sql("CREATE TEMP TABLE CopyItem AS SELECT * FROM docDocumentItem WHERE DocumentID = " + id);
    Sql("UPDATE CopyItem SET DocumentItemID = NULL, DocumentID = " + copy);
    Sql("INSERT INTO docDocumentItem SELECT * FROM CopyItem");
    Sql("CREATE TEMP TABLE CopyTax AS SELECT t.* FROM docDocumentItemTax t WHERE t.DocumentID = " + id);
    Sql("UPDATE CopyTax SET ID = NULL, DocumentID = " + copy + ", DocumentItemID = (SELECT n.DocumentItemID FROM "
        "docDocumentItem n INNER JOIN docDocumentItem o ON o.LineNumber = n.LineNumber WHERE n.DocumentID = " + copy +
        " AND o.DocumentItemID = CopyTax.DocumentItemID)");
    Sql("INSERT INTO docDocumentItemTax SELECT * FROM CopyTax");

    auto docs = Load(82, id + "," + copy);
    EXPECT_EQ(docs->RespuestaError, "");
    ASSERT_EQ(docs->Count(), 2);
    auto first = docs->Item(Variant("ID" + id));
    auto second = docs->Item(Variant("ID" + copy));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(IsValidCfdi(second->XML));
    EXPECT_EQ(second->XML, first->XML);
    EXPECT_EQ(second->Fecha, first->Fecha);
    EXPECT_EQ(second->CFDFileXML, second->XML);
    EXPECT_NE(second->CFDStatusID, -1) << second->RespuestaError;
    EXPECT_EQ(second->NombreArchivoDestino, first->NombreArchivoDestino);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Loader2Test, AFailingDocumentStopsOnlyItselfAndIsReported) {
    // The weekly invoice has no year: the daily one before it and the
    // monthly one after it load, the failing one says why.
    Sql("UPDATE docDocument SET YearGlobalInfo = NULL WHERE DocumentID = " + Id("global-weekly"));
    auto docs = Load(82, Id("global-daily") + "," + Id("global-weekly") + "," + Id("global-monthly"));
    EXPECT_EQ(docs->Count(), 3);
    auto monthly = docs->Item(Variant("ID" + Id("global-monthly")));
    ASSERT_TRUE(monthly);
    EXPECT_TRUE(IsValidCfdi(monthly->XML));
    auto daily = docs->Item(Variant("ID" + Id("global-daily")));
    ASSERT_TRUE(daily);
    EXPECT_TRUE(IsValidCfdi(daily->XML));
    auto weekly = docs->Item(Variant("ID" + Id("global-weekly")));
    ASSERT_TRUE(weekly);
    EXPECT_EQ(weekly->CFDStatusID, -1);
    EXPECT_EQ(weekly->XML, "");
    EXPECT_NE(weekly->RespuestaError.find("año"), std::string::npos) << weekly->RespuestaError;
    EXPECT_EQ(docs->RespuestaError, weekly->RespuestaError);
    ASSERT_EQ(Messages().size(), 1u);

    // Text that is not an id list never reaches the query.
    auto bad = Load(82, Id("global-daily") + ") OR (1=1");
    EXPECT_EQ(bad->Count(), 0);
    EXPECT_NE(bad->RespuestaError, "");
}

} // namespace fiscora::test
