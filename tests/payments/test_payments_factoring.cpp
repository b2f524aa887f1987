// Factoring within a supplier payment: the invoices an expense document
// settled become a further payment node with the form of payment "17".
#include "tests/payments/PaymentsFixture.h"

#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsPago20.h"
#include "model/clsPagos20.h"

namespace fiscora::test {
namespace {

class Factoring : public PaymentsTest {
protected:
    void SetUp() override {
        PaymentsTest::SetUp();
        // A supplier's invoice of 2,320.00: 1,160.00 paid by the operation,
        // 1,160.00 settled by factoring against expense document 9031.
        Sql("INSERT INTO orgSupplier (BusinessEntityID, OwnedBusinessEntityID) VALUES (4, 1)");
        Invoice(9030, 4, 1, 1, 2000);
        Operation(830, 4, 1, 1, 1160);
        Sql("UPDATE docFinancialOperation SET DocRecipientID = 99 WHERE FinancialOperationID = 830");
        Link(830, 9030, 1160, 1160, 1, 1, 2320, 1160);
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DocRecipientID, "
            "DateDocument, CurrencyID, Rate, Total, FactorajeFinancialOperationID) VALUES (9031, 1, 4, 2, "
            "datetime('now','localtime','-1 day'), 1, 1, 1160, 830)");
        Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, PaymentWithDocumentID, Amount, "
            "AmountPaidCurrency, Rate, PartialityNumber, SaldoAnterior, SaldoInsoluto) VALUES (0, 9030, 9031, 1160, "
            "1160, 1, 2, 1160, 0)");
    }
};

TEST_F(Factoring, SettledInvoicesFormAFurtherNode) {
    auto doc = LoadOperation(830);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Pagos()->Count(), 2);
    auto own = doc->Pagos()->Item(Variant(int32_t{1}));
    auto factoring = doc->Pagos()->Item(Variant(int32_t{2}));
    EXPECT_EQ(own->FormaDePagoP, "03");
    EXPECT_EQ(factoring->Key, "ID830-9031");
    EXPECT_EQ(factoring->FormaDePagoP, "17");
    EXPECT_EQ(factoring->MonedaP, "MXN");
    EXPECT_EQ(factoring->TipoCambioP, 1);
    EXPECT_EQ(factoring->Monto, 1160);
    ASSERT_EQ(factoring->DoctoRelacionados()->Count(), 1);
    auto dr = factoring->DoctoRelacionados()->Item(Variant(int32_t{1}));
    EXPECT_EQ(dr->IdDocumento, DemoUuid(9030));
    EXPECT_EQ(dr->PaymentWithDocumentID, 9031);
    EXPECT_EQ(dr->NumParcialidad, 2);
    EXPECT_EQ(dr->ImpPagado, 1160);
    EXPECT_EQ(dr->ImpSaldoAnt, 1160);
    EXPECT_EQ(dr->ImpSaldoInsoluto, 0);
    EXPECT_EQ(dr->TipoCambioDR, 0);  // same currency as the node
    EXPECT_TRUE(IsValidReceipt(doc->XML));
    EXPECT_TRUE(KeepsPagosRules(doc->XML, invoices));
    KeepReceipt("factoring", doc->XML);
}

TEST_F(Factoring, ACustomerPaymentHasNoFactoringNode) {
    Sql("UPDATE docFinancialOperation SET DocRecipientID = 1 WHERE FinancialOperationID = 830");
    auto doc = LoadOperation(830);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Pagos()->Count(), 1);
}

} // namespace
} // namespace fiscora::test
