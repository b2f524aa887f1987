// The multi-payment entry and its 4.0 driver: the settings it takes from the
// host, the version it stamps, the question about documents paid in one
// payment, and the selections the driver refuses.
#include "tests/payments/PaymentsFixture.h"

namespace fiscora::test {
namespace {

class MultiPaymentEntry : public PaymentsTest {
protected:
    // An entry object as a host that set nothing would hand over.
    std::shared_ptr<clsMain> Bare(const std::string& ids) {
        auto main = std::make_shared<clsMain>();
        main->DestinationDirectory = (temp->path() / "out").string();
        main->AllIDs = ids;
        return main;
    }
    bool Asked(const std::string& title) const {
        for (const auto& c : ui->Calls())
            if (c.title == title) return true;
        return false;
    }
    std::string LastMessage() const { return ui->Calls().empty() ? "" : ui->Calls().back().text; }
    // Invoice 6050 paid in one payment (PUE) by operation 850.
    void PaidInOnePayment() {
        Invoice(6050, 2, kMxn, 1, 500);
        Sql("UPDATE docDocumentCFD SET MetodoPago = 'PUE' WHERE DocumentID = 6050");
        Operation(6850, 2, kMxn, 1, 580);
        Link(6850, 6050, 580, 580, 1, 1, 580, 0);
    }
};

TEST_F(MultiPaymentEntry, SettingsComeFromTheHostWhateverTheOutcome) {
    // Versions this entry does not stamp: False with the reason, no question.
    // ("3.3" reaches its own driver, which merges and stamps: tests/entry.)
    const struct {
        const char* version;
        const char* reason;
    } cases[] = {{"3.2", "'3.2'"}, {"", "''"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        engine->SaveDefaultValue("CFDIAnexo20", Variant(std::string(c.version)));
        auto main = Bare("6801,6803");
        EXPECT_FALSE(main->TimbrarNPagos());
        EXPECT_NE(main->ErrorDescription.find(c.reason), std::string::npos) << main->ErrorDescription;
        EXPECT_TRUE(ui->Calls().empty());
        EXPECT_EQ(main->SoftwareType(), 10);
        EXPECT_EQ(main->DocumentType, 31);
        EXPECT_TRUE(main->ShowProgress);
        EXPECT_EQ(main->SoftwareVersion(), "QD" + engine->SoftwareVersion());
        EXPECT_EQ(main->CFDIBusinessEntityID(),
                  CLng(engine->Dlookupvalue("CFDIBusinessEntityID", "orgBusinessEntityCFD", "BusinessEntityID=1")));
        EXPECT_EQ(StampRow(6801)["CFDStatusID"], "");
    }
}

TEST_F(MultiPaymentEntry, DocumentsPaidInOnePaymentAreAskedAbout) {
    PaidInOnePayment();
    ui->QueueMsgBoxAnswer(vbNo);
    auto main = Bare("6801,6850");
    EXPECT_FALSE(main->TimbrarNPagos());
    ASSERT_EQ(ui->Calls().size(), 1u);
    EXPECT_EQ(ui->Calls()[0].title, "Validar método pago PUE");
    EXPECT_EQ(ui->Calls()[0].buttons, vbYesNo);
    EXPECT_EQ(main->DocumentType, 31);
    EXPECT_TRUE(main->ShowProgress);
    EXPECT_EQ(StampRow(6801)["CFDStatusID"], "");

    // Without such documents the driver's own confirmation is the first question.
    ui->ClearCalls();
    ui->QueueMsgBoxAnswer(vbNo);
    EXPECT_FALSE(Bare("6801,6803")->TimbrarNPagos());
    ASSERT_EQ(ui->Calls().size(), 1u);
    EXPECT_EQ(ui->Calls()[0].text, "¿Está seguro de querer timbrar los cobros seleccionados?");
    EXPECT_EQ(Settings().gMustRefreshList, false);
}

TEST_F(MultiPaymentEntry, ASelectionThatIsNoIdListNeverReachesTheDatabase) {
    auto main = Bare("6801) OR (1=1");
    EXPECT_FALSE(main->TimbrarNPagos());
    EXPECT_FALSE(main->ErrorDescription.empty());
    EXPECT_TRUE(ui->Calls().empty());
}

TEST_F(MultiPaymentEntry, TheDriverRefusesStampedPaymentsAndSeveralCustomers) {
    Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID) VALUES (0, 6805, 3)");
    Operation(6860, 4, kMxn, 1, 100);   // another customer
    Operation(6861, 0, kMxn, 1, 100);   // no customer
    const struct {
        const char* ids;
        const char* message;
        const char* title;
    } cases[] = {
        {"6801,6805", "Uno o varios documentos ya han sido timbrado", "Timbrado"},
        {"6805", "El documento seleccionado ya ha sido timbrado", "Timbrado"},
        {"6801,6860", "Los pagos deben de ser todos del mismo cliente para poder timbrar", "Validación"},
        {"6801,6861", "Los pagos deben de ser todos del mismo cliente para poder timbrar", "Validación"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids);
        ui->ClearCalls();
        auto main = Bare(c.ids);
        EXPECT_FALSE(main->TimbrarNPagos());
        ASSERT_FALSE(ui->Calls().empty());
        EXPECT_EQ(LastMessage(), c.message);
        EXPECT_EQ(ui->Calls().back().title, c.title);
        EXPECT_FALSE(Settings().gBusy);
        EXPECT_FALSE(Asked("Timbrar pagos"));
    }
    // A payment without a customer read ahead of the first customer is passed over.
    Sql("UPDATE docFinancialOperation SET BusinessEntityID = 0 WHERE FinancialOperationID = 6801");
    ui->ClearCalls();
    ui->QueueMsgBoxAnswer(vbNo);
    EXPECT_FALSE(Bare("6801,6803")->TimbrarNPagos());
    EXPECT_TRUE(Asked("Timbrar pagos"));
}

// The question promises that documents paid in one payment stay out of the
// receipt: one payment pays such a document beside an instalment invoice,
// another pays only such a document.
TEST_F(MultiPaymentEntry, TheStampedReceiptLeavesOutDocumentsPaidInOnePayment) {
    PaidInOnePayment();
    Invoice(6051, 2, kMxn, 1, 200);
    Sql("UPDATE docDocumentCFD SET MetodoPago = 'PUE' WHERE DocumentID = 6051");
    Invoice(6052, 2, kMxn, 1, 300);
    Operation(6851, 2, kMxn, 1, 232 + 348);
    Link(6851, 6051, 232, 232, 1, 1, 232, 0);
    Link(6851, 6052, 348, 348, 1, 1, 348, 0);

    auto main = Stamper();
    main->AllIDs = "6850,6851,6801";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    EXPECT_TRUE(Asked("Validar método pago PUE"));
    auto row = StampRow(6851);
    ASSERT_EQ(row["CFDStatusID"], "3") << Str(engine->DLookup("CFDStatusError", "docDocumentCFD", "FinancialOperationID=6851"));
    const std::string& xml = row["CFDFileXML"];
    EXPECT_EQ(xml.find(DemoUuid(6050)), std::string::npos);
    EXPECT_EQ(xml.find(DemoUuid(6051)), std::string::npos);
    EXPECT_NE(xml.find(DemoUuid(6052)), std::string::npos);
    EXPECT_NE(xml.find(DemoUuid(6001)), std::string::npos);
    EXPECT_NE(xml.find("MontoTotalPagos=\"1508.00\""), std::string::npos) << xml;
    EXPECT_TRUE(IsValidReceipt(xml));
    EXPECT_TRUE(KeepsPagosRules(xml, invoices));
    KeepReceipt("stamped-multi-payment-without-pue", xml);
    for (int other : {6850, 6801}) EXPECT_EQ(StampRow(other)["CFDIFolioFiscal"], row["CFDIFolioFiscal"]) << other;
}

TEST_F(MultiPaymentEntry, PaymentsOfOnlyDocumentsPaidInOnePaymentMakeNoReceipt) {
    PaidInOnePayment();
    Operation(6852, 2, kMxn, 1, 580);
    Link(6852, 6050, 0.01, 0.01, 1, 2, 0.01, 0);
    auto main = Bare("6850,6852");
    EXPECT_TRUE(main->TimbrarNPagos());
    EXPECT_EQ(StampRow(6850)["CFDStatusID"], "");
    EXPECT_EQ(StampRow(6852)["CFDStatusID"], "");
    EXPECT_EQ(ui->Calls().back().title, "Carga de documentos");
    EXPECT_EQ(main->MustRefreshList(), -1);
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// A merged receipt that fails its checks: every selected payment carries the
// failure, and the batch itself went through.
TEST_F(PaymentsTest, AFailedMergedReceiptIsRecordedUnderEverySelectedPayment) {
    Sql("INSERT INTO catFormaPago (FormaPagoID, Clave, Descripcion) VALUES (50, '', 'Sin forma de pago')");
    Sql("UPDATE docFinancialOperation SET PaymentMethodID = 50 WHERE FinancialOperationID = 6881");
    auto main = Stamper();
    main->AllIDs = "6881,6882";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    const std::string error =
        Str(engine->DLookup("CFDStatusError", "docDocumentCFD", "FinancialOperationID=6881"));
    EXPECT_NE(error.find("forma de pago"), std::string::npos) << error;
    for (int operation : {6881, 6882}) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(StampRow(operation)["CFDStatusID"], "-1");
        EXPECT_EQ(Str(engine->DLookup("CFDStatusError", "docDocumentCFD",
                                      "FinancialOperationID=" + std::to_string(operation))),
                  error);
    }
    EXPECT_EQ(main->MustRefreshList(), -1);
}

} // namespace
} // namespace fiscora::test
