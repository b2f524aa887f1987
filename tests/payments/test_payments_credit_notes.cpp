// Credit notes applied within a payment, for counterparts that show every
// invoice a credit note settled twice.
#include "tests/payments/PaymentsFixture.h"

#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsPago20.h"
#include "model/clsPagos20.h"

namespace fiscora::test {
namespace {

// The demo's two cases: invoice 6040 of a customer (operation 6840, credit
// note 6041) and invoice 6070 of a supplier (operation 6870, credit note
// 6071). Each operation pays 1,160.00 in cash and the credit note (form "17")
// settles 580.00 in the same operation.
struct Side {
    int operation, invoice, creditNote, counterpart, recipient;
};
constexpr Side kCustomer{6840, 6040, 6041, 2, 1};
constexpr Side kSupplier{6870, 6070, 6071, 4, 2};

class CreditNotes : public PaymentsTest {
protected:
    long Partiality(const Side& side) {
        return CLng(engine->Dlookupvalue("PartialityNumber", "docDocumentPayment",
                                         "PaymentWithDocumentID = " + std::to_string(side.creditNote)));
    }
};

TEST_F(CreditNotes, CustomerCreditNoteFormsAFurtherNode) {
    auto doc = LoadOperation(6840);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Pagos()->Count(), 2);
    auto node = doc->Pagos()->Item(Variant(int32_t{2}));
    EXPECT_EQ(node->FormaDePagoP, "17");
    EXPECT_EQ(node->Monto, 580);
    ASSERT_EQ(node->DoctoRelacionados()->Count(), 1);
    auto dr = node->DoctoRelacionados()->Item(Variant(int32_t{1}));
    EXPECT_EQ(dr->IdDocumento, DemoUuid(6040));
    EXPECT_EQ(dr->IdDocumentoNC, DemoUuid(6041));
    EXPECT_EQ(dr->PaymentWithDocumentID, 6041);
    EXPECT_EQ(dr->ImpPagado, 580);
    EXPECT_EQ(dr->ImpSaldoAnt, 1160);
    EXPECT_EQ(dr->ImpSaldoInsoluto, 580);
    // A link the host left without a partiality follows the cash payment's
    // partiality; loading writes nothing to the host.
    EXPECT_EQ(dr->NumParcialidad, 2);
    EXPECT_EQ(Partiality(kCustomer), 0);
    EXPECT_TRUE(IsValidReceipt(doc->XML));
    EXPECT_TRUE(KeepsPagosRules(doc->XML, invoices));
    KeepReceipt("customer-credit-note", doc->XML);
}

// The partiality a receipt gives a credit-note link the host left at 0
// reaches the host when the receipt's stamp is saved, for customers and
// suppliers alike; a receipt that is not stamped writes nothing.
TEST_F(CreditNotes, PartialityNumbersReachTheHostWithTheReceiptsStamp) {
    for (const Side* side : {&kCustomer, &kSupplier}) {
        SCOPED_TRACE(side->operation);
        auto main = Stamper();
        main->SDKMode(true);
        main->AllIDs = std::to_string(side->operation);
        // Refused first: nothing is written.
        sim::SimFault refuse;
        refuse.kind = sim::FaultKind::Refusal;
        refuse.count = 1;
        refuse.code = "301";
        refuse.text = "rechazado";
        sim->Sim().SetFault("TIMBRAR", refuse);
        main->SDKTimbrar40("TIMBRAR");
        EXPECT_NE(StampRow(side->operation)["CFDStatusID"], "3");
        EXPECT_EQ(Partiality(*side), 0);
        // Stamped: the number the receipt carries is the host's now.
        ASSERT_TRUE(main->SDKTimbrar40("TIMBRAR")) << main->ErrorDescription;
        const auto row = StampRow(side->operation);
        ASSERT_EQ(row.at("CFDStatusID"), "3");
        EXPECT_NE(row.at("CFDFileXML").find("NumParcialidad=\"2\""), std::string::npos);
        EXPECT_EQ(Partiality(*side), 2);
    }
}

TEST_F(CreditNotes, SupplierCreditNoteFormsAFurtherNode) {
    auto doc = LoadOperation(6870);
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
    // The credit note was applied in another operation.
    Operation(6841, 2, kMxn, 1, 10, 1, "-2 hours");
    Sql("UPDATE docDocumentPayment SET CreditNoteOperationID = 6841 WHERE PaymentWithDocumentID = 6041");
    Sql("UPDATE docDocumentPayment SET SaldoAnterior = 1740 WHERE FinancialOperationID = 6840");
    auto doc = LoadOperation(6840);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Pagos()->Count(), 1);
    auto dr = doc->Pagos()->Item(Variant(int32_t{1}))->DoctoRelacionados()->Item(Variant(int32_t{1}));
    EXPECT_EQ(dr->ImpSaldoAnt, 1740 - 580);
    EXPECT_EQ(dr->ImpSaldoInsoluto, 0);
    EXPECT_EQ(dr->MontoPagadoAnteriormente, 580);
}

// An operation that applies no credit note: the balance before of each
// invoice is lowered by what credit notes settled of it in other operations,
// never by the operation's own links (here one the host keeps aside).
class OtherOperationsCreditNotes : public CreditNotes, public ::testing::WithParamInterface<bool> {};

TEST_P(OtherOperationsCreditNotes, CountOnlyOtherOperations) {
    const Side side = GetParam() ? kSupplier : kCustomer;
    const std::string op = std::to_string(side.operation), invoice = std::to_string(side.invoice);
    // The operation's own credit note is kept aside (AltID), so the operation applies none.
    Sql("UPDATE docDocumentPayment SET AltID = " + op + " WHERE PaymentWithDocumentID = " +
        std::to_string(side.creditNote));
    Operation(6841, side.counterpart, kMxn, 1, 10, 1, "-2 hours");
    Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, "
        "DocRecipientID, DateDocument, CurrencyID, Rate, Total, FormaPago) VALUES (6042, 1, " +
        std::to_string(side.counterpart) + ", 6, " + std::to_string(side.recipient) +
        ", datetime('now','localtime','-1 day'), " + std::to_string(kMxn) + ", 1, 300, '17')");
    Sql("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal) VALUES (6042, '4.0', 3, '" +
        DemoUuid(6042) + "')");
    Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, PaymentWithDocumentID, Amount, "
        "AmountPaidCurrency, Rate, PartialityNumber, SaldoAnterior, SaldoInsoluto, CreditNoteOperationID) VALUES "
        "(0, " + invoice + ", 6042, 300, 300, 1, 1, 2320, 2020, 6841)");

    auto doc = LoadOperation(side.operation);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Pagos()->Count(), 1);
    auto dr = doc->Pagos()->Item(Variant(int32_t{1}))->DoctoRelacionados()->Item(Variant(int32_t{1}));
    EXPECT_EQ(dr->MontoPagadoAnteriormente, 300);
    EXPECT_EQ(dr->ImpSaldoAnt, 2320 - 300);
    EXPECT_EQ(dr->ImpSaldoInsoluto, 2320 - 300 - 1160);
    EXPECT_TRUE(IsValidReceipt(doc->XML));
}

INSTANTIATE_TEST_SUITE_P(CustomerAndSupplier, OtherOperationsCreditNotes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Supplier" : "Customer"; });

// The amount a credit note pays of an invoice within a customer's payment, by
// the currencies' ids: the national currency is the host's currency 3, the
// peso. The credit note is in the payment's currency at `noteRate`.
TEST_F(CreditNotes, AppliedAmountsConvertAgainstTheNationalCurrencyById) {
    const struct {
        const char* name;
        int currencyP;
        double noteRate;
        int currencyDR;
        double invoiceRate, linkRate, expected;
    } cases[] = {
        {"same currency", kMxn, 1, kMxn, 1, 1, 100},
        {"pesos for a dollar invoice", kMxn, 1, kUsd, 17.5, 17.5, 5.71},
        {"dollars for a peso invoice", kUsd, 17.5, kMxn, 1, 1 / 17.5, 1750},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int op = 6950 + n, invoice = 6960 + n, note = 6970 + n;
        ++n;
        // The invoice of 5,800.00 in its currency; the payment pays 116.00 of it in cash.
        Invoice(invoice, 2, c.currencyDR, c.invoiceRate, 5000);
        const double cash = c.currencyP == c.currencyDR ? 116 : c.currencyP == kMxn ? 116 * 17.5 : 116 / 17.5;
        Operation(op, 2, c.currencyP, c.noteRate, cash);
        Link(op, invoice, 116, cash, c.invoiceRate, 1, 5800, 5684);
        Sql("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, "
            "DocRecipientID, DateDocument, CurrencyID, Rate, Total, FormaPago) VALUES (" + std::to_string(note) +
            ", 1, 2, 6, 1, datetime('now','localtime','-1 day'), " + std::to_string(c.currencyP) + ", " +
            Num(c.noteRate) + ", 100, '17')");
        Sql("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal) VALUES (" +
            std::to_string(note) + ", '4.0', 3, '" + DemoUuid(note) + "')");
        // The credit note settles 100.00 in the payment's currency.
        Sql("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, PaymentWithDocumentID, Amount, "
            "AmountPaidCurrency, Rate, PartialityNumber, SaldoAnterior, SaldoInsoluto, CreditNoteOperationID) VALUES "
            "(0, " + std::to_string(invoice) + ", " + std::to_string(note) + ", 100, 100, " + Num(c.linkRate) +
            ", 2, 5684, 5584, " + std::to_string(op) + ")");
        auto doc = LoadOperation(op);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->Pagos()->Count(), 2);
        auto node = doc->Pagos()->Item(Variant(int32_t{2}));
        EXPECT_EQ(node->FormaDePagoP, "17");
        ASSERT_EQ(node->DoctoRelacionados()->Count(), 1);
        EXPECT_NEAR(node->DoctoRelacionados()->Item(Variant(int32_t{1}))->ImpPagado, c.expected, 0.001);
    }
}

TEST_F(CreditNotes, ACreditNoteWithoutFormOfPaymentStopsOnlyItsReceipt) {
    Sql("UPDATE docDocument SET FormaPago = '' WHERE DocumentID = 6041");
    Operation(6845, 2, kMxn, 1, 100);
    auto docs = LoadOperations("6840,6845");
    EXPECT_EQ(docs->RespuestaError, "La nota de cr\xC3\xA9" "dito asociada no cuenta con forma de pago");
    // The receipt with that credit note fails alone; the next one loads.
    auto failed = docs->Item(Variant("ID6840"));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->LoadFailed);
    EXPECT_EQ(failed->RespuestaError, "La nota de cr\xC3\xA9" "dito asociada no cuenta con forma de pago");
    auto loaded = docs->Item(Variant("ID6845"));
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->LoadFailed);
    bool shown = false;
    for (const auto& c : ui->Calls()) shown = shown || c.title == "Error en nota de cr\xC3\xA9" "dito";
    EXPECT_TRUE(shown);
}

} // namespace
} // namespace fiscora::test
