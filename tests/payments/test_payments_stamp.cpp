// Payment receipts stamped end to end through the 4.0 driver and the
// simulator, and a sequence of instalments against one invoice.
#include "tests/payments/PaymentsFixture.h"

namespace fiscora::test {
namespace {

// A single Timbrar call stamps the whole comma-separated list, and only then is each operation's
// stored row read back. The checks in the loop are EXPECTs, so one bad receipt does not hide the
// results of the others.
TEST_F(PaymentsTest, EveryDemoCaseIsStamped) {
    auto main = Stamper();
    // Every payment of the demo, each as a receipt of its own.
    main->AllIDs = "6801,6811,6812,6813,6803,6805,6806,6807,6830,6840,6870,6881,6882";
    ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
    // The operations here must match the ids in AllIDs; one missing from that list would be
    // checked without having been stamped.
    const struct {
        int operation;
        const char* name;
    } cases[] = {{6801, "stamped-one-invoice-in-full"},
                 {6811, "stamped-instalment-1-of-3"},
                 {6812, "stamped-instalment-2-of-3"},
                 {6813, "stamped-instalment-3-of-3"},
                 {6803, "stamped-several-invoices"},
                 {6805, "stamped-usd-invoice-paid-in-mxn"},
                 {6806, "stamped-mxn-invoice-paid-in-usd"},
                 {6807, "stamped-eur-invoice-paid-in-usd"},
                 {6830, "stamped-factoring"},
                 {6840, "stamped-customer-credit-note"},
                 {6870, "stamped-supplier-credit-note"},
                 {6881, "stamped-first-of-two-payments"},
                 {6882, "stamped-second-of-two-payments"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = StampRow(c.operation);
        // The stored error text is looked up only when the status is not "3", since the streamed
        // message is evaluated on failure alone.
        EXPECT_EQ(row["CFDStatusID"], "3") << Str(engine->DLookup("CFDStatusError", "docDocumentCFD",
                                                                  "FinancialOperationID=" + std::to_string(c.operation)));
        // A UUID in text form has 32 hexadecimal digits and 4 hyphens.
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
    Invoice(6012, 2, kMxn, 1, 3000);
    // Each step's balance before is the previous step's balance after: 3480 - 1000 = 2480, 2480 -
    // 1500 = 980, 980 - 980 = 0.
    const struct {
        int operation;
        double amount, before, after;
    } steps[] = {{6821, 1000, 3480, 2480}, {6822, 1500, 2480, 980}, {6823, 980, 980, 0}};
    auto main = Stamper();
    int partiality = 0;
    for (const auto& s : steps) {
        ++partiality;
        SCOPED_TRACE(s.operation);
        // The offsets run -3, -2 and -1 hours, so the payments' dates follow their partiality
        // order.
        Operation(s.operation, 2, kMxn, 1, s.amount, partiality, "-" + std::to_string(4 - partiality) + " hours");
        Link(s.operation, 6012, s.amount, s.amount, 1, partiality, s.before, s.after);

        // The partiality number is checked in the loaded text first, before the payment is
        // stamped.
        auto doc = LoadOperation(s.operation);
        ASSERT_TRUE(doc);
        auto text = doc->XML;
        EXPECT_NE(text.find("NumParcialidad=\"" + std::to_string(partiality) + "\""), std::string::npos);

        main->AllIDs = std::to_string(s.operation);
        ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
        auto row = StampRow(s.operation);
        // A failed stamp ends the test here, because the later instalments build on this one.
        ASSERT_EQ(row["CFDStatusID"], "3");
        const std::string& xml = row["CFDFileXML"];
        EXPECT_TRUE(IsValidReceipt(xml));
        EXPECT_TRUE(KeepsPagosRules(xml, invoices));
        char buffer[128];
        // The search text fixes the order of the three attributes as well as their two decimals;
        // the first step looks for ImpSaldoAnt="3480.00" ImpPagado="1000.00"
        // ImpSaldoInsoluto="2480.00".
        std::snprintf(buffer, sizeof buffer, "ImpSaldoAnt=\"%.2f\" ImpPagado=\"%.2f\" ImpSaldoInsoluto=\"%.2f\"", s.before,
                      s.amount, s.after);
        EXPECT_NE(xml.find(buffer), std::string::npos) << xml;
        KeepReceipt("instalment-" + std::to_string(partiality), xml);

        // The host's view of the invoice after this payment.
        const double paid = engine->GetValue(engine->Dlookupvalue("AmountPaid", "docDocument", "DocumentID=6012"));
        // The amount paid accumulates over the steps: 1000, 2500, then 3480.
        EXPECT_NEAR(paid, 3480 - s.after, 0.001);
        // The invoice counts as paid only after the third step, when the balance reaches 0.
        EXPECT_EQ(CBool(engine->Dlookupvalue("Paid", "docDocument", "DocumentID=6012")), s.after == 0);
    }
}

} // namespace
} // namespace fiscora::test
