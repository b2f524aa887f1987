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

namespace fiscora::test {
namespace {

class FactoringRows : public PaymentsTest {
protected:
    // An expense document of supplier 4, in `currency` at `expenseRate`, that
    // settles `applied` (in the payment's currency) of `invoice` at the link's
    // `rate`, within `operation`.
    void Expense(int id, int operation, int currency, double expenseRate, int invoice, double applied, double rate) {
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DocRecipientID, DateDocument, "
            "CurrencyID, Rate, Total, FactorajeFinancialOperationID) VALUES (" + std::to_string(id) + ", 1, 4, 2, "
            "datetime('now','localtime','-1 day'), " + std::to_string(currency) + ", " + Num(expenseRate) + ", " +
            Num(applied) + ", " + std::to_string(operation) + ")");
        Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, PaymentWithDocumentID, Amount, "
            "AmountPaidCurrency, Rate, PartialityNumber, SaldoAnterior, SaldoInsoluto) VALUES (0, " +
            std::to_string(invoice) + ", " + std::to_string(id) + ", " + Num(applied) + ", " + Num(applied) + ", " +
            Num(rate) + ", 2, 5000, 4000)");
    }
    void SupplierPayment(int id, int currency, double rate, double amount) {
        Operation(id, 4, currency, rate, amount);
        Sql("UPDATE docFinancialOperation SET DocRecipientID = 99 WHERE FinancialOperationID = " + std::to_string(id));
    }
};

// A receipt of several payments keeps an operation's factoring rows in one
// node; a receipt of its own has a node per expense document.
TEST_F(FactoringRows, OneNodePerExpenseDocumentUnlessPaymentsAreMerged) {
    Invoice(6033, 4, kMxn, 1, 500);
    Link(6830, 6033, 290, 290, 1, 1, 580, 290);
    Expense(6034, 6830, kMxn, 1, 6033, 290, 1);

    auto single = LoadOperation(6830);
    ASSERT_TRUE(single);
    ASSERT_EQ(single->Pagos()->Count(), 3);
    for (int32_t p : {2, 3}) {
        auto node = single->Pagos()->Item(Variant(p));
        EXPECT_EQ(node->FormaDePagoP, "17");
        EXPECT_EQ(node->Monto, 1160 + 290);  // the operation's whole factoring
        EXPECT_EQ(node->DoctoRelacionados()->Count(), 1);
    }

    clsDocuments40 merged;
    std::string ids = "6830,6870";
    merged.LoadFinancialOperationNPagos(ids);
    ASSERT_EQ(merged.Count(), 1) << merged.RespuestaError;
    auto doc = merged.Item(Variant(int32_t{1}));
    ASSERT_EQ(doc->FinancialOperationID, 6830);
    ASSERT_EQ(doc->Pagos()->Count(), 2);
    auto node = doc->Pagos()->Item(Variant(int32_t{2}));
    EXPECT_EQ(node->Key, "ID6830-6031");
    EXPECT_EQ(node->Monto, 1160 + 290);
    ASSERT_EQ(node->DoctoRelacionados()->Count(), 2);
    EXPECT_EQ(node->DoctoRelacionados()->Item(Variant(int32_t{2}))->PaymentWithDocumentID, 6034);
    EXPECT_TRUE(IsValidReceipt(doc->XML));
    EXPECT_TRUE(KeepsPagosRules(doc->XML, invoices));
    KeepReceipt("multi-payment-with-factoring", doc->XML);
}

// The amount a factoring row pays of an invoice, by the currencies' ids: the
// national currency is the host's currency 3, the peso.
TEST_F(FactoringRows, AppliedAmountsConvertAgainstTheNationalCurrencyById) {
    const struct {
        const char* name;
        int currencyP;
        double expenseRate;
        int currencyDR;
        double linkRate, expected;
    } cases[] = {
        {"same currency", kMxn, 1, kMxn, 1, 1000},
        {"dollars for a peso invoice", kUsd, 17.5, kMxn, 17.5, 17500},
        {"pesos for a dollar invoice", kMxn, 1, kUsd, 17.5, 57.14},
        {"dollars for a euro invoice, through both rates", kUsd, 17, kEur, 19, 894.74},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int op = 6900 + n, invoice = 6910 + n, expense = 6920 + n;
        ++n;
        Invoice(invoice, 4, c.currencyDR, c.linkRate, 4000);
        SupplierPayment(op, c.currencyP, c.expenseRate, 100);
        Link(op, invoice, 100, 100, c.linkRate, 1, 4640, 4540);
        Expense(expense, op, c.currencyP, c.expenseRate, invoice, 1000, c.linkRate);
        auto doc = LoadOperation(op);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->Pagos()->Count(), 2);
        auto dr = doc->Pagos()->Item(Variant(int32_t{2}))->DoctoRelacionados()->Item(Variant(int32_t{1}));
        ASSERT_TRUE(dr);
        EXPECT_NEAR(dr->ImpPagado, c.expected, 0.001);
    }
}

} // namespace
} // namespace fiscora::test
