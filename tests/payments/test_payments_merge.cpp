// Several payments of one customer as one receipt.
#include "tests/payments/PaymentsFixture.h"

#include "cfdi_v40/clsDocuments40.h"
#include "platform/runtime/Files.h"
#include "sim/SimCancellation.h"

#include <filesystem>
namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(PaymentsTest, PaymentsOfOneCustomerMergeIntoOneReceipt) {
    const struct {
        const char* ids;
        const char* key;
        size_t nodes;
        const char* name;
    } cases[] = {
        {"6881,6882", "ID6881", 2, "multi-payment"},  // the demo's two payments of one customer
        {"6801,6803,6806", "ID6801", 3, "multi-payment-in-two-currencies"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids);
        clsDocuments40 docs;
        std::string ids = c.ids;
        docs.LoadFinancialOperationNPagos(ids);
        ASSERT_EQ(docs.Count(), 1) << docs.RespuestaError;
        auto doc = docs.Item(Variant(int32_t{1}));
        EXPECT_EQ(doc->Key, c.key);
        EXPECT_EQ(CountOf(doc->XML, "<pago20:Pago "), c.nodes);
        EXPECT_EQ(doc->XML.find('#'), std::string::npos);
        EXPECT_EQ(doc->CFDFileXML, doc->XML);
        EXPECT_TRUE(IsValidReceipt(doc->XML));
        EXPECT_TRUE(KeepsPagosRules(doc->XML, invoices));
        KeepReceipt(c.name, doc->XML);
    }
}

TEST_F(PaymentsTest, TheMergeMovesEveryPaymentNodeItSums) {
    // The second payment (the demo's 6840) shows a credit note as a node of
    // its own: both of its nodes move into the merged receipt, and the
    // totals count both.
    clsDocuments40 docs;
    std::string ids = "6801,6840";
    docs.LoadFinancialOperationNPagos(ids);
    ASSERT_EQ(docs.Count(), 1) << docs.RespuestaError;
    auto doc = docs.Item(Variant(int32_t{1}));
    EXPECT_EQ(CountOf(doc->XML, "<pago20:Pago "), 3u);
    EXPECT_NE(doc->XML.find("MontoTotalPagos=\"2900.00\""), std::string::npos) << doc->XML;
    EXPECT_TRUE(IsValidReceipt(doc->XML));
    EXPECT_TRUE(KeepsPagosRules(doc->XML, invoices));
    KeepReceipt("multi-payment-with-credit-note", doc->XML);
}

// Receipts whose totals were left open for the merge are never left behind
// for stamping when the load ends on an error.
TEST_F(PaymentsTest, ALoadThatEndsOnAnErrorLeavesNothingToStamp) {
    Sql("UPDATE docDocument SET FormaPago = '' WHERE DocumentID = 6041");
    clsDocuments40 docs;
    std::string ids = "6881,6840,6882";
    docs.LoadFinancialOperationNPagos(ids);
    EXPECT_EQ(docs.Count(), 0);
    EXPECT_EQ(docs.RespuestaError, "La nota de crédito asociada no cuenta con forma de pago");
}

TEST_F(PaymentsTest, OnePaymentIsNotMerged) {
    clsDocuments40 docs;
    std::string ids = "6801";
    docs.LoadFinancialOperationNPagos(ids);
    EXPECT_EQ(docs.Count(), 0);
    ASSERT_FALSE(ui->Calls().empty());
    EXPECT_EQ(ui->Calls().back().text, "Para timbrar un solo REP utilice la opción Timbrar CFDI");
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

TEST_F(PaymentsTest, MultiPaymentReceiptIsStampedUnderEverySelectedPayment) {
    auto main = Stamper();
    main->AllIDs = "6801,6803,6806";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    const auto first = StampRow(6801);
    ASSERT_EQ(first.at("CFDStatusID"), "3") << Str(engine->DLookup("CFDStatusError", "docDocumentCFD", "FinancialOperationID=6801"));
    for (int other : {6803, 6806}) {
        auto row = StampRow(other);
        EXPECT_EQ(row["CFDStatusID"], "3") << other;
        EXPECT_EQ(row["CFDIFolioFiscal"], first.at("CFDIFolioFiscal")) << other;
    }
    EXPECT_TRUE(IsValidReceipt(first.at("CFDFileXML")));
    EXPECT_TRUE(KeepsPagosRules(first.at("CFDFileXML"), invoices));
    KeepReceipt("stamped-multi-payment", first.at("CFDFileXML"));
    EXPECT_EQ(main->MustRefreshList(), -1);

    // A selection holding a stamped payment is refused.
    main->AllIDs = "6801,6805";
    EXPECT_FALSE(main->TimbrarNPagos());
    EXPECT_EQ(StampRow(6805)["CFDStatusID"], "");
}

// Pagos 2.0 has no receipt total for IEPS transferred: the IEPS stands in
// the payments' and documents' taxes only, and the receipt is stamped.
TEST_F(PaymentsTest, OneReceiptOverIepsInvoicesIsStamped) {
    IepsInvoice(6060, 2, 1000);
    IepsInvoice(6061, 2, 500);
    Operation(6860, 2, kMxn, 1, 1252.80);
    Link(6860, 6060, 1252.80, 1252.80, 1, 1, 1252.80, 0);
    Operation(6861, 2, kMxn, 1, 300);
    Link(6861, 6061, 300, 300, 1, 1, 626.40, 326.40);
    auto main = Stamper();
    main->AllIDs = "6860,6861";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    const auto row = StampRow(6860);
    ASSERT_EQ(row.at("CFDStatusID"), "3")
        << Str(engine->DLookup("CFDStatusError", "docDocumentCFD", "FinancialOperationID=6860"));
    EXPECT_EQ(StampRow(6861)["CFDIFolioFiscal"], row.at("CFDIFolioFiscal"));
    const std::string& xml = row.at("CFDFileXML");
    EXPECT_EQ(xml.find("TotalTrasladosIEPS"), std::string::npos) << xml;
    EXPECT_EQ(CountOf(xml, "ImpuestoP=\"003\""), 2u) << xml;
    EXPECT_NE(xml.find("MontoTotalPagos=\"1552.80\""), std::string::npos) << xml;
    EXPECT_TRUE(IsValidReceipt(xml));
    EXPECT_TRUE(KeepsPagosRules(xml, invoices));
    KeepReceipt("stamped-multi-payment-ieps", xml);
}

TEST_F(PaymentsTest, CancellingAMultiPaymentReceiptMarksItsOtherPayments) {
    auto main = Stamper();
    main->AllIDs = "6801,6803,6806";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    const std::string uuid = StampRow(6801).at("CFDIFolioFiscal");
    ASSERT_FALSE(uuid.empty());
    sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
    auto cancelled = [&](int operation) {
        return Str(engine->DLookup("CFDCancelledStatusID", "docDocumentCFD",
                                   "FinancialOperationID=" + std::to_string(operation)));
    };
    auto cancelledOn = [&](int operation) {
        return Str(engine->DLookup("CancelledOn", "docFinancialOperation",
                                   "FinancialOperationID=" + std::to_string(operation)));
    };
    ASSERT_EQ(cancelled(6803), "0");

    // The host cancels the first payment: the batch cancels the receipt
    // through it, and the other payments of the receipt follow.
    engine->DataLayer()->ExecuteNonQuery(
        "UPDATE docFinancialOperation SET CancelledOn = datetime('now', 'localtime') WHERE FinancialOperationID = 6801");
    auto canceller = Stamper();
    canceller->AllIDs = "6801";
    canceller->CFDiCancellationReasonID = "02";
    ASSERT_TRUE(canceller->Timbrar()) << canceller->ErrorDescription;
    ASSERT_EQ(cancelled(6801), "3") << Str(engine->DLookup("CFDCancelStatusError", "docDocumentCFD", "FinancialOperationID=6801"));
    for (int other : {6803, 6806}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(cancelled(other), "3");
        EXPECT_FALSE(cancelledOn(other).empty());
    }
    EXPECT_EQ(cancelledOn(6803), cancelledOn(6806));
    // A payment of another receipt is left alone.
    EXPECT_TRUE(cancelledOn(6805).empty());
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

TEST_F(PaymentsTest, MultiPaymentDriverRaisesNoEventAndLogsOnlyItsOwnCheckpoints) {
    auto main = Stamper();
    // A component folder of the test's own: the activity log read below is
    // not the one other test processes delete and write.
    const fs::path component = temp->path() / "component";
    fs::create_directories(component);
    for (const auto& e : fs::directory_iterator(ResourcesDir()))
        if (e.path().filename() != "LogCFDI2.txt") fs::create_symlink(e.path(), component / e.path().filename());
    SetComponentFolder(component.string());
    engine->SaveDefaultValue("CFDILogActivated", Variant("2"));
    std::vector<std::string> events;
    main->eMessage = [&](const std::string& m) { events.push_back(m); };
    main->eProgress = [&](const std::string& t, long, long) { events.push_back(t); };
    // The silent mode is read nowhere: the receipt still gets its files.
    main->SDKMode(true);
    main->AllIDs = "6801,6803";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    EXPECT_TRUE(events.empty());
    const std::string log = ReadFileBytes(component / "LogCFDI2.txt");
    EXPECT_NE(log.find("TimbrarNPagos40 - 3"), std::string::npos);
    EXPECT_EQ(log.find("Timbrar40 - "), std::string::npos) << log;
    EXPECT_EQ(main->CFDStatusID, 0) << "nothing copied to the entry";
    bool html = false;
    for (const auto& e : fs::directory_iterator(Settings().gDestinationDirectory))
        html = html || e.path().extension() == ".html";
    EXPECT_TRUE(html);
    // The result row: named by every payment of the receipt, keyed by the last payment saved.
    const auto& rows = frmProgress::Instance().State().rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "Cobro Cliente P-6801, P-6803");
    EXPECT_EQ(rows[0].key, "FO6803");
    main->SDKMode(false);
}

TEST_F(PaymentsTest, MultiPaymentRefusalsWriteNothing) {
    auto main = Stamper();
    const long stamps = sim->Sim().Counters()["stamped"];
    // Not a list of ids: refused before any statement.
    main->AllIDs = "6801) OR (1=1";
    EXPECT_FALSE(main->TimbrarNPagos());
    EXPECT_NE(main->ErrorDescription.find("no es válida"), std::string::npos);
    // A collection another operation prepared whose document is no receipt
    // of the selection: it is processed, but nothing reaches the payments.
    main->AllIDs = "6801,6803";
    std::string other = "6806";
    main->Documents40()->LoadFinancialOperations(other);
    ASSERT_EQ(main->Documents40()->Count(), 1);
    ASSERT_TRUE(main->TimbrarNPagos40()) << main->ErrorDescription;
    EXPECT_EQ(sim->Sim().Counters()["stamped"], stamps + 1);
    EXPECT_EQ(StampRow(6806)["CFDStatusID"], "3");
    EXPECT_EQ(StampRow(6801)["CFDStatusID"], "");
    EXPECT_EQ(StampRow(6803)["CFDStatusID"], "");
    EXPECT_FALSE(Settings().gBusy);
    EXPECT_EQ(main->Documents40()->Count(), 0);
}

} // namespace
} // namespace fiscora::test
