// Factoring within a supplier payment: the invoices an expense document
// settled become a further payment node with the form of payment "17".
#include "tests/payments/PaymentsFixture.h"

#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsPago20.h"
#include "model/clsPagos20.h"

namespace fiscora::test {
namespace {

// The demo's supplier payment 6830: of invoice 6030 (2,320.00) it pays
// 1,160.00 and the expense document 6031 settles 1,160.00 by factoring.
using Factoring = PaymentsTest;

TEST_F(Factoring, SettledInvoicesFormAFurtherNode) {
    auto doc = LoadOperation(6830);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Pagos()->Count(), 2);
    auto own = doc->Pagos()->Item(Variant(int32_t{1}));
    auto factoring = doc->Pagos()->Item(Variant(int32_t{2}));
    EXPECT_EQ(own->FormaDePagoP, "03");
    EXPECT_EQ(factoring->Key, "ID6830-6031");
    EXPECT_EQ(factoring->FormaDePagoP, "17");
    EXPECT_EQ(factoring->MonedaP, "MXN");
    EXPECT_EQ(factoring->TipoCambioP, 1);
    EXPECT_EQ(factoring->Monto, 1160);
    ASSERT_EQ(factoring->DoctoRelacionados()->Count(), 1);
    auto dr = factoring->DoctoRelacionados()->Item(Variant(int32_t{1}));
    EXPECT_EQ(dr->IdDocumento, DemoUuid(6030));
    EXPECT_EQ(dr->PaymentWithDocumentID, 6031);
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
    Sql("UPDATE docFinancialOperation SET DocRecipientID = 1 WHERE FinancialOperationID = 6830");
    auto doc = LoadOperation(6830);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Pagos()->Count(), 1);
}

} // namespace
} // namespace fiscora::test
