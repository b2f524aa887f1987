// Payment receipts stamped end to end through the 4.0 driver and the
// simulator, and a sequence of instalments against one invoice.
#include "tests/payments/PaymentsFixture.h"

namespace fiscora::test {
namespace {

TEST_F(PaymentsTest, EveryDemoCaseIsStamped) {
    auto main = Stamper();
    main->AllIDs = "801,803,805,806,807";
    ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
    const struct {
        int operation;
        const char* name;
    } cases[] = {{801, "stamped-one-invoice-in-full"},
                 {803, "stamped-several-invoices"},
                 {805, "stamped-usd-invoice-paid-in-mxn"},
                 {806, "stamped-mxn-invoice-paid-in-usd"},
                 {807, "stamped-eur-invoice-paid-in-usd"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = StampRow(c.operation);
        EXPECT_EQ(row["CFDStatusID"], "3") << Str(engine->DLookup("CFDStatusError", "docDocumentCFD",
                                                                  "FinancialOperationID=" + std::to_string(c.operation)));
        EXPECT_EQ(row["CFDIFolioFiscal"].size(), 36u);
        const std::string& xml = row["CFDFileXML"];
        EXPECT_NE(xml.find("tfd:TimbreFiscalDigital"), std::string::npos);
        EXPECT_TRUE(IsValidReceipt(xml));
        EXPECT_TRUE(KeepsPagosRules(xml, invoices));
        KeepReceipt(c.name, xml);
    }
}

TEST_F(PaymentsTest, InstalmentsRunTheBalanceDown) {
    // An invoice of 3,480.00 paid in three instalments; each payment is stamped
    // before the host records the next one.
    Invoice(9002, 2, 1, 1, 3000);
    const struct {
        int operation;
        double amount, before, after;
    } steps[] = {{811, 1000, 3480, 2480}, {812, 1500, 2480, 980}, {813, 980, 980, 0}};
    auto main = Stamper();
    int partiality = 0;
    for (const auto& s : steps) {
        ++partiality;
        SCOPED_TRACE(s.operation);
        Operation(s.operation, 2, 1, 1, s.amount, partiality, "-" + std::to_string(4 - partiality) + " hours");
        Link(s.operation, 9002, s.amount, s.amount, 1, partiality, s.before, s.after);

        auto doc = LoadOperation(s.operation);
        ASSERT_TRUE(doc);
        auto text = doc->XML;
        EXPECT_NE(text.find("NumParcialidad=\"" + std::to_string(partiality) + "\""), std::string::npos);

        main->AllIDs = std::to_string(s.operation);
        ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
        auto row = StampRow(s.operation);
        ASSERT_EQ(row["CFDStatusID"], "3");
        const std::string& xml = row["CFDFileXML"];
        EXPECT_TRUE(IsValidReceipt(xml));
        EXPECT_TRUE(KeepsPagosRules(xml, invoices));
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "ImpSaldoAnt=\"%.2f\" ImpPagado=\"%.2f\" ImpSaldoInsoluto=\"%.2f\"", s.before,
                      s.amount, s.after);
        EXPECT_NE(xml.find(buffer), std::string::npos) << xml;
        KeepReceipt("instalment-" + std::to_string(partiality), xml);

        // The host's view of the invoice after this payment.
        const double paid = engine->GetValue(engine->Dlookupvalue("AmountPaid", "docDocument", "DocumentID=9002"));
        EXPECT_NEAR(paid, 3480 - s.after, 0.001);
        EXPECT_EQ(CBool(engine->Dlookupvalue("Paid", "docDocument", "DocumentID=9002")), s.after == 0);
    }
}

} // namespace
} // namespace fiscora::test
