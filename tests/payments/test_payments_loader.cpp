// Payment receipts loaded from the host's financial operations: every demo
// case is a valid CFDI 4.0 + Pagos 2.0 receipt whose amounts keep the
// authority's rules, and the loader's own rules on rates and balances.
#include "tests/payments/PaymentsFixture.h"

#include "cfdi_v40/clsDocuments40_Payments.h"
#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsPago20.h"
#include "model/clsPagos20.h"
#include "platform/runtime/ComError.h"

namespace fiscora::test {
namespace {

std::shared_ptr<clsPago20> FirstPago(clsDocument40& doc) { return doc.Pagos()->Item(Variant(int32_t{1})); }
std::shared_ptr<clsDoctoRelacionado> FirstDocto(clsDocument40& doc) {
    return FirstPago(doc)->DoctoRelacionados()->Item(Variant(int32_t{1}));
}

TEST_F(PaymentsTest, EveryDemoCaseIsAValidReceiptThatKeepsTheRules) {
    const struct {
        int operation;
        const char* name;
        const char* monedaP;
        size_t documents;
    } cases[] = {
        {6801, "one-invoice-in-full", "MXN", 1},
        {6811, "instalment-1-of-3", "MXN", 1},
        {6812, "instalment-2-of-3", "MXN", 1},
        {6813, "instalment-3-of-3", "MXN", 1},
        {6803, "several-invoices", "MXN", 2},
        {6805, "usd-invoice-paid-in-mxn", "MXN", 1},
        {6806, "mxn-invoice-paid-in-usd", "USD", 1},
        {6807, "eur-invoice-paid-in-usd", "USD", 1},
        {6830, "factoring", "MXN", 1},
        {6840, "customer-credit-note", "MXN", 1},
        {6870, "supplier-credit-note", "MXN", 1},
        {6881, "first-of-two-payments", "MXN", 1},
        {6882, "second-of-two-payments", "MXN", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = LoadOperation(c.operation);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->TipoDeComprobante, "P");
        EXPECT_NE(doc->XML.find("Moneda=\"XXX\""), std::string::npos);
        EXPECT_EQ(FirstPago(*doc)->MonedaP, c.monedaP);
        EXPECT_EQ(static_cast<size_t>(FirstPago(*doc)->DoctoRelacionados()->Count()), c.documents);
        EXPECT_TRUE(IsValidReceipt(doc->XML));
        EXPECT_TRUE(KeepsPagosRules(doc->XML, invoices));
        KeepReceipt(c.name, doc->XML);
    }
}

TEST_F(PaymentsTest, HeaderConceptAndPaymentNode) {
    auto doc = LoadOperation(6801);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->FinancialOperationID, 6801);
    EXPECT_EQ(doc->Serie + doc->Folio, "P6801");
    EXPECT_EQ(doc->Receptor_UsoCFDI, "CP01");
    EXPECT_EQ(doc->Receptor_RFC, "URE180429TM6");
    EXPECT_EQ(doc->RegimenFiscalReceptor, "601");
    EXPECT_EQ(doc->Emisor_RFC, HostDemo::kCompanyRfc);
    EXPECT_EQ(doc->NumDecimalesMoneda, 2);
    EXPECT_EQ(doc->NombreArchivoDestino, std::string(HostDemo::kCompanyRfc) + "_COBRO_CLIENTE_CFDi-P6801_URE180429TM6");
    auto pago = FirstPago(*doc);
    EXPECT_EQ(pago->FormaDePagoP, "03");
    EXPECT_EQ(pago->TipoCambioP, 1);
    EXPECT_EQ(pago->Monto, 1160);
    EXPECT_EQ(pago->NumOperacion, "REF6801");
    EXPECT_EQ(pago->FechaPago.size(), 19u);
    EXPECT_EQ(pago->FechaPago[10], 'T');
    auto dr = FirstDocto(*doc);
    EXPECT_EQ(dr->IdDocumento, DemoUuid(6001));
    EXPECT_EQ(dr->MetodoDePagoDR, "PPD");
    EXPECT_EQ(dr->NumParcialidad, 1);
}

TEST_F(PaymentsTest, IdListIsTidiedAndRefusedWhenItIsNotOne) {
    clsDocuments40 docs;
    std::string empty;
    docs.LoadFinancialOperations(empty);
    EXPECT_EQ(docs.Count(), 0);
    std::string blanks = "   ";
    docs.LoadFinancialOperations(blanks);
    EXPECT_EQ(docs.Count(), 0);
    std::string list = " 6801,6805, ";
    docs.LoadFinancialOperations(list);
    EXPECT_EQ(list, "6801,6805");
    EXPECT_EQ(docs.Count(), 2);
    std::string twice = "6803,6803";
    docs.LoadFinancialOperations(twice);
    EXPECT_EQ(docs.Count(), 3);
    EXPECT_TRUE(ui->Calls().empty());

    clsDocuments40 unsafe;
    std::string injected = "6801) OR (1=1";
    unsafe.LoadFinancialOperations(injected);
    EXPECT_EQ(unsafe.Count(), 0);
    EXPECT_FALSE(unsafe.RespuestaError.empty());
}

// The rate of a paid document towards the payment's currency.
TEST_F(PaymentsTest, RelatedDocumentRates) {
    const struct {
        const char* dr;
        const char* p;
        double tipoCambioP, rate, amount, expected;
    } cases[] = {
        {"MXN", "MXN", 1, 1, 100, 1},
        {"MXN", "USD", 17, 1, 100, 1},
        {"USD", "USD", 17, 17, 100, 1},
        {"USD", "MXN", 1, 17.5, 1000, 0.057143},  // rounded reciprocal that already fits
        {"USD", "MXN", 1, 17.3, 1000, 0.057804},  // raised by one millionth
        {"USD", "MXN", 1, 0, 1000, 0},
        {"EUR", "USD", 17, 19, 100, 17.0 / 19.0}, // through both rates against the peso
        {"EUR", "USD", 0, 19, 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dr) + " in " + c.p + " at " + std::to_string(c.rate));
        EXPECT_NEAR(payments::RelatedRate(c.dr, c.p, c.tipoCambioP, c.rate, c.amount, 2, *engine, 1000000), c.expected,
                    1e-9);
    }
    // Two foreign currencies without a rate for the document cannot convert.
    EXPECT_THROW(payments::RelatedRate("EUR", "USD", 17, 0, 100, 2, *engine, 1000000), ComError);
    // A negative amount never fits: the raising stops at its bound with an error.
    EXPECT_THROW(payments::RelatedRate("USD", "MXN", 1, 17.5, -1000, 2, *engine, 1000), ComError);
}

// An operation and a paid document the host stored without a currency are
// in pesos, the host's currency 3 (the loading steps alone: the receipt's
// writer reads the stored currency as it is).
TEST_F(PaymentsTest, OperationAndPaidDocumentWithoutCurrencyAreInPesos) {
    Invoice(6016, 2, 0, 1, 1000);
    Operation(6816, 2, 0, 1, 1160);
    Link(6816, 6016, 1160, 1160, 1, 1, 1160, 0);
    PaymentLoad load;
    load.engine = engine;
    auto op = engine->DataLayer()->GetRecordset("SELECT * FROM docFinancialOperation WHERE FinancialOperationID = 6816");
    ASSERT_FALSE(op->Eof());
    clsDocument40 doc;
    payments::LoadOperationHeader(load, *op, doc);
    payments::LoadOperationParties(load, *op, doc);
    payments::LoadRelatedDocuments(load, *op, doc);
    EXPECT_EQ(load.operationCurrencyId, kMxn);
    auto pago = FirstPago(doc);
    EXPECT_EQ(pago->MonedaP, "MXN");
    EXPECT_EQ(pago->TipoCambioP, 1);
    ASSERT_EQ(pago->DoctoRelacionados()->Count(), 1);
    EXPECT_EQ(FirstDocto(doc)->MonedaDR, "MXN");
    EXPECT_EQ(FirstDocto(doc)->TipoCambioDR, 1);
}

// A payment row's rate of 0 stands for the paid document's own rate: a
// dollar invoice at 17.50 paid in pesos converts as if the row held 17.50.
TEST_F(PaymentsTest, APaymentRowsRateOfZeroIsTheDocumentsRate) {
    for (const double rowRate : {17.5, 0.0}) {
        SCOPED_TRACE(rowRate);
        const int invoice = rowRate == 0 ? 6018 : 6017, operation = invoice + 800;
        Invoice(invoice, 2, kUsd, 17.5, 100);
        Operation(operation, 2, kMxn, 1, 2030);
        Link(operation, invoice, 116, 2030, rowRate, 1, 116, 0);
        auto doc = LoadOperation(operation);
        ASSERT_TRUE(doc);
        EXPECT_EQ(FirstDocto(*doc)->MonedaDR, "USD");
        EXPECT_NEAR(FirstDocto(*doc)->TipoCambioDR, 0.057143, 1e-12);
        EXPECT_TRUE(IsValidReceipt(doc->XML));
        EXPECT_TRUE(KeepsPagosRules(doc->XML, invoices));
    }
}

TEST_F(PaymentsTest, UnpaidBalanceIsTheBalanceBeforeLessTheAmountPaid) {
    // The host stored a wrong balance after the payment: the receipt writes the computed one.
    Invoice(6010, 2, kMxn, 1, 1000);
    Operation(6810, 2, kMxn, 1, 500);
    Link(6810, 6010, 500, 500, 1, 1, 1160, 0);
    auto doc = LoadOperation(6810);
    ASSERT_TRUE(doc);
    auto dr = FirstDocto(*doc);
    EXPECT_EQ(dr->ImpSaldoAnt, 1160);
    EXPECT_EQ(dr->ImpPagado, 500);
    EXPECT_EQ(dr->ImpSaldoInsoluto, 660);
    EXPECT_TRUE(KeepsPagosRules(doc->XML, invoices));
}

TEST_F(PaymentsTest, PaymentMethodOfThePaidDocument) {
    // Without a stored method: a 3.3/4.0 CFDI is paid in instalments; an older
    // one by its legend only when it says so exactly.
    const struct {
        const char* version;
        const char* legend;
        const char* expected;
    } cases[] = {
        {"3.3", "PAGO EN UNA SOLA EXHIBICION", "PPD"},
        {"3.2", "PAGO EN UNA SOLA EXHIBICION", "PUE"},
        {"3.2", "pago en una sola exhibicion", "PPD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.legend);
        Sql("UPDATE docDocumentCFD SET MetodoPago = NULL, Anexo20Ver = '" + std::string(c.version) +
            "' WHERE DocumentID = 6001");
        Sql("UPDATE docDocument SET Legend = '" + std::string(c.legend) + "' WHERE DocumentID = 6001");
        auto docs = LoadOperations("6801");
        auto doc = docs->Item(Variant("ID6801"));
        ASSERT_TRUE(doc);
        // The writer leaves a document paid in one payment out of the receipt.
        EXPECT_EQ(FirstPago(*doc)->DoctoRelacionados()->Count(), std::string(c.expected) == "PUE" ? 0 : 1);
    }
}

TEST_F(PaymentsTest, ReceiverOfAnOperationWithoutOne) {
    Sql("UPDATE docFinancialOperation SET BusinessEntityID = 0 WHERE FinancialOperationID IN (6801, 6805)");
    auto docs = LoadOperations("6801,6805");
    for (const char* key : {"ID6801", "ID6805"}) {
        auto doc = docs->Item(Variant(key));
        ASSERT_TRUE(doc) << key;
        EXPECT_EQ(doc->businessEntityID, 2) << key;
        EXPECT_EQ(doc->Receptor_RFC, "URE180429TM6") << key;
    }
    // Each payment's receiver comes from the documents it pays itself: one
    // that pays documents of two customers has none (the gate refuses it),
    // and does not take another selected payment's receiver away.
    Sql("UPDATE docDocument SET BusinessEntityID = 4 WHERE DocumentID = 6003");
    Sql("UPDATE docFinancialOperation SET BusinessEntityID = 0 WHERE FinancialOperationID = 6803");
    auto mixed = LoadOperations("6801,6803");
    EXPECT_EQ(mixed->Item(Variant("ID6801"))->businessEntityID, 2);
    EXPECT_EQ(mixed->Item(Variant("ID6803"))->businessEntityID, 0);
}

TEST_F(PaymentsTest, AnErrorEndsTheLoadAndSaysSo) {
    // A euro document paid in dollars without a rate: neither the payment
    // row's (0 is the document's) nor the document's own.
    Sql("UPDATE docDocumentPayment SET Rate = 0 WHERE FinancialOperationID = 6807");
    Sql("UPDATE docDocument SET Rate = 0 WHERE DocumentID = 6007");
    auto docs = LoadOperations("6801,6807");
    EXPECT_FALSE(docs->RespuestaError.empty());
    bool shown = false;
    for (const auto& c : ui->Calls()) shown = shown || (c.kind == "MsgBox" && c.title == "Carga de documentos");
    EXPECT_TRUE(shown);
}

} // namespace
} // namespace fiscora::test
