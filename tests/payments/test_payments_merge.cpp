// Several payments of one customer as one receipt.
#include "tests/payments/PaymentsFixture.h"

namespace fiscora::test {
namespace {

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(PaymentsTest, PaymentsOfOneCustomerMergeIntoOneReceipt) {
    clsDocuments40 docs;
    std::string ids = "801,803,806";
    docs.LoadFinancialOperationNPagos(ids);
    ASSERT_EQ(docs.Count(), 1) << docs.RespuestaError;
    auto doc = docs.Item(Variant(int32_t{1}));
    EXPECT_EQ(doc->Key, "ID801");
    EXPECT_EQ(CountOf(doc->XML, "<pago20:Pago "), 3u);
    EXPECT_EQ(doc->XML.find('#'), std::string::npos);
    EXPECT_EQ(doc->CFDFileXML, doc->XML);
    EXPECT_TRUE(IsValidReceipt(doc->XML));
    EXPECT_TRUE(KeepsPagosRules(doc->XML, invoices));
    KeepReceipt("multi-payment", doc->XML);
}

TEST_F(PaymentsTest, TheMergeMovesEveryPaymentNodeItSums) {
    // The second payment shows a credit note as a node of its own: both of its
    // nodes move into the merged receipt, and the totals count both.
    Sql("UPDATE orgCustomer SET DobleNodoXMLRep = 1 WHERE BusinessEntityID = 2");
    Invoice(9040, 2, 1, 1, 2000);
    Operation(840, 2, 1, 1, 1160);
    Link(840, 9040, 1160, 1160, 1, 1, 2320, 1160);
    Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, DocRecipientID, "
        "DateDocument, CurrencyID, Rate, Total, FormaPago) VALUES (9041, 1, 2, 6, 1, "
        "datetime('now','localtime','-1 day'), 1, 1, 580, '17')");
    Sql("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal) VALUES (9041, '4.0', 3, '" +
        DemoUuid(9041) + "')");
    Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, PaymentWithDocumentID, Amount, "
        "AmountPaidCurrency, Rate, PartialityNumber, SaldoAnterior, SaldoInsoluto, CreditNoteOperationID) VALUES "
        "(0, 9040, 9041, 580, 580, 1, 2, 1160, 580, 840)");
    clsDocuments40 docs;
    std::string ids = "801,840";
    docs.LoadFinancialOperationNPagos(ids);
    ASSERT_EQ(docs.Count(), 1) << docs.RespuestaError;
    auto doc = docs.Item(Variant(int32_t{1}));
    EXPECT_EQ(CountOf(doc->XML, "<pago20:Pago "), 3u);
    EXPECT_NE(doc->XML.find("MontoTotalPagos=\"2900.00\""), std::string::npos) << doc->XML;
    EXPECT_TRUE(IsValidReceipt(doc->XML));
    EXPECT_TRUE(KeepsPagosRules(doc->XML, invoices));
    KeepReceipt("multi-payment-with-credit-note", doc->XML);
}

TEST_F(PaymentsTest, OnePaymentIsNotMerged) {
    clsDocuments40 docs;
    std::string ids = "801";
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
    main->AllIDs = "801,803,806";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    const auto first = StampRow(801);
    ASSERT_EQ(first.at("CFDStatusID"), "3") << Str(engine->DLookup("CFDStatusError", "docDocumentCFD", "FinancialOperationID=801"));
    for (int other : {803, 806}) {
        auto row = StampRow(other);
        EXPECT_EQ(row["CFDStatusID"], "3") << other;
        EXPECT_EQ(row["CFDIFolioFiscal"], first.at("CFDIFolioFiscal")) << other;
    }
    EXPECT_TRUE(IsValidReceipt(first.at("CFDFileXML")));
    EXPECT_TRUE(KeepsPagosRules(first.at("CFDFileXML"), invoices));
    KeepReceipt("stamped-multi-payment", first.at("CFDFileXML"));
    EXPECT_EQ(main->MustRefreshList(), -1);

    // A selection holding a stamped payment is refused.
    main->AllIDs = "801,805";
    EXPECT_FALSE(main->TimbrarNPagos());
    EXPECT_EQ(StampRow(805)["CFDStatusID"], "");
}

} // namespace
} // namespace fiscora::test
