// The Pagos 2.0 payment receipt: table-driven receipts in several currencies,
// with exempt and withheld taxes, validated against cfdv40.xsd + Pagos20.xsd,
// and the writer's edge cases.
#include "tests/v40/test_v40b_Support.h"

#include "cfdi_v40/clsDocument40.h"
#include "model/clsDocumentItems40.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

// Each UUID marks one document of a case, so finding or missing its text in the XML tells whether
// that document was written. TwoPaymentsWithPue relies on this: A and B must appear, C and D must
// not.
constexpr const char* kPagos20UuidA = "11111111-AAAA-4AAA-8AAA-000000000001";
constexpr const char* kPagos20UuidB = "22222222-BBBB-4BBB-8BBB-000000000002";
constexpr const char* kUuidC = "33333333-CCCC-4CCC-8CCC-000000000003";
constexpr const char* kUuidD = "44444444-DDDD-4DDD-8DDD-000000000004";

// The value is compared as text, so a row also fixes how a number is written: "1160.00" for an
// amount, "0.160000" for a rate, a bare "1" for an equivalence within one currency.
struct Expect {
    std::string element;
    std::string attribute;
    std::string value;
};

// One row of the table test. The builder gets a new host and a receipt opened for operation 500,
// so a builder that records its payment under another id has to set FinancialOperationID itself.
struct ReceiptCase {
    // Used as the failure trace and as the name handed to SaveCase, so it has to differ from case
    // to case.
    std::string name;
    // Fills the host's data and the document; returns nothing.
    std::function<void(V40bHost&, clsDocument40&)> build;
    std::vector<Expect> expect;
    std::vector<std::string> present;  // texts that must appear
    std::vector<std::string> absent;   // texts that must not appear
};

// One MXN invoice of 1000 + IVA 16 % paid in full in MXN.
void MxnIva16(V40bHost& h, clsDocument40& d) {
    // Base for other cases: they call this builder first and then reach its payment, its related
    // document or the concept at position 1. Adding another payment ahead of this one would shift
    // what they change.
    h.AddPayment(500, kMxn, 1);
    h.AddDocument(101, kMxn, 1, kPagos20UuidA, "02", 1160);
    // Applied and paid amounts are equal because invoice and payment share a currency. They also
    // equal the previous balance, so ImpSaldoInsoluto comes out as 0.00.
    h.AddApplication(101, 500, 1160, 1160, 1);
    // 1000 at 0.16 gives 160, and 1000 + 160 is the 1160 paid. The `false` marks a transferred
    // tax; the withheld rows of other cases carry `true`.
    h.AddTaxRow(500, 101, kPagos20UuidA, 1, {"002", "Tasa", 0.16, 1000, 160, false, 1000, "IVA"});
    auto p = AddPago(d, 500, "MXN", 1);
    AddDocto(*p, 101, kPagos20UuidA, "MXN", 1160, 1160);
}

// A USD invoice (rate 20) paid in MXN: equivalence 1/20.
void UsdInvoicePaidInMxn(V40bHost& h, clsDocument40& d) {
    // Moves the receipt from operation 500 to 501, the id under which the rows below are recorded.
    d.FinancialOperationID = 501;
    h.AddPayment(501, kMxn, 1);
    h.AddDocument(102, kUsd, 20, kPagos20UuidB, "02", 116);
    // 116 is in the invoice's dollars and 2320 in the payment's pesos (116 x 20). The writer
    // compares the two when it settles the equivalence, so they must agree for 0.05 to be kept.
    h.AddApplication(102, 501, 116, 2320, 20);
    // Base 100 and tax 16 stay in dollars at document level; 2000 is the base at rate 20. At
    // payment level the writer divides by the equivalence: 100 / 0.05 = 2000 and 16 / 0.05 = 320.
    h.AddTaxRow(501, 102, kPagos20UuidB, 20, {"002", "Tasa", 0.16, 100, 16, false, 2000, "IVA"});
    auto p = AddPago(d, 501, "MXN", 1);
    auto dr = AddDocto(*p, 102, kPagos20UuidB, "USD", 116, 116);
    // Dollars per peso, the invoice's currency over the payment's: 1 / 20 = 0.05. Between two
    // currencies it is written with ten decimals, "0.0500000000".
    dr->TipoCambioDR = 0.05;
}

// An MXN invoice paid in USD at 20: equivalence 20.
void MxnInvoicePaidInUsd(V40bHost& h, clsDocument40& d) {
    d.FinancialOperationID = 502;
    h.AddPayment(502, kUsd, 20);
    h.AddDocument(103, kMxn, 1, kUuidC, "02", 2320);
    // The reverse of the dollar invoice: 2320 pesos of the invoice are settled by 116 dollars, and
    // the last value is the invoice's own rate, 1.
    h.AddApplication(103, 502, 2320, 116, 1);
    h.AddTaxRow(502, 103, kUuidC, 1, {"002", "Tasa", 0.16, 2000, 320, false, 2000, "IVA"});
    auto p = AddPago(d, 502, "USD", 20);
    auto dr = AddDocto(*p, 103, kUuidC, "MXN", 2320, 2320);
    // Pesos per dollar this time. The payment's taxes come out in dollars, 2000 / 20 = 100 and 320
    // / 20 = 16, while MontoTotalPagos is in pesos again: 116 x 20 = 2320.
    dr->TipoCambioDR = 20;
}

// A fee receipt: exempt IVA, ISR and IVA withheld.
void ExemptAndWithheld(V40bHost& h, clsDocument40& d) {
    d.FinancialOperationID = 503;
    h.AddPayment(503, kMxn, 1);
    // The total is what remains after withholding: 1000 - 100 - 106.67 = 793.33.
    h.AddDocument(104, kMxn, 1, kUuidD, "02", 793.33);
    h.AddApplication(104, 503, 793.33, 793.33, 1);
    // Rate and amount are 0, yet the row counts: its base of 1000 becomes
    // TotalTrasladosBaseIVAExento. It must not turn up among the IVA 16 % totals.
    h.AddTaxRow(503, 104, kUuidD, 1, {"002", "Exento", 0, 1000, 0, false, 1000, "IVA Exento"});
    h.AddTaxRow(503, 104, kUuidD, 1, {"001", "Tasa", 0.10, 1000, 100, true, 1000, "ISR Retenido"});
    // 1000 x 0.106667 = 106.667, recorded as 106.67. It shares key 002 with the exempt transfer
    // above, so the withheld flag is what keeps the two apart.
    h.AddTaxRow(503, 104, kUuidD, 1, {"002", "Tasa", 0.106667, 1000, 106.67, true, 1000, "IVA Retenido"});
    auto p = AddPago(d, 503, "MXN", 1);
    AddDocto(*p, 104, kUuidD, "MXN", 793.33, 793.33);
}

// An invoice paid with a credit note (the application names the paying
// document), both in MXN.
void PaidWithCreditNote(V40bHost& h, clsDocument40& d) {
    d.FinancialOperationID = 505;
    h.AddPayment(505, kMxn, 1);
    h.AddDocument(101, kMxn, 1, kPagos20UuidA, "02", 1160);
    h.AddDocument(110, kMxn, 1, kUuidC, "02", 580);
    // Written by hand because the row has to carry PaymentWithDocumentID, for which the
    // AddApplication calls here pass no value.
    h.Run("INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, PaymentWithDocumentID, Amount, "
          "AmountPaidCurrency, Rate) VALUES (505, 101, 110, 580, 580, 1);");
    // Half of the invoice is paid, so the row holds half of its taxes: 500 + 80 = 580, against
    // 1000 + 160 for the whole.
    h.AddTaxRow(505, 101, kPagos20UuidA, 1, {"002", "Tasa", 0.16, 500, 80, false, 500, "IVA"});
    // Has to follow AddTaxRow, since it changes the row that call inserted. The application, the
    // tax row and the related document then all name 110 as the paying document.
    h.Run("UPDATE vwOrvanFinancialOperationTaxDetail SET PaymentWithDocumentID = 110 WHERE DocumentID = 101;");
    auto p = AddPago(d, 505, "MXN", 1, "17");
    // Previous balance 1160 and paid amount 580, which leaves the expected ImpSaldoInsoluto of
    // 580.00.
    auto dr = AddDocto(*p, 101, kPagos20UuidA, "MXN", 1160, 580);
    dr->PaymentWithDocumentID = 110;
    dr->IdDocumentoNC = kUuidC;
}

// IVA 16 % transferred and ISR withheld at rate 0 (amount 0).
void ZeroIsrWithheld(V40bHost& h, clsDocument40& d) {
    MxnIva16(h, d);
    // A withheld amount of 0 leaves the 1160 paid unchanged. The case shows that a zero
    // withholding is still written, as 0.00 in the detail, in the payment's taxes and in the
    // totals.
    h.AddTaxRow(500, 101, kPagos20UuidA, 1, {"001", "Tasa", 0, 1000, 0, true, 1000, "ISR Retenido"});
}

// An invoice with IEPS transferred and no IVA at all.
void IepsOnly(V40bHost& h, clsDocument40& d) {
    h.AddPayment(500, kMxn, 1);
    h.AddDocument(101, kMxn, 1, kPagos20UuidA, "02", 1080);
    h.AddApplication(101, 500, 1080, 1080, 1);
    // 1000 at 0.08 gives 80, hence the invoice of 1080. With key 003 as the single tax, no IVA
    // total may be written, not even as zero.
    h.AddTaxRow(500, 101, kPagos20UuidA, 1, {"003", "Tasa", 0.08, 1000, 80, false, 1000, "IEPS"});
    auto p = AddPago(d, 500, "MXN", 1);
    AddDocto(*p, 101, kPagos20UuidA, "MXN", 1080, 1080);
}

// Two payments; each also pays a document in one payment (PUE), which the
// receipt leaves out.
void TwoPaymentsWithPue(V40bHost& h, clsDocument40& d) {
    MxnIva16(h, d);
    // The receipt reads every payment's data under its own payment id.
    h.AddPayment(504, kMxn, 1);
    h.AddDocument(105, kMxn, 1, kPagos20UuidB, "02", 580);
    // Recorded under 500, the receipt's own operation, although the document is paid by the second
    // payment, 504. The tax row below follows the same rule.
    h.AddApplication(105, 500, 580, 580, 1);
    h.AddTaxRow(500, 105, kPagos20UuidB, 1, {"002", "Tasa", 0.16, 500, 80, false, 500, "IVA"});
    auto p1 = d.Pagos()->Item(Variant(int32_t{1}));
    // Documents 106 and 107 have no rows in the host. Being PUE they are dropped, and their 100
    // and 50 stay out of the total: 1160 + 580 = 1740.
    AddDocto(*p1, 106, kUuidC, "MXN", 100, 100, "PUE");
    auto p2 = AddPago(d, 504, "MXN", 1, "01");
    AddDocto(*p2, 105, kPagos20UuidB, "MXN", 580, 580);
    AddDocto(*p2, 107, kUuidD, "MXN", 50, 50, "PUE");
}

// Names, series and bank data with characters that XML must escape, a
// concept complement and a third party.
void EscapedValuesAndConceptParts(V40bHost& h, clsDocument40& d) {
    MxnIva16(h, d);
    // Covers the five characters XML gives special names to. The expected text has &amp;, &lt;,
    // &gt; and &quot;, but the apostrophe stays as it is, which XML permits inside double quotes.
    d.Emisor_Nombre = "KEMPER & <URGATE> \"SA\" 'DE' CV";
    d.Receptor_Nombre = "O'BRIEN & SONS";
    d.Serie = "P&<";
    auto item = d.DocumentItems()->Item(Variant(int32_t{1}));
    item->Concepto_Description = "Pago \"total\" & <final>";
    // Unlike the description, this is markup and must reach the XML unescaped. Its schema location
    // is expected in a longer location list, while the ComplementoConcepto element itself carries
    // no attributes.
    item->Concepto_ComplementoConcepto =
        "<iedu:instEducativas xmlns:iedu=\"http://www.sat.gob.mx/iedu\" version=\"1.0\" nombreAlumno=\"Ana\" "
        "CURP=\"XEXX010101HNEXXXA4\" nivelEducativo=\"Primaria\" autRVOE=\"1234\"/>";
    // These four fields produce the ACuentaTerceros node, which
    // ThirdPartyStandsWhereTheSchemaPutsIt compares in position with the complement set above.
    d.RfcACuentaTerceros = "XAXX010101000";
    d.NombreACuentaTerceros = "TERCERO & ASOCIADOS";
    d.RegimenFiscalACuentaTerceros = "601";
    d.DomicilioFiscalACuentaTerceros = "06000";
    auto p = d.Pagos()->Item(Variant(int32_t{1}));
    p->NomBancoOrdExt = "BANCO \"<EXT>\" & CO";
    p->NumOperacion = "OP&1";
}

TEST(V40bPagos20, ReceiptsValidateAgainstTheSchemas) {
    // Columns are name, builder, expected attributes, texts that must appear and texts that must
    // not. Where an element occurs more than once, as with the two withheld taxes of the fee
    // receipt, the pair is also checked as raw text, such as ImpuestoP="002" next to
    // ImporteP="106.67". In the zero ISR case the same adjacency singles out withholdings, because
    // a transfer has its factor type between those two attributes.
    const std::vector<ReceiptCase> cases = {
        {"pago20_mxn_iva16",
         MxnIva16,
         {{"pago20:Pago", "Monto", "1160.00"},
          {"pago20:Totales", "MontoTotalPagos", "1160.00"},
          {"pago20:Totales", "TotalTrasladosBaseIVA16", "1000.00"},
          {"pago20:Totales", "TotalTrasladosImpuestoIVA16", "160.00"},
          {"pago20:DoctoRelacionado", "EquivalenciaDR", "1"},
          {"pago20:DoctoRelacionado", "ObjetoImpDR", "02"},
          {"pago20:DoctoRelacionado", "ImpSaldoInsoluto", "0.00"},
          {"pago20:TrasladoDR", "BaseDR", "1000.00"},
          {"pago20:TrasladoDR", "TasaOCuotaDR", "0.160000"},
          {"pago20:TrasladoDR", "ImporteDR", "160.00"},
          {"pago20:TrasladoP", "BaseP", "1000.00"},
          {"pago20:TrasladoP", "ImporteP", "160.00"},
          {"cfdi:Concepto", "ObjetoImp", "01"},
          {"pago20:Pago", "TipoCambioP", "1"},
          {"cfdi:Comprobante", "Exportacion", "01"}},
         {},
         {"TotalRetenciones", "pago20:RetencionesDR", "TotalTrasladosIEPS"}},
        {"pago20_usd_invoice_paid_in_mxn",
         UsdInvoicePaidInMxn,
         {{"pago20:Pago", "Monto", "2320.00"},
          {"pago20:Totales", "MontoTotalPagos", "2320.00"},
          {"pago20:DoctoRelacionado", "EquivalenciaDR", "0.0500000000"},
          {"pago20:DoctoRelacionado", "MonedaDR", "USD"},
          {"pago20:TrasladoDR", "BaseDR", "100.00"},
          {"pago20:TrasladoDR", "ImporteDR", "16.00"},
          {"pago20:TrasladoP", "BaseP", "2000.00"},
          {"pago20:TrasladoP", "ImporteP", "320.00"}},
         {},
         {}},
        {"pago20_mxn_invoice_paid_in_usd",
         MxnInvoicePaidInUsd,
         {{"pago20:Pago", "Monto", "116.00"},
          {"pago20:Pago", "TipoCambioP", "20.00"},
          {"pago20:Totales", "MontoTotalPagos", "2320.00"},
          {"pago20:DoctoRelacionado", "EquivalenciaDR", "20.0000000000"},
          {"pago20:TrasladoDR", "BaseDR", "2000.00"},
          {"pago20:TrasladoP", "BaseP", "100.00"},
          {"pago20:TrasladoP", "ImporteP", "16.00"}},
         {},
         {}},
        {"pago20_exempt_and_withheld",
         ExemptAndWithheld,
         {{"pago20:Pago", "Monto", "793.33"},
          {"pago20:Totales", "TotalRetencionesISR", "100.00"},
          {"pago20:Totales", "TotalRetencionesIVA", "106.67"},
          {"pago20:Totales", "TotalTrasladosBaseIVAExento", "1000.00"},
          {"pago20:TrasladoDR", "TipoFactorDR", "Exento"},
          {"pago20:TrasladoDR", "BaseDR", "1000.00"},
          {"pago20:TrasladoP", "TipoFactorP", "Exento"},
          {"pago20:RetencionDR", "TasaOCuotaDR", "0.100000"},
          {"pago20:RetencionDR", "ImporteDR", "100.00"}},
         {"ImpuestoP=\"001\" ImporteP=\"100.00\"", "ImpuestoP=\"002\" ImporteP=\"106.67\""},
         {"TotalTrasladosBaseIVA16", "TotalRetencionesIEPS"}},
        {"pago20_paid_with_credit_note",
         PaidWithCreditNote,
         {{"pago20:Pago", "Monto", "580.00"},
          {"pago20:Pago", "FormaDePagoP", "17"},
          {"pago20:DoctoRelacionado", "EquivalenciaDR", "1"},
          {"pago20:DoctoRelacionado", "ImpSaldoInsoluto", "580.00"},
          {"pago20:TrasladoDR", "BaseDR", "500.00"},
          {"pago20:TrasladoDR", "ImporteDR", "80.00"},
          {"pago20:Totales", "TotalTrasladosBaseIVA16", "500.00"}},
         {},
         {}},
        {"pago20_zero_isr_withheld",
         ZeroIsrWithheld,
         {{"pago20:Totales", "TotalRetencionesISR", "0.00"}, {"pago20:RetencionDR", "ImporteDR", "0.00"}},
         {"ImpuestoP=\"001\" ImporteP=\"0.00\""},
         // The withheld ISR at 0 is no transfer at 0 %: no IVA 0 % totals.
         {"ImpuestoP=\"002\" ImporteP=", "TotalTrasladosBaseIVA0", "TotalTrasladosImpuestoIVA0", "TotalRetencionesIVA"}},
        {"pago20_ieps_only",
         IepsOnly,
         {{"pago20:Totales", "MontoTotalPagos", "1080.00"},
          {"pago20:TrasladoP", "ImpuestoP", "003"},
          {"pago20:TrasladoP", "ImporteP", "80.00"}},
         {},
         // Totals only for the kinds of tax the receipt has.
         {"TotalTrasladosBaseIVA16", "TotalTrasladosImpuestoIVA16", "TotalTrasladosBaseIVA0", "TotalRetenciones"}},
        {"pago20_two_payments_pue_left_out",
         TwoPaymentsWithPue,
         {{"pago20:Totales", "MontoTotalPagos", "1740.00"},
          {"pago20:Totales", "TotalTrasladosBaseIVA16", "1500.00"},
          {"pago20:Totales", "TotalTrasladosImpuestoIVA16", "240.00"}},
         {kPagos20UuidA, kPagos20UuidB},
         {kUuidC, kUuidD}},
        {"pago20_escaped_values",
         EscapedValuesAndConceptParts,
         {{"cfdi:Emisor", "Nombre", "KEMPER &amp; &lt;URGATE&gt; &quot;SA&quot; 'DE' CV"},
          {"cfdi:ACuentaTerceros", "RfcACuentaTerceros", "XAXX010101000"}},
         {"<cfdi:ComplementoConcepto><iedu:instEducativas",
          " http://www.sat.gob.mx/iedu http://www.sat.gob.mx/sitio_internet/cfd/iedu/iedu.xsd\""},
         {"<cfdi:ComplementoConcepto "}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case: the builders reuse ids such as document 101 and payment 500,
        // and rows left by an earlier case would mix with theirs.
        V40bHost host;
        auto d = NewPaymentReceipt(500);
        c.build(host, *d);
        const std::string xml = d->GetXMLPago20();
        SaveCase(c.name, xml);
        // A concept complement is validated by the schema the receipt itself declares for it.
        std::string schemas = Pagos20Schemas();
        // The location list alternates namespace and schema file. Looking for "/iedu/" with both
        // slashes picks the file, .../cfd/iedu/iedu.xsd, and passes over the namespace, which ends
        // in /iedu. Cases without that complement add nothing.
        const std::string locations = AttrOf(xml, "cfdi:Comprobante", "xsi:schemaLocation");
        for (const std::string& word : Split(locations, " "))
            if (word.find("/iedu/") != std::string::npos) schemas += "|" + word;
        EXPECT_TRUE(IsSchemaValid(xml, schemas));
        // On success the writer both returns the text and stores it in the document; the two must
        // not differ.
        EXPECT_EQ(d->XML, xml);
        for (const auto& e : c.expect) EXPECT_EQ(AttrOf(xml, e.element, e.attribute), e.value) << e.element << "@" << e.attribute;
        for (const auto& p : c.present) EXPECT_NE(xml.find(p), std::string::npos) << p;
        for (const auto& a : c.absent) EXPECT_EQ(xml.find(a), std::string::npos) << a;
        // Text that fails to parse is reported through a message box and not by an exception, so a
        // box here means the writer gave up.
        EXPECT_TRUE(host.UI().CallsOf("MsgBox").empty());
    }
}

// The schema defines the children of a concept as a sequence, so the third party has to come
// before the complement even though the builder sets the complement first.
TEST(V40bPagos20, ThirdPartyStandsWhereTheSchemaPutsIt) {
    V40bHost host;
    auto d = NewPaymentReceipt(500);
    EscapedValuesAndConceptParts(host, *d);
    const std::string xml = d->GetXMLPago20();
    const auto terceros = xml.find("<cfdi:ACuentaTerceros");
    const auto complemento = xml.find("<cfdi:ComplementoConcepto");
    // Both must be there: a missing one would compare as the largest position.
    ASSERT_NE(terceros, std::string::npos);
    ASSERT_NE(complemento, std::string::npos);
    EXPECT_LT(terceros, complemento);
}

TEST(V40bPagos20, SinglePaymentOfPueDocumentsOnlyWritesNothing) {
    V40bHost host;
    auto d = NewPaymentReceipt(500);
    host.AddPayment(500, kMxn, 1);
    auto p = AddPago(*d, 500, "MXN", 1);
    AddDocto(*p, 101, kPagos20UuidA, "MXN", 100, 100, "PUE");
    // A marker value: if the writer touched XML before finding that nothing is left to pay, the
    // marker would be gone.
    d->XML = "previous";
    EXPECT_EQ(d->GetXMLPago20(), "");
    EXPECT_EQ(d->XML, "previous");
    // The PUE document is taken out of the payment's collection itself, not just skipped while
    // writing. Callers that read the collection after GetXMLPago20 see it without that document.
    EXPECT_EQ(p->DoctoRelacionados()->Count(), 0);
}

TEST(V40bPagos20, MultiPaymentReceiptKeepsThePlaceholders) {
    V40bHost host;
    auto d = NewPaymentReceipt(500);
    MxnIva16(host, *d);
    // Switches the totals from numbers to #name# marks to be filled in later. The rest of the
    // receipt is written as usual.
    d->IsTimbradoNPagos = true;
    const std::string xml = d->GetXMLPago20();
    // Every total the complement defines is left open (the merge drops those
    // that sum to nothing), and none it does not define.
    for (const char* placeholder :
         {"#MontoTotalPagos#", "#TotalRetencionesISR#", "#TotalRetencionesIVA#", "#TotalRetencionesIEPS#",
          "#TotalTrasladosBaseIVA16#", "#TotalTrasladosImpuestoIVA16#", "#TotalTrasladosBaseIVA8#",
          "#TotalTrasladosImpuestoIVA8#", "#TotalTrasladosBaseIVA0#", "#TotalTrasladosImpuestoIVA0#",
          "#TotalTrasladosBaseIVAExento#"})
        EXPECT_NE(xml.find(placeholder), std::string::npos) << placeholder;
    // This name is also looked for in the IVA case of the table; the complement has no such total,
    // so neither mode may write it.
    EXPECT_EQ(xml.find("TotalTrasladosIEPS"), std::string::npos) << xml;
    // The totals are still summed into the document for the merging loader.
    EXPECT_DOUBLE_EQ(d->MontoTotalPagos, 1160);
    // Base and tax of the single 16 % row, 1000 and 160. They must be summed even though the XML
    // shows marks in their place.
    EXPECT_DOUBLE_EQ(d->TotalTrasladosBaseIVAP, 1000);
    EXPECT_DOUBLE_EQ(d->TotalTrasladosImporteIVAP, 160);

    // With the placeholders filled as the merging loader does, the text is valid.
    std::string merged = xml;
    // A mark is found by its opening quote and hash. Each pass replaces one, so the search can
    // restart from the beginning and stops when none remains.
    for (auto p = merged.find("\"#"); p != std::string::npos; p = merged.find("\"#")) {
        const auto end = merged.find("#\"", p + 2);
        // Replaces from the first hash to the last and keeps both quotes. For "#X#" with the
        // opening quote at 0, `end` is 3, so three characters from position 1 go and "0.00"
        // remains.
        merged.replace(p + 1, end - p, "0.00");
    }
    SaveCase("pago20_multi_payment_filled", merged);
    EXPECT_TRUE(IsSchemaValid(merged, Pagos20Schemas()));
}

TEST(V40bPagos20, ReceiptTotalsAreThePaymentsTwelveTotals) {
    // The receipt's totals are the twelve payment totals the receipt shows
    // or the merging loader reads; the withheld bases and the IEPS by quota
    // are not receipt totals and keep their values.
    V40bHost host;
    auto d = NewPaymentReceipt(503);
    ExemptAndWithheld(host, *d);
    // Set beforehand to tell "left alone" from "summed". The ISR row has a withheld base of 1000,
    // so a sum would give 1007 and a reset would give 0 or 1000; 7 means it was not touched.
    d->TotalRetencionesBaseISRP = 7;
    // The case has no 0 % transfer, so nothing is added and the 3 has to survive. A document
    // written twice would therefore go on adding to its earlier totals.
    d->TotalTrasladosBaseIVA0P = 3;
    const std::string xml = d->GetXMLPago20();
    // Stops here if nothing was written, since the totals below would then say nothing about the
    // summing.
    ASSERT_FALSE(xml.empty());
    EXPECT_DOUBLE_EQ(d->TotalRetencionesImporteISRP, 100);
    EXPECT_DOUBLE_EQ(d->TotalRetencionesImporteIVAP, 106.67);
    EXPECT_DOUBLE_EQ(d->TotalTrasladosBasePExento, 1000);
    // Added to, never reset.
    EXPECT_DOUBLE_EQ(d->TotalTrasladosBaseIVA0P, 3);
    EXPECT_DOUBLE_EQ(d->TotalRetencionesBaseISRP, 7);
    // Stays 0 although the withheld IVA row has a base of 1000: for withholdings the amount is
    // summed, not the base.
    EXPECT_DOUBLE_EQ(d->TotalRetencionesBaseIVAP, 0);
    EXPECT_DOUBLE_EQ(d->TotalRetencionesBaseIEPSP, 0);
    EXPECT_DOUBLE_EQ(d->TotalTrasladosBaseCuotaIEPSP, 0);
    EXPECT_DOUBLE_EQ(d->TotalTrasladosImporteCuotaIEPSP, 0);
}

TEST(V40bPagos20, TransfersGroupOnlyAroundATransfer) {
    // The payment's tax detail has a transferred base but no transfer group
    // of IVA or IEPS: neither an empty TrasladosDR nor an empty ImpuestosDR
    // is written.
    V40bHost host;
    auto d = NewPaymentReceipt(500);
    host.AddPayment(500, kMxn, 1);
    host.AddDocument(101, kMxn, 1, kPagos20UuidA, "02", 1000);
    host.AddApplication(101, 500, 1000, 1000, 1);
    // ISR, key 001, marked as transferred. It gives a base of 1000 without belonging to the IVA or
    // IEPS groups, which is how an empty group could arise.
    host.AddTaxRow(500, 101, kPagos20UuidA, 1, {"001", "Tasa", 0.10, 1000, 100, false, 1000, "ISR"});
    auto p = AddPago(*d, 500, "MXN", 1);
    AddDocto(*p, 101, kPagos20UuidA, "MXN", 1000, 1000);
    const std::string xml = d->GetXMLPago20();
    SaveCase("pago20_no_empty_transfer_group", xml);
    // Searching for the bare name catches an opening tag as well as an empty self-closed element.
    EXPECT_EQ(xml.find("TrasladosDR"), std::string::npos);
    EXPECT_EQ(xml.find("ImpuestosDR"), std::string::npos);
    EXPECT_TRUE(IsSchemaValid(xml, Pagos20Schemas()));
}

TEST(V40bPagos20, EquivalenceRaiseHasABoundAndReportsReachingIt) {
    // A USD document whose recorded paid amount is far below its applied
    // amount: no equivalence within reach makes them agree.
    V40bHost host;
    auto d = NewPaymentReceipt(501);
    host.AddPayment(501, kMxn, 1);
    host.AddDocument(102, kUsd, 20, kPagos20UuidB, "02", 116);
    // 116 dollars against 1 peso. At 0.05 the applied amount is worth 2320, and it would take an
    // equivalence of 116 to bring it down to 1.
    host.AddApplication(102, 501, 116, 1, 20);
    auto p = AddPago(*d, 501, "MXN", 1);
    auto dr = AddDocto(*p, 102, kPagos20UuidB, "USD", 116, 116);
    dr->TipoCambioDR = 0.05;
    try {
        d->GetXMLPago20();
        FAIL() << "no error";
    } catch (const ComError& e) {
        // The error has to name both the attribute and the document's UUID, so that a user with
        // several documents in a receipt can find the one whose amounts disagree.
        EXPECT_NE(e.Description().find("EquivalenciaDR"), std::string::npos) << e.Description();
        EXPECT_NE(e.Description().find(kPagos20UuidB), std::string::npos);
    }
}

TEST(V40bPagos20, EquivalenceIsRaisedUntilTheAppliedAmountFits) {
    // Applied 116 USD at 20 would be 2320 MXN; the bank paid 2319.99, so the
    // equivalence is raised a little above 1/20.
    V40bHost host;
    auto d = NewPaymentReceipt(501);
    host.AddPayment(501, kMxn, 1);
    host.AddDocument(102, kUsd, 20, kPagos20UuidB, "02", 116);
    // One cent short: 116 / 0.05 = 2320 is more than the 2319.99 recorded as paid. Dividing by a
    // larger equivalence lowers the result, hence raising it.
    host.AddApplication(102, 501, 116, 2319.99, 20);
    auto p = AddPago(*d, 501, "MXN", 1);
    auto dr = AddDocto(*p, 102, kPagos20UuidB, "USD", 116, 116);
    dr->TipoCambioDR = 0.05;
    const std::string xml = d->GetXMLPago20();
    // The raised value is stored back in the related document, so the object and the XML agree
    // after the call.
    EXPECT_GT(dr->EquivalenciaDR, 0.05);
    EXPECT_LE(116 / dr->EquivalenciaDR, 2319.99);
    // 116 / 2319.99 is about 0.05000021552. With ten decimals, 0.0500002155 still gives slightly
    // more than 2319.99, so the next step, 0.0500002156, is the first that fits.
    EXPECT_EQ(AttrOf(xml, "pago20:DoctoRelacionado", "EquivalenciaDR"), "0.0500002156");
    EXPECT_TRUE(IsSchemaValid(xml, Pagos20Schemas()));
}

TEST(V40bPagos20, ReceiverAndAmountEdgeCases) {
    V40bHost host;
    auto d = NewPaymentReceipt(500);
    MxnIva16(host, *d);
    // The generic RFC for foreign receivers. With it the recorded postal code 99999 is not
    // written; the test expects 86000 instead.
    d->Receptor_RFC = "XEXX010101000";
    d->Receptor_Nombre = "FOREIGN CUSTOMER";
    d->Receptor_ResidenciaFiscal = "USA";
    d->Receptor_NumRegIdTrib = "123456789";
    d->RegimenFiscalReceptor = "616";
    d->DomicilioFiscalReceptor = "99999";
    // Given in lower case to show that the writer puts the RFC in capitals.
    d->Emisor_RFC = "eku9003173c9";
    auto dr = d->Pagos()->Item(Variant(int32_t{1}))->DoctoRelacionados()->Item(Variant(int32_t{1}));
    // Changed after AddDocto ran, so the balance has to be worked out from the current values:
    // 1500 - 1160 = 340.
    dr->ImpSaldoAnt = 1500;
    dr->ImpPagado = 1160;
    const std::string xml = d->GetXMLPago20();
    SaveCase("pago20_foreign_receiver", xml);
    EXPECT_TRUE(IsSchemaValid(xml, Pagos20Schemas()));
    EXPECT_EQ(AttrOf(xml, "cfdi:Receptor", "DomicilioFiscalReceptor"), "86000");
    EXPECT_EQ(AttrOf(xml, "cfdi:Emisor", "Rfc"), "EKU9003173C9");
    EXPECT_EQ(AttrOf(xml, "pago20:DoctoRelacionado", "ImpSaldoInsoluto"), "340.00");
    // The voucher's own subtotal is a bare 0 without decimals, unlike the payment amounts, which
    // are in the complement.
    EXPECT_EQ(AttrOf(xml, "cfdi:Comprobante", "SubTotal"), "0");
    EXPECT_EQ(xml.find("Descuento="), std::string::npos);
    // The equals sign matters: TipoCambioP belongs to the payment and must not count as the
    // voucher's TipoCambio.
    EXPECT_EQ(xml.find(" TipoCambio="), std::string::npos);
}

TEST(V40bPagos20, ObjetoImpDRFollowsThePaidDocumentsItems) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, double>> items;  // ObjetoImpuesto, Total
        // -1 and 0 are different cases: -1 adds no tax row, while 0 adds a row at rate zero. The
        // last two cases differ in their result because of it.
        std::vector<double> ratesOfTaxedItems;              // TaxPerc per item (same order), -1 for none
        std::string expected;
    };
    // A single key is copied as it is. With mixed keys, a 16 % item gives 02 although the 01 item
    // has the larger total (500 against 100); rows at rate zero alone give 01, a key neither item
    // has; without tax rows the expected key is 05, that of the 500 item.
    const std::vector<Case> cases = {
        {"one item", {{"03", 100}}, {-1}, "03"},
        {"two keys, a taxed item", {{"01", 500}, {"02", 100}}, {-1, 0.16}, "02"},
        {"two keys, zero-rate items only", {{"02", 500}, {"04", 100}}, {0, 0}, "01"},
        {"two keys, no tax detail", {{"04", 100}, {"05", 500}}, {-1, -1}, "05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        V40bHost host;
        host.AddPayment(500, kMxn, 1);
        // The document is inserted by hand, so that the items added in the loop below, with their
        // differing keys, are the ones the case lists.
        host.Run("INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DateDocument) "
                 "VALUES (101,1,2,'2025-02-01 10:00:00');"
                 "INSERT INTO docDocumentCFD (DocumentID, CFDIFolioFiscal) VALUES (101,'" +
                 std::string(kPagos20UuidA) + "');");
        for (size_t i = 0; i < c.items.size(); ++i) {
            // Item ids run from 900 in the order of the case, and the same id links the item to
            // its tax row.
            const std::string id = std::to_string(900 + i);
            host.Run("INSERT INTO docDocumentItem (DocumentItemID, DocumentID, ObjetoImpuesto, Total) VALUES (" + id +
                     ",101,'" + c.items[i].first + "'," + V40bHost::Num(c.items[i].second) + ");");
            if (c.ratesOfTaxedItems[i] >= 0)
                host.Run("INSERT INTO vwOrvanDocumentTaxDetail VALUES (" + id + ",'IVA'," +
                         V40bHost::Num(c.ratesOfTaxedItems[i]) + ");");
        }
        // The amount is 100 in each case whatever the items add up to; the key depends on the
        // items and their taxes, not on what was paid.
        host.AddApplication(101, 500, 100, 100, 1);
        auto d = NewPaymentReceipt(500);
        AddDocto(*AddPago(*d, 500, "MXN", 1), 101, kPagos20UuidA, "MXN", 100, 100);
        const std::string xml = d->GetXMLPago20();
        EXPECT_EQ(AttrOf(xml, "pago20:DoctoRelacionado", "ObjetoImpDR"), c.expected);
    }
}

TEST(V40bPagos20, TextThatDoesNotParseIsReported) {
    V40bHost host;
    auto d = NewPaymentReceipt(500);
    MxnIva16(host, *d);
    // An unclosed tag. The complement goes into the text as markup, so it makes the whole receipt
    // impossible to parse.
    d->DocumentItems()->Item(Variant(int32_t{1}))->Concepto_ComplementoConcepto = "<roto";
    d->XML = "previous";
    EXPECT_EQ(d->GetXMLPago20(), "");
    // Here the earlier XML is cleared, unlike the receipt with nothing to pay, which keeps it.
    // Both return an empty string, so a caller can tell them apart by this field or by the
    // message.
    EXPECT_EQ(d->XML, "");
    auto calls = host.UI().CallsOf("MsgBox");
    // Must hold before the first call is read below; an empty list has no element 0.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "No se pudo cargar el XML modelo para generar el CFDI");
    EXPECT_EQ(calls[0].title, "CFDI");
}

TEST(V40bPagos20, TextsGoIntoTheQueriesQuoted) {
    // A related document's id with a quote in it reaches the host's queries
    // as a quoted literal, not as SQL.
    V40bHost host;
    auto d = NewPaymentReceipt(500);
    MxnIva16(host, *d);
    auto dr = d->Pagos()->Item(Variant(int32_t{1}))->DoctoRelacionados()->Item(Variant(int32_t{1}));
    // Taken as SQL, the condition would hold for the rows present and bring back a key such as 02.
    // As a literal it matches no document.
    dr->IdDocumento = "x' OR '1'='1";
    std::string xml;
    EXPECT_NO_THROW(xml = d->GetXMLPago20());
    // Empty because no document has that id. The receipt is still written, with the id unchanged
    // in IdDocumento, so a failed lookup of the key does not stop the writer.
    EXPECT_EQ(AttrOf(xml, "pago20:DoctoRelacionado", "ObjetoImpDR"), "");
    EXPECT_EQ(AttrOf(xml, "pago20:DoctoRelacionado", "IdDocumento"), "x' OR '1'='1");
}

TEST(V40bPagos20, ReceiptFromTheHostsOwnTaxViews) {
    // The reference schema's tax views with the additions the writer needs:
    // an invoice of two lines (IVA 16 % and IVA 0 %) paid in two instalments,
    // the second one written here.
    V40bHost host(true);
    // The invoice totals 1000 + 160 + 500 = 1660, and the payment of 830 is exactly half. Here the
    // tax detail holds the whole invoice's taxes, not the paid share as the AddTaxRow cases do,
    // and the rate is kept as 16 and not 0.16.
    host.Run(R"SQL(
INSERT INTO engTax (TaxID, TaxName, TipoImpuestoSAT) VALUES (2, 'IVA', '002');
INSERT INTO engTaxItem (TaxItemID, TaxID, TaxItemName, TipoFactor, TaxPerc) VALUES (10, 2, 'IVA 16%', 'Tasa', 16),
    (11, 2, 'IVA 0%', 'Tasa', 0);
INSERT INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, DateDocument, CurrencyID, Rate, Total)
    VALUES (101, 1, 2, '2025-02-01 10:00:00', 3, 1, 1660);
INSERT INTO docDocumentItem (DocumentItemID, DocumentID, ObjetoImpuesto, Total) VALUES (900, 101, '02', 1000),
    (901, 101, '02', 500);
INSERT INTO docDocumentTaxDetail (DocumentID, DocumentItemID, TaxItemID, Amount, TaxBase, Retention)
    VALUES (101, 900, 10, 160, 1000, 0), (101, 901, 11, 0, 500, 0);
INSERT INTO docDocumentCFD (DocumentID, CFDIFolioFiscal) VALUES (101, '11111111-AAAA-4AAA-8AAA-000000000001');
INSERT INTO docFinancialOperation (FinancialOperationID, OwnedBusinessEntityID, DateOperation, CurrencyID, Rate, Amount)
    VALUES (500, 1, '2025-02-19 10:00:00', 3, 1, 830);
INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount, AmountPaidCurrency, Rate)
    VALUES (500, 101, 830, 830, 1);
)SQL");
    auto d = NewPaymentReceipt(500);
    auto dr = AddDocto(*AddPago(*d, 500, "MXN", 1), 101, kPagos20UuidA, "MXN", 830, 830);
    // The previous balance passed above is 830, not 1660, because the first instalment has already
    // taken the other half.
    dr->NumParcialidad = 2;
    const std::string xml = d->GetXMLPago20();
    SaveCase("pago20_host_tax_views", xml);
    EXPECT_TRUE(IsSchemaValid(xml, Pagos20Schemas()));
    EXPECT_EQ(AttrOf(xml, "pago20:Totales", "MontoTotalPagos"), "830.00");
    // Half of each line: 1000 / 2 = 500 with tax 80, and 500 / 2 = 250 with tax 0. Together 500 +
    // 80 + 250 = 830, the amount paid.
    EXPECT_EQ(AttrOf(xml, "pago20:Totales", "TotalTrasladosBaseIVA16"), "500.00");
    EXPECT_EQ(AttrOf(xml, "pago20:Totales", "TotalTrasladosImpuestoIVA16"), "80.00");
    EXPECT_EQ(AttrOf(xml, "pago20:Totales", "TotalTrasladosBaseIVA0"), "250.00");
    // A real 0 % transfer does get its totals, even with a tax of zero. In the zero ISR case the
    // same total must be missing, because there the zero belongs to a withholding.
    EXPECT_EQ(AttrOf(xml, "pago20:Totales", "TotalTrasladosImpuestoIVA0"), "0.00");
    EXPECT_EQ(CountOf(xml, "<pago20:TrasladoDR "), 2u);
    EXPECT_EQ(AttrOf(xml, "pago20:DoctoRelacionado", "ObjetoImpDR"), "02");
    EXPECT_EQ(AttrOf(xml, "pago20:DoctoRelacionado", "EquivalenciaDR"), "1");
}

TEST(V40bPagos20, CurrencyWithoutCatalogueRowIsAnError) {
    // A payment whose currency has no row in the currency catalogue: the
    // amounts are not written with a guessed number of decimals.
    V40bHost host;
    auto d = NewPaymentReceipt(500);
    MxnIva16(host, *d);
    // Runs after the builder, so everything but the catalogue row is in place and the error can
    // come from nothing else in the case.
    host.Run("DELETE FROM vwcboAnexo20v33_Moneda WHERE Clave = 'MXN';");
    d->XML = "previous";
    try {
        d->GetXMLPago20();
        FAIL() << "no error";
    } catch (const ComError& e) {
        // The number of decimals is read from the missing row, and its absence surfaces as the
        // invalid use of Null error, not as a default of two decimals.
        EXPECT_EQ(e.Number(), vberr::InvalidUseOfNull);
    }
    // The error is raised before the document's XML is replaced, so a failed call leaves the
    // earlier text in place.
    EXPECT_EQ(d->XML, "previous");
}

} // namespace
} // namespace fiscora::test
