// The host's other SQL dialects: a host whose data layer reports a DBEngine
// other than 1 gets the statements of its own dialect (numeric Boolean
// literals) from the sales loader, its addenda choice and the payment
// receipt writer, and the documents come out as they do on the host's own.
#include "LoaderFixture.h"

#include "tests/support/OtherDialectHost.h"

#include <algorithm>

namespace fiscora::test {
namespace {

std::string PaymentsComplement(const std::string& xml) {
    const std::size_t a = xml.find("<pago20:Pagos");
    const std::size_t b = xml.find("</pago20:Pagos>");
    if (a == std::string::npos || b == std::string::npos) return {};
    return xml.substr(a, b - a);
}

} // namespace

TEST_F(LoaderTest, TheOtherHostDialectsGetTheirOwnLiteralsAndTheSameDocuments) {
    const std::string invoice = std::to_string(ids.at("multi"));
    // A demo payment of stamped invoices that carry taxes: the receipt asks for them.
    const std::string payment = "6801";
    auto ownInvoice = LoadIds(invoice);
    auto ownReceipt = LoadIds(payment, 31);
    ASSERT_EQ(ownInvoice->Count(), 1);
    ASSERT_EQ(ownReceipt->Count(), 1);
    const std::string ownInvoiceXml = ownInvoice->Item(Variant(int32_t{1}))->XML;
    const std::string ownPayments = PaymentsComplement(ownReceipt->Item(Variant(int32_t{1}))->XML);
    ASSERT_FALSE(ownPayments.empty());

    for (int dialect : {0, 2}) {
        SCOPED_TRACE(dialect);
        auto layer = std::make_shared<OtherDialectDataLayer>(engine->DataLayer(), dialect);
        Settings().gQuindleLib = std::make_shared<OtherDialectEngine>(engine, layer);
        auto docs = LoadIds(invoice);
        auto receipts = LoadIds(payment, 31);
        Settings().gQuindleLib = engine;

        ASSERT_EQ(docs->Count(), 1) << docs->RespuestaError;
        ASSERT_EQ(receipts->Count(), 1) << receipts->RespuestaError;
        EXPECT_EQ(docs->Item(Variant(int32_t{1}))->XML, ownInvoiceXml);
        EXPECT_EQ(PaymentsComplement(receipts->Item(Variant(int32_t{1}))->XML), ownPayments);

        // The dialect's literals: the item query writes False for 0 and 0
        // otherwise; the addenda choice and the receipt writer numbers.
        EXPECT_TRUE(layer->Sent(std::string("IsConsignmentNote = ") + (dialect == 0 ? "False" : "0")));
        EXPECT_TRUE(layer->Sent("Activado = 1"));
        EXPECT_TRUE(layer->Sent("[Retention])=1)"));
        EXPECT_TRUE(layer->Sent("Retention=0 And RegionalTaxID=0"));
        for (const char* jet : {"=True", "= True", "Not Retention", " Retention And"})
            EXPECT_FALSE(layer->Sent(jet)) << jet;
    }
}

} // namespace fiscora::test
