// Credit notes applied within a payment, for counterparts that show every
// invoice a credit note settled twice.
#include "tests/payments/PaymentsFixture.h"

#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsPago20.h"
#include "model/clsPagos20.h"

namespace fiscora::test {
namespace {

class CreditNotes : public PaymentsTest {
protected:
    // Invoice 9040 of 2,320.00: the operation pays 1,160.00 in cash and a
    // credit note (9041, form "17") settles 580.00 of it in the same operation.
    void Build(int recipient, int counterpart, bool supplier) {
        Invoice(9040, counterpart, 1, 1, 2000);
        Operation(840, counterpart, 1, 1, 1160);
        if (supplier) {
            Sql("INSERT INTO orgSupplier (BusinessEntityID, OwnedBusinessEntityID, DobleNodoXMLRep) VALUES (" +
                std::to_string(counterpart) + ", 1, 1)");
            Sql("UPDATE docFinancialOperation SET DocRecipientID = 99 WHERE FinancialOperationID = 840");
        } else {
            Sql("UPDATE orgCustomer SET DobleNodoXMLRep = 1 WHERE BusinessEntityID = " + std::to_string(counterpart));
        }
        Link(840, 9040, 1160, 1160, 1, 1, 2320, 1160);
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, "
            "DocRecipientID, DateDocument, CurrencyID, Rate, Total, FormaPago) VALUES (9041, 1, " +
            std::to_string(counterpart) + ", 6, " + std::to_string(recipient) +
            ", datetime('now','localtime','-1 day'), 1, 1, 580, '17')");
        Sql("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal) VALUES (9041, '4.0', 3, '" +
            DemoUuid(9041) + "')");
        Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, PaymentWithDocumentID, Amount, "
            "AmountPaidCurrency, Rate, PartialityNumber, SaldoAnterior, SaldoInsoluto, CreditNoteOperationID) VALUES "
            "(0, 9040, 9041, 580, 580, 1, 0, 1160, 580, 840)");
    }
    long Partiality() {
        return CLng(engine->Dlookupvalue("PartialityNumber", "docDocumentPayment", "PaymentWithDocumentID = 9041"));
    }
};

TEST_F(CreditNotes, CustomerCreditNoteFormsAFurtherNode) {
    Build(1, 2, false);
    auto doc = LoadOperation(840);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Pagos()->Count(), 2);
    auto node = doc->Pagos()->Item(Variant(int32_t{2}));
    EXPECT_EQ(node->FormaDePagoP, "17");
    EXPECT_EQ(node->Monto, 580);
    ASSERT_EQ(node->DoctoRelacionados()->Count(), 1);
    auto dr = node->DoctoRelacionados()->Item(Variant(int32_t{1}));
    EXPECT_EQ(dr->IdDocumento, DemoUuid(9040));
    EXPECT_EQ(dr->IdDocumentoNC, DemoUuid(9041));
    EXPECT_EQ(dr->PaymentWithDocumentID, 9041);
    EXPECT_EQ(dr->ImpPagado, 580);
    EXPECT_EQ(dr->ImpSaldoAnt, 1160);
    EXPECT_EQ(dr->ImpSaldoInsoluto, 580);
    // A link the host left without a partiality follows the cash payment's
    // partiality; loading writes nothing to the host.
    EXPECT_EQ(dr->NumParcialidad, 2);
    EXPECT_EQ(Partiality(), 0);
    EXPECT_TRUE(IsValidReceipt(doc->XML));
    EXPECT_TRUE(KeepsPagosRules(doc->XML, invoices));
    KeepReceipt("customer-credit-note", doc->XML);
}

TEST_F(CreditNotes, SupplierCreditNoteFormsAFurtherNode) {
    Build(2, 4, true);
    auto doc = LoadOperation(840);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Pagos()->Count(), 2);
    auto dr = doc->Pagos()->Item(Variant(int32_t{2}))->DoctoRelacionados()->Item(Variant(int32_t{1}));
    EXPECT_EQ(dr->IdDocumentoNC, "");
    EXPECT_EQ(dr->ImpPagado, 580);
    EXPECT_TRUE(IsValidReceipt(doc->XML));
    EXPECT_TRUE(KeepsPagosRules(doc->XML, invoices));
    KeepReceipt("supplier-credit-note", doc->XML);
}

TEST_F(CreditNotes, CreditNotesOfOtherOperationsLowerTheBalance) {
    Build(1, 2, false);
    // The credit note was applied in another operation.
    Operation(841, 2, 1, 1, 10, 1, "-2 hours");
    Sql("UPDATE docDocumentPayment SET CreditNoteOperationID = 841 WHERE PaymentWithDocumentID = 9041");
    Sql("UPDATE docDocumentPayment SET SaldoAnterior = 1740 WHERE FinancialOperationID = 840");
    auto doc = LoadOperation(840);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Pagos()->Count(), 1);
    auto dr = doc->Pagos()->Item(Variant(int32_t{1}))->DoctoRelacionados()->Item(Variant(int32_t{1}));
    EXPECT_EQ(dr->ImpSaldoAnt, 1740 - 580);
    EXPECT_EQ(dr->ImpSaldoInsoluto, 0);
    EXPECT_EQ(dr->MontoPagadoAnteriormente, 580);
}

TEST_F(CreditNotes, ACreditNoteWithoutFormOfPaymentEndsTheLoad) {
    Build(1, 2, false);
    Sql("UPDATE docDocument SET FormaPago = '' WHERE DocumentID = 9041");
    Operation(845, 2, 1, 1, 100);
    auto docs = LoadOperations("840,845");
    EXPECT_EQ(docs->RespuestaError, "La nota de crédito asociada no cuenta con forma de pago");
    EXPECT_FALSE(docs->Item(Variant("ID845")));  // the load ends there
    bool shown = false;
    for (const auto& c : ui->Calls()) shown = shown || c.title == "Error en nota de crédito";
    EXPECT_TRUE(shown);
}

} // namespace
} // namespace fiscora::test
