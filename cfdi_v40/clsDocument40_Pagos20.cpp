// The CFDI 4.0 payment receipt with the Pagos 2.0 complement (`GetXMLPago20`):
// the frame of the text, one `pago20:Pago` per payment with its related
// documents, the tax nodes of the related documents and of the payments, and
// the receipt totals.
//
// Amounts and rates come from the host's payment data (docFinancialOperation,
// docDocumentPayment, docDocument, docDocumentItem, docDocumentCFD and the
// views vwOrvanFinancialOperationTaxDetail and vwOrvanDocumentTaxDetail)
// through the host engine. Nothing here traps errors: a failing lookup ends
// the writer and reaches the caller.
//
// The element order, the nesting and the placeholders of `pago20:Totales`
// ("#MontoTotalPagos#", ...) are read by the multi-payment loader, which
// merges several receipts into one.
#include "cfdi_v40/clsDocument40.h"
#include "core/common/AmountFormat.h"
#include "core/common/modMain.h"
#include "core/write/PaymentReceiptText.h"
#include "core/write/WriterChecks.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsPagos20.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"

#include <array>
#include <string>
#include <vector>

namespace fiscora {

namespace {

// Builds the payment receipt as one growing string, loads it into a DOM and leaves the result in
// the document's XML. Write sets the order: the frame, a totals node made of placeholders, the
// payments, then the sums that fill the placeholders. Each related document settles its
// equivalence, adds to the amounts of the payment and the receipt, and hands its tax lines to the
// payment, whose own tax node and totals come from them. The receipt totals are kept in the
// document and add to whatever it already holds.
constexpr const char* kCfdi40Namespace = "http://www.sat.gob.mx/cfd/4";
constexpr const char* kCfdi40Schema = "http://www.sat.gob.mx/sitio_internet/cfd/4/cfdv40.xsd";
constexpr const char* kPagos20Namespace = "http://www.sat.gob.mx/Pagos20";
constexpr const char* kPagos20Schema = "http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos20.xsd";
constexpr const char* kPagos20XsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// The view of the payments' tax detail.
constexpr const char* kTaxView = "vwOrvanFinancialOperationTaxDetail";

// How far the equivalence of a related document may be raised, in steps of
// 0.0000000001, to make the applied amount fit the paid amount: 0.001 in all.
// A rounding difference needs far less; reaching the bound means the amounts
// of the payment do not agree and is reported as an error.
constexpr long kMaxEquivalenceSteps = 10000000;
constexpr double kEquivalenceStep = 0.0000000001;

// A value put between the double quotes of an attribute written directly.
std::string Esc(std::string text) {
    // The text was taken by value, so the escaping in place does not touch the caller's string.
    XmlEscape(text);
    return text;
}

void ReplaceAll(std::string& s, const std::string& what, const std::string& with) {
    // An empty search text would be found at every position and the loop would never end.
    if (what.empty()) return;
    std::size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) {
        s.replace(pos, what.size(), with);
        // The search goes on after the inserted text, so a replacement that contains the searched
        // text is not replaced again.
        pos += with.size();
    }
}

} // namespace

// The writer of one run of GetXMLPago20 on one document.
class Pagos20Writer {
public:
    explicit Pagos20Writer(clsDocument40& d)
        : d_(d), eng_(PaymentReceiptText::Engine()), dl_(eng_->DataLayer()) {}

    std::string Write();

private:
    // ---- helpers ----
    std::string Attr(const std::string& name, const Variant& value, bool emit = true) const {
        return PaymentReceiptText::Attr(d_, name, value, emit);
    }
    std::string Id(const Variant& v) const { return PaymentReceiptText::IdText(v); }
    std::string Id(int32_t v) const { return std::to_string(v); }
    // Sets the document's `Moneda` to the currency's symbol and returns its decimals.
    int16_t CurrencyDecimals(const Variant& currencyId);
    double Sum(const std::string& sql) { return eng_->GetValue(dl_->ExecuteScalar(sql)); }
    double Round(double v, int decimals) { return eng_->GetValue(Variant(v), Variant(static_cast<int16_t>(decimals))); }
    // Chooses the SQL dialect in the queries that branch on it: engine 1 gets tests such as
    // "Retention" and "Not Retention", the others compare the column with 1 or 0.
    bool Jet() const { return dl_->DBEngine() == 1; }

    // ---- receipt totals (pago20:Totales) ----
    void WriteTotales();
    void AddReceiptTotals();
    void KeepTheTotalsOfTheReceiptsTaxes();
    void ReplaceTotalPlaceholders();

    // ---- one payment ----
    void WritePago(clsPago20& pago);
    void WriteImpuestosP(clsDoctoRelacionados& docs, int16_t paymentDecimals);

    // ---- one related document ----
    void WriteDoctoRelacionado(clsPago20& pago, clsDoctoRelacionado& dr, double& paymentAmount);
    std::string ObjetoImpDR(const clsDoctoRelacionado& dr);
    void WriteImpuestosDR(clsPago20& pago, clsDoctoRelacionado& dr, const std::string& objetoImp, int16_t docDecimals);
    void WriteTaxLines(clsPago20& pago, clsDoctoRelacionado& dr, RecordsetRef& rs, bool retention, int16_t docDecimals);

    // Held by reference, so the document must outlive the writer. The run changes it: currency,
    // namespaces, related documents, tax lines and totals.
    clsDocument40& d_;
    // Must stay declared before dl_, because members are initialised in the order of declaration
    // and the data layer is obtained from the engine.
    HostEngineRef eng_;
    DataLayerRef dl_;
    // The receipt's text so far. WriteImpuestosDR empties it for a while to collect the tax groups
    // apart and then puts it back, so positions in the text are not valid during that step.
    std::string s_;
    // Decimals of the currency of the receipt's own operation. WriteTotales sets it before the
    // first payment is written, since WriteDoctoRelacionado rounds with it for two foreign
    // currencies and ReplaceTotalPlaceholders formats with it.
    int16_t receiptDecimals_ = 0;
    // Where `pago20:Totales` stands in the text (nothing before it changes
    // while the payments are written).
    std::size_t totalesAt_ = 0;
    std::size_t totalesLength_ = 0;
};

int16_t Pagos20Writer::CurrencyDecimals(const Variant& currencyId) {
    // The symbol found here is also the key of the next lookup, so the two steps cannot be
    // swapped. Each call overwrites Moneda, which ends the run with the currency looked up last.
    // The first call comes from WriteTotales, when the root element is already in the text, so
    // that element is not affected.
    d_.Moneda = Str(dl_->DLookup("IntlSymbol", "engRefCurrency", "CurrencyID=" + Id(currencyId)));
    // A currency without a catalogue row has no decimals to write with: the
    // lookup gives Null and the conversion fails (94) instead of writing
    // the amounts with none.
    return CInt(eng_->DLookup("Decimales", "vwcboAnexo20v33_Moneda", "Clave=" + SqlQuote(d_.Moneda)));
}

std::string Pagos20Writer::Write() {
    const PaymentReceiptText::Layout layout{"4.0", true};

    // This is an assignment, not an addition: namespaces that other complements registered in the
    // document are dropped for the receipt.
    d_.xmlns = std::string("xmlns:pago20=\"") + kPagos20Namespace + "\"";
    s_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    s_ += "<cfdi:Comprobante";
    s_ += PaymentReceiptText::SchemaLocation(d_, std::string(kCfdi40Namespace) + " " + kCfdi40Schema + " " +
                                                     kPagos20Namespace + " " + kPagos20Schema);
    s_ += std::string(" xmlns:cfdi=\"") + kCfdi40Namespace + "\"";
    s_ += std::string(" xmlns:xsi=\"") + kPagos20XsiNamespace + "\" ";
    s_ += d_.xmlns;
    s_ += PaymentReceiptText::RootAttributes(d_, layout);
    s_ += ">";
    s_ += PaymentReceiptText::RelatedCfdi(d_);
    s_ += PaymentReceiptText::Emisor(d_);
    s_ += PaymentReceiptText::Receptor(d_, layout);
    s_ += PaymentReceiptText::Conceptos(d_, layout);

    // Documents paid in one payment (PUE) are not part of a payment receipt.
    auto pagos = d_.Pagos();
    for (int32_t i = 1; i <= pagos->Count(); ++i) {
        auto docs = pagos->Item(Variant(i))->DoctoRelacionados();
        // The loop runs backwards because a removal shifts the items after it. With three
        // documents and "PUE" on the second, removing it moves the third to position 2, which has
        // already been examined. The removal is made in the document's own collection and lasts
        // after the run.
        for (int32_t j = docs->Count(); j >= 1; --j)
            if (docs->Item(Variant(j))->MetodoDePagoDR == "PUE") docs->Remove(Variant(j));
    }
    // A single payment left without related documents gives an empty string, and the document's
    // XML stays as it was.
    if (pagos->Count() == 1 && pagos->Item(Variant(int32_t{1}))->DoctoRelacionados()->Count() == 0) return {};

    s_ += "<cfdi:Complemento>";
    s_ += "<pago20:Pagos Version=\"2.0\">";
    // The totals node stands before the payments in the text, but its figures are known only after
    // them. It is therefore written with placeholders and completed further down.
    WriteTotales();
    for (int32_t i = 1; i <= pagos->Count(); ++i) WritePago(*pagos->Item(Variant(i)));
    // Must follow the payments, since each WritePago ends by computing the totals that are added
    // up here.
    AddReceiptTotals();
    // A receipt meant for the merge keeps its placeholders, while the sums wait in the document's
    // members. Otherwise the node is first rebuilt and then filled. The order matters: the rebuilt
    // node contains placeholders again, so filling first would lose the figures.
    if (!d_.IsTimbradoNPagos) {
        KeepTheTotalsOfTheReceiptsTaxes();
        ReplaceTotalPlaceholders();
    }
    s_ += "</pago20:Pagos>";
    s_ += "</cfdi:Complemento>";
    s_ += "</cfdi:Comprobante>";

    auto dom = XmlDocument::Create();
    if (!dom->loadXML(s_)) {
        // This check comes before the general message, so that text it refuses is reported by the
        // check itself.
        RequireWritableXmlText(s_);
        MsgBox("No se pudo cargar el XML modelo para generar el CFDI", vbInformation, "CFDI");
    }
    // Both the stored and the returned text are the DOM's serialisation, not the string as it was
    // put together.
    d_.XML = dom->xml();
    return d_.XML;
}

// ---- pago20:Totales -----------------------------------------------------------

void Pagos20Writer::WriteTotales() {
    const std::string id = Id(d_.FinancialOperationID);
    receiptDecimals_ =
        CurrencyDecimals(eng_->Dlookupvalue("CurrencyID", "docFinancialOperation", "FinancialOperationID=" + id));

    const std::string from = std::string(" from ") + kTaxView + " where FinancialOperationID=" + id;
    const double iepsTrasladado = Sum("select Sum(IEPS_T)" + from);
    const double baseIva16 = Sum("select Sum(BASE_IVA16)" + from);
    const double importeIva16 = Sum("select Sum(IMPUESTO_IVA16)" + from);
    const double baseIva8 = Sum("select Sum(BASE_IVA8)" + from);
    const double importeIva8 = Sum("select Sum(IMPUESTO_IVA8)" + from);
    // A zero rate and an exemption both have a tax amount of 0, so the amount alone cannot tell
    // them apart; the tax name 'IVA Exento' does.
    const double baseIva0 = Sum("select Sum(TaxBaseMXN)" + from + " AND Amount=0 AND TaxName<>'IVA Exento' ");
    const double baseExento = Sum("select Sum(TaxBaseMXN)" + from + " AND TaxName='IVA Exento' AND TaxTypeName='IVA'");

    std::string sql = "SELECT count(*) AS TieneRetenciones, TipoImpuestoSAT ";
    sql += std::string("FROM ") + kTaxView + " ";
    sql += std::string("WHERE (((") + kTaxView + ".[FinancialOperationID])=" + id;
    sql += Jet() ? std::string(") AND ((") + kTaxView + ".[Retention])=True) AND ((" + kTaxView + ".[RegionalTaxID])=0))"
                 : std::string(") AND ((") + kTaxView + ".[Retention])=1) AND ((" + kTaxView + ".[RegionalTaxID])=0))";
    sql += "GROUP BY TipoImpuestoSAT ";
    int16_t retentionCount = 0;
    std::vector<std::string> retentionCodes;
    RecordsetRef rs = dl_->GetRecordset(sql);
    while (rs && !rs->Eof()) {
        // Each pass overwrites the count, so it ends as that of the last group. That is enough for
        // the test below, because a group has at least one row: above 0 means that some retention
        // exists. Which taxes are withheld is told by the collected codes.
        retentionCount = CInt(rs->Value("TieneRetenciones"));
        retentionCodes.push_back(Str(rs->Value("TipoImpuestoSAT")));
        rs->MoveNext();
    }
    dl_->Dispose(rs);

    const bool n = d_.IsTimbradoNPagos;
    const bool hasRet = retentionCount > 0;
    // With transferred IEPS and no base at 16 % or 8 %, the IVA 16 pair is put in although its own
    // sums are 0.
    const bool iepsOnly = iepsTrasladado > 0 && baseIva16 == 0 && baseIva8 == 0;
    struct Piece {
        const char* name;
        bool when;
    };
    // Only the totals the complement defines: it has none for IEPS
    // transferred. A receipt left open for the merge carries every total
    // (the merge drops those its payments sum to nothing), so a total one of
    // the further payments needs is never missing from the first.
    const std::array<Piece, 11> pieces{{
        {"MontoTotalPagos", true},
        {"TotalRetencionesISR", n || (hasRet && CollectionExistKey(retentionCodes, "001"))},
        {"TotalRetencionesIVA", n || (hasRet && CollectionExistKey(retentionCodes, "002"))},
        {"TotalRetencionesIEPS", n || (hasRet && CollectionExistKey(retentionCodes, "003"))},
        {"TotalTrasladosBaseIVA16", n || baseIva16 > 0 || iepsOnly},
        {"TotalTrasladosImpuestoIVA16", n || importeIva16 > 0 || iepsOnly},
        {"TotalTrasladosBaseIVA8", n || baseIva8 > 0},
        {"TotalTrasladosImpuestoIVA8", n || importeIva8 > 0},
        {"TotalTrasladosBaseIVA0", n || baseIva0 > 0},
        {"TotalTrasladosImpuestoIVA0", n || baseIva0 > 0},
        {"TotalTrasladosBaseIVAExento", n || baseExento > 0},
    }};
    // The start and length are kept so that KeepTheTotalsOfTheReceiptsTaxes can exchange the whole
    // node later. The new node may be shorter or longer, which only moves the text after it.
    totalesAt_ = s_.size();
    s_ += "<pago20:Totales";
    for (const auto& p : pieces)
        if (p.when) s_ += std::string(" ") + p.name + "=\"#" + p.name + "#\"";
    // Every name doubles as its placeholder, as in TotalRetencionesISR="#TotalRetencionesISR#".
    // The same spelling must be used in ReplaceTotalPlaceholders, or the mark would stay in the
    // receipt.
    s_ += " />";
    totalesLength_ = s_.size() - totalesAt_;
}

// The receipt's totals are those of the taxes its payments show: a total is
// written only when some payment has a tax of its kind, and always then (a
// total without its tax, or a tax without its total, is refused by the
// authority's validation). The kinds are told as the payments' totals are
// computed: a withheld ISR or IVA line gives its RetencionP, IEPS only with
// an amount; a transferred IVA goes by its rate (0, 8 % or any other rate
// as 16 %) or is exempt.
void Pagos20Writer::KeepTheTotalsOfTheReceiptsTaxes() {
    bool isr = false, iva = false, ieps = false, iva16 = false, iva8 = false, iva0 = false, exento = false;
    auto pagos = d_.Pagos();
    for (int32_t i = 1; i <= pagos->Count(); ++i) {
        auto docs = pagos->Item(Variant(i))->DoctoRelacionados();
        // Withheld IEPS is summed per payment, as WriteImpuestosP does, so the total appears
        // exactly when one of the payments shows that node. For ISR and IVA a single line is
        // enough, even with an amount of 0.
        double iepsWithheld = 0;
        for (const auto& t : *docs->ImpuestosRetenidosP()) {
            if (t->Impuesto == "001") isr = true;
            else if (t->Impuesto == "002") iva = true;
            else if (t->Impuesto == "003") iepsWithheld += t->Importe;
        }
        if (iepsWithheld > 0) ieps = true;
        for (const auto& t : *docs->ImpuestosTrasladadosP()) {
            if (t->Impuesto != "002") continue;
            // Exemption is tested before the rate, because WriteTaxLines gives an exempt line no
            // rate to convert.
            if (t->TipoFactor == "Exento") {
                exento = true;
                continue;
            }
            // The rate is kept as text and converted here: 0 marks the IVA 0 totals, 0.08 the IVA
            // 8 totals, and 0.16 falls to the last branch. One payment with lines at 0.16 and 0
            // therefore yields both pairs of totals.
            const double rate = CDbl(Variant(t->TasaOCuota));
            if (rate <= 0.0) iva0 = true;
            else if (rate == 0.08) iva8 = true;
            else iva16 = true;
        }
    }
    struct Piece {
        const char* name;
        bool when;
    };
    const std::array<Piece, 11> pieces{{
        {"MontoTotalPagos", true},
        {"TotalRetencionesISR", isr},
        {"TotalRetencionesIVA", iva},
        {"TotalRetencionesIEPS", ieps},
        {"TotalTrasladosBaseIVA16", iva16},
        {"TotalTrasladosImpuestoIVA16", iva16},
        {"TotalTrasladosBaseIVA8", iva8},
        {"TotalTrasladosImpuestoIVA8", iva8},
        {"TotalTrasladosBaseIVA0", iva0},
        {"TotalTrasladosImpuestoIVA0", iva0},
        {"TotalTrasladosBaseIVAExento", exento},
    }};
    std::string totales = "<pago20:Totales";
    for (const auto& p : pieces)
        if (p.when) totales += std::string(" ") + p.name + "=\"#" + p.name + "#\"";
    totales += " />";
    // The stored length still describes the old node after this, so the exchange can be made only
    // once in a run.
    s_.replace(totalesAt_, totalesLength_, totales);
}

void Pagos20Writer::AddReceiptTotals() {
    // These sums add to what the document's members already hold. MontoTotalPagos is not among
    // them, because WriteDoctoRelacionado raises it document by document.
    auto pagos = d_.Pagos();
    for (int32_t i = 1; i <= pagos->Count(); ++i) {
        // The twelve receipt totals: what pago20:Totales shows and what the
        // merging loader reads (IEPS transferred). The withheld bases and the
        // IEPS by quota are payment-level figures only.
        auto t = pagos->Item(Variant(i))->DoctoRelacionados();
        d_.TotalRetencionesImporteISRP += t->TotalRetencionesImporteISRP;
        d_.TotalRetencionesImporteIVAP += t->TotalRetencionesImporteIVAP;
        d_.TotalRetencionesImporteIEPSP += t->TotalRetencionesImporteIEPSP;
        d_.TotalTrasladosBaseIVA8P += t->TotalTrasladosBaseIVA8P;
        d_.TotalTrasladosImporteIVA8P += t->TotalTrasladosImporteIVA8P;
        d_.TotalTrasladosBaseIVAP += t->TotalTrasladosBaseIVAP;
        d_.TotalTrasladosImporteIVAP += t->TotalTrasladosImporteIVAP;
        d_.TotalTrasladosBaseIEPSP += t->TotalTrasladosBaseIEPSP;
        d_.TotalTrasladosImporteIEPSP += t->TotalTrasladosImporteIEPSP;
        d_.TotalTrasladosBasePExento += t->TotalTrasladosBasePExento;
        d_.TotalTrasladosBaseIVA0P += t->TotalTrasladosBaseIVA0P;
        d_.TotalTrasladosImporteIVA0P += t->TotalTrasladosImporteIVA0P;
    }
}

void Pagos20Writer::ReplaceTotalPlaceholders() {
    // The members whose names carry no rate, such as TotalTrasladosBaseIVAP, feed the IVA 16
    // totals. All eleven pairs are tried, and one whose total was left out of the node finds
    // nothing to replace.
    const std::array<std::pair<const char*, double>, 11> values{{
        {"#MontoTotalPagos#", d_.MontoTotalPagos},
        {"#TotalTrasladosBaseIVA16#", d_.TotalTrasladosBaseIVAP},
        {"#TotalTrasladosImpuestoIVA16#", d_.TotalTrasladosImporteIVAP},
        {"#TotalTrasladosBaseIVA8#", d_.TotalTrasladosBaseIVA8P},
        {"#TotalTrasladosImpuestoIVA8#", d_.TotalTrasladosImporteIVA8P},
        {"#TotalRetencionesISR#", d_.TotalRetencionesImporteISRP},
        {"#TotalRetencionesIVA#", d_.TotalRetencionesImporteIVAP},
        {"#TotalRetencionesIEPS#", d_.TotalRetencionesImporteIEPSP},
        {"#TotalTrasladosBaseIVA0#", d_.TotalTrasladosBaseIVA0P},
        {"#TotalTrasladosImpuestoIVA0#", d_.TotalTrasladosImporteIVA0P},
        {"#TotalTrasladosBaseIVAExento#", d_.TotalTrasladosBasePExento},
    }};
    for (const auto& [placeholder, value] : values)
        ReplaceAll(s_, placeholder, FormatDecimalAmount(value, receiptDecimals_));
}

// ---- pago20:Pago --------------------------------------------------------------

void Pagos20Writer::WritePago(clsPago20& pago) {
    s_ += "<pago20:Pago" + Attr("FechaPago", pago.FechaPago) + Attr("FormaDePagoP", pago.FormaDePagoP) +
          Attr("MonedaP", pago.MonedaP);
    // A rate of exactly 1 is written as "1", and any other with 6 decimals.
    s_ += Attr("TipoCambioP", pago.TipoCambioP == 1 ? std::string("1") : FormatDecimalAmount(pago.TipoCambioP, 6));
    const int16_t paymentDecimals = CurrencyDecimals(eng_->Dlookupvalue(
        "CurrencyID", "docFinancialOperation", "FinancialOperationID=" + Id(pago.FinancialOperationID)));
    // Monto belongs to the opening tag, but its value is the sum of the documents written inside
    // the element. A placeholder holds the position until paymentAmount is complete.
    s_ += Attr("Monto", "#MontoDelPago#");
    double paymentAmount = 0;
    s_ += Attr("NumOperacion", pago.NumOperacion);
    s_ += Attr("RfcEmisorCtaOrd", UCase(pago.RfcEmisorCtaOrd));
    s_ += Attr("NomBancoOrdExt", pago.NomBancoOrdExt);
    s_ += Attr("CtaOrdenante", pago.CtaOrdenante);
    s_ += Attr("RfcEmisorCtaBen", UCase(pago.RfcEmisorCtaBen));
    s_ += Attr("CtaBeneficiario", pago.CtaBeneficiario);
    // The payment chain attributes are written only for payment form "03"; with another form they
    // are skipped even if the payment holds values for them.
    if (pago.FormaDePagoP == "03") {
        s_ += Attr("TipoCadPago", pago.TipoCadPago);
        s_ += Attr("CertPago", pago.CertPago);
        s_ += Attr("CadPago", UCase(pago.CadPago));
        s_ += Attr("SelloPago", pago.SelloPago);
    }
    s_ += ">";
    auto docs = pago.DoctoRelacionados();
    for (int32_t i = 1; i <= docs->Count(); ++i) WriteDoctoRelacionado(pago, *docs->Item(Variant(i)), paymentAmount);
    // The placeholder has the same text in every payment, so it must be replaced before the next
    // one is written. Otherwise the amount of the first payment would be put into both.
    ReplaceAll(s_, "#MontoDelPago#", FormatDecimalAmount(paymentAmount, paymentDecimals));
    // Comes after the related documents, since their tax lines are what this node is made from.
    WriteImpuestosP(*docs, paymentDecimals);
    s_ += "</pago20:Pago>";
    // AddReceiptTotals reads the totals of this collection later, so they are computed once the
    // last related document has handed over its taxes.
    docs->CalcularTotales();
}

void Pagos20Writer::WriteImpuestosP(clsDoctoRelacionados& docs, int16_t paymentDecimals) {
    auto retenidos = docs.ImpuestosRetenidosP();
    auto trasladados = docs.ImpuestosTrasladadosP();
    if (retenidos->Count() == 0 && trasladados->Count() == 0) return;
    s_ += " <pago20:ImpuestosP>";
    if (retenidos->Count() > 0) {
        // Withheld lines are merged into one node per tax: two ISR lines of 10 and 5 give a single
        // ImporteP of 15.
        double isr = 0, iva = 0, ieps = 0;
        bool zeroIsr = false, zeroIva = false;
        for (const auto& t : *retenidos) {
            if (t->Impuesto == "001") {
                isr += t->Importe;
                // Remembers a line that exists with an amount of 0. Its node is still written, in
                // step with the receipt's totals, which count the presence of an ISR or IVA line
                // and not its amount.
                if (t->Importe == 0) zeroIsr = true;
            } else if (t->Impuesto == "002") {
                iva += t->Importe;
                if (t->Importe == 0) zeroIva = true;
            } else if (t->Impuesto == "003") {
                ieps += t->Importe;
            }
        }
        s_ += " <pago20:RetencionesP>";
        if (isr > 0 || zeroIsr)
            s_ += "<pago20:RetencionP  ImpuestoP=\"001\" ImporteP=\"" + FormatDecimalAmount(isr, 6) + "\" />";
        if (iva > 0 || zeroIva)
            s_ += "<pago20:RetencionP  ImpuestoP=\"002\" ImporteP=\"" + FormatDecimalAmount(iva, 6) + "\" />";
        if (ieps > 0)
            s_ += "<pago20:RetencionP  ImpuestoP=\"003\" ImporteP=\"" + FormatDecimalAmount(ieps, 6) + "\" />";
        s_ += " </pago20:RetencionesP>";
    }
    if (trasladados->Count() > 0) {
        s_ += " <pago20:TrasladosP>";
        // Transfers are not merged here; each line of the collection gives its own node with base,
        // tax and factor.
        for (const auto& t : *trasladados) {
            s_ += "<pago20:TrasladoP  BaseP=\"" + FormatDecimalAmount(t->Base, 6) + "\"";
            s_ += " ImpuestoP=\"" + Esc(t->Impuesto) + "\"";
            s_ += " TipoFactorP=\"" + Esc(t->TipoFactor) + "\"";
            // An exempt transfer has neither rate nor amount. For the others the amount takes the
            // decimals of the payment's currency, while bases and withheld amounts have 6.
            if (t->TipoFactor != "Exento") {
                s_ += " TasaOCuotaP=\"" + Format(Variant(t->TasaOCuota), BuildDecimalMask(6)) + "\"";
                s_ += " ImporteP=\"" + FormatDecimalAmount(t->Importe, paymentDecimals) + "\"";
            }
            s_ += " ></pago20:TrasladoP>";
        }
        s_ += " </pago20:TrasladosP>";
    }
    s_ += " </pago20:ImpuestosP>";
}

// ---- pago20:DoctoRelacionado ----------------------------------------------------

void Pagos20Writer::WriteDoctoRelacionado(clsPago20& pago, clsDoctoRelacionado& dr, double& paymentAmount) {
    const std::string opId = Id(d_.FinancialOperationID);
    const std::string docId = Id(dr.DocumentID);
    s_ += " <pago20:DoctoRelacionado " + Attr("IdDocumento", dr.IdDocumento) + Attr("Serie", dr.Serie) +
          Attr("Folio", dr.Folio) + Attr("MonedaDR", dr.MonedaDR);

    const int16_t docDecimals =
        CurrencyDecimals(eng_->Dlookupvalue("CurrencyID", "docDocument", "DocumentID=" + docId));

    // Rates and amounts of this document in this payment.
    double paymentRate = pago.TipoCambioP;
    Variant rate = eng_->Dlookupvalue("PaymentRate", kTaxView,
                                      "FinancialOperationID=" + opId + " AND CFDIFolioFiscal=" + SqlQuote(dr.IdDocumento));
    // The rate stored with the payment's taxes comes first. If it is Null or 0, the document's own
    // rate is used.
    double documentRate = CDbl(NullTo(rate, 0.0));
    if (documentRate == 0) documentRate = CDbl(NullTo(eng_->Dlookupvalue("Rate", "docDocument", "DocumentID=" + docId), 0.0));
    Variant paymentCurrency = eng_->Dlookupvalue("CurrencyID", "docFinancialOperation", "FinancialOperationID=" + opId);
    Variant documentCurrency = eng_->Dlookupvalue("CurrencyID", "docDocument", "DocumentID=" + docId);
    const std::string byOperation = "DocumentID=" + docId + " AND FinancialOperationID=" + opId;
    double applied = CDbl(eng_->Dlookupvalue("Amount", "docDocumentPayment", byOperation));
    double paid = CDbl(eng_->Dlookupvalue("AmountPaidCurrency", "docDocumentPayment", byOperation));
    // Here the document was settled with another document instead of a payment operation. Amounts,
    // rate and currency are then read from that other document and replace the values just looked
    // up.
    if (dr.PaymentWithDocumentID > 0) {
        const std::string pwd = Id(dr.PaymentWithDocumentID);
        const std::string byDocument = "DocumentID=" + docId + " AND PaymentWithDocumentID=" + pwd;
        applied = CDbl(eng_->Dlookupvalue("Amount", "docDocumentPayment", byDocument));
        paid = CDbl(eng_->Dlookupvalue("AmountPaidCurrency", "docDocumentPayment", byDocument));
        paymentRate = CDbl(eng_->Dlookupvalue("Rate", "docDocument", "DocumentID=" + pwd));
        // A document with a rate above 1 settled by one with rate 1 has its paid amount worked
        // out: 100 applied at 18 gives 1800.
        if (documentRate > 1 && paymentRate == 1) paid = documentRate * applied;
        paymentCurrency = eng_->Dlookupvalue("CurrencyID", "docDocument", "DocumentID=" + pwd);
    }
    dr.EquivalenciaDR = 0;
    dr.PaymentRate = paymentRate;
    // Both rates are kept on the related document because WriteTaxLines copies them to each tax
    // line. This is also the value to fall back on when the local rate is looked up again below.
    dr.DocumentRate = documentRate;

    // Equivalence between the document's and the payment's currency.
    const bool sameCurrency = Compare(paymentCurrency, documentCurrency) == 0;
    const bool twoForeign = !sameCurrency && pago.MonedaP != "MXN" && dr.MonedaDR != "MXN" && dr.PaymentWithDocumentID == 0;
    if (sameCurrency) {
        dr.EquivalenciaDR = 1;
    } else if (twoForeign && paymentRate > 0 && documentRate > 0) {
        // Between two foreign currencies: through both rates against the peso,
        // raised until the applied amount fits the amount paid.
        dr.EquivalenciaDR = Round(paymentRate / documentRate, 10);
        long steps = 0;
        while (applied / dr.EquivalenciaDR > paid) {
            // Without the bound, a paid amount of 0 against a positive applied amount would keep
            // the loop running, as no equivalence brings the quotient down to 0.
            if (steps++ >= kMaxEquivalenceSteps)
                RaiseError(vberr::ObjectErrorBase + 1,
                           "No se pudo calcular EquivalenciaDR del documento " + dr.IdDocumento, "GetXMLPago20");
            dr.EquivalenciaDR = dr.EquivalenciaDR + kEquivalenceStep;
        }
    } else if (paymentRate >= documentRate) {
        // A peso document with rate 1 paid in a currency at 18 has the equivalence 18.
        dr.EquivalenciaDR = paymentRate;
    } else {
        // The rate recorded with this very payment is preferred; if it is Null or 0, the rate
        // found earlier serves. It must not be 0, since the next step divides by it.
        documentRate = CDbl(NullTo(eng_->Dlookupvalue("Rate", "docDocumentPayment",
                                                      "FinancialOperationID=" + opId + " AND DocumentID=" + docId),
                                   0.0));
        if (documentRate == 0) documentRate = dr.DocumentRate;
        dr.EquivalenciaDR = 1 / documentRate;
        // The first comparison uses the equivalence rounded to 10 decimals, as it will be printed.
        // At a rate of 17 that is 0.0588235294, and 100 applied becomes slightly more than the
        // 1700 paid. One step up brings it just below, and 0.0588235295 is written. When the
        // equivalence is not below 1, or the rate does not exceed the payment's, the applied
        // amount is compared unconverted.
        double inPaymentCurrency = (dr.EquivalenciaDR < 1 || !(documentRate > paymentRate))
                                       ? applied / Round(dr.EquivalenciaDR, 10)
                                       : applied;
        // Raise the equivalence until the applied amount fits the paid amount.
        long steps = 0;
        while (inPaymentCurrency > paid) {
            if (steps++ >= kMaxEquivalenceSteps)
                RaiseError(vberr::ObjectErrorBase + 1,
                           "No se pudo calcular EquivalenciaDR del documento " + dr.IdDocumento +
                               ": el importe aplicado (" + PlainNumberText(applied) +
                               ") no corresponde al importe pagado (" + PlainNumberText(paid) + ")",
                           "GetXMLPago20");
            dr.EquivalenciaDR = dr.EquivalenciaDR + kEquivalenceStep;
            inPaymentCurrency = applied / dr.EquivalenciaDR;
        }
    }
    const double eq = dr.EquivalenciaDR;
    // An equivalence of exactly 1 is written without decimals, any other with 10. The attribute is
    // left out when it is not 1, the document has no exchange rate of its own and no other
    // document settled it.
    if (eq == 1)
        s_ += Attr("EquivalenciaDR", "1");
    else if (!(dr.TipoCambioDR == 0 && !(dr.PaymentWithDocumentID > 0)))
        s_ += Attr("EquivalenciaDR", Format(eq, "#0.0000000000"));

    const std::string objetoImp = ObjetoImpDR(dr);
    s_ += Attr("ObjetoImpDR", objetoImp);
    s_ += Attr("NumParcialidad", Variant(dr.NumParcialidad), dr.NumParcialidad != 0);
    s_ += Attr("ImpSaldoAnt", FormatDecimalAmount(dr.ImpSaldoAnt, docDecimals), dr.ImpSaldoAntRequerido);
    s_ += Attr("ImpPagado", FormatDecimalAmount(dr.ImpPagado, docDecimals), dr.ImpPagadoRequerido);
    // The remaining balance is computed here, not read: 1000 before the payment less 400 paid
    // gives 600.
    s_ += Attr("ImpSaldoInsoluto", FormatDecimalAmount(dr.ImpSaldoAnt - dr.ImpPagado, docDecimals),
               dr.ImpSaldoInsolutoRequerido);

    // What this document adds to the payment and to the receipt's total.
    const double impPagado = dr.ImpPagado;
    // The first matching branch decides, so their order matters. paymentAmount is in the payment's
    // currency and MontoTotalPagos in pesos. Here both currencies are the same foreign one: 100
    // paid at 18 adds 100 to the payment and 1800 to the receipt.
    if (dr.MonedaDR != "MXN" && sameCurrency) {
        paymentAmount += impPagado;
        d_.MontoTotalPagos += Round(paymentRate * impPagado, 6);
    } else if (dr.MonedaDR != "MXN" && eq == 1) {
        paymentAmount = eng_->GetValue(Variant(documentRate * impPagado + paymentAmount));
        d_.MontoTotalPagos += documentRate * impPagado;
    } else if (twoForeign && eq > 0) {
        const double v = impPagado / Round(eq, 10);
        paymentAmount += v;
        d_.MontoTotalPagos += paymentRate * Round(v, receiptDecimals_);
    } else if (eq < 1) {
        const double v = impPagado / Round(eq, 10);
        paymentAmount += v;
        d_.MontoTotalPagos += v;
    } else if (eq == 1) {
        paymentAmount += impPagado;
        d_.MontoTotalPagos += impPagado;
    } else if (dr.MonedaDR == "MXN") {
        paymentAmount = Round(impPagado / paymentRate + paymentAmount, docDecimals);
        d_.MontoTotalPagos += paymentRate * Round(impPagado / paymentRate, docDecimals);
    } else {
        paymentAmount = eng_->GetValue(Variant(paymentRate * impPagado + paymentAmount));
        d_.MontoTotalPagos += paymentRate * impPagado;
    }

    s_ += ">";
    WriteImpuestosDR(pago, dr, objetoImp, docDecimals);
    s_ += " </pago20:DoctoRelacionado>";
}

std::string Pagos20Writer::ObjetoImpDR(const clsDoctoRelacionado& dr) {
    static const std::string kJoin =
        " FROM docDocumentItem LEFT JOIN docDocumentCFD ON docDocumentItem.DocumentID = docDocumentCFD.DocumentID";
    const std::string uuid = SqlQuote(dr.IdDocumento);

    RecordsetRef rs = dl_->GetRecordset("SELECT docDocumentItem.ObjetoImpuesto as ObjetoImpuesto " + kJoin +
                                        " WHERE  docDocumentCFD.CFDIFolioFiscal=" + uuid +
                                        " GROUP BY docDocumentItem.ObjetoImpuesto");
    // One row comes back per different tax object among the items, so the number of rows tells
    // whether the document mixes them.
    long groups = 0;
    if (rs) {
        while (!rs->Eof()) {
            ++groups;
            rs->MoveNext();
        }
    }
    dl_->Dispose(rs);
    const double items = CDbl(NullTo(dl_->ExecuteScalar("SELECT Count(docDocumentItem.DocumentItemID)" + kJoin +
                                                        " WHERE  docDocumentCFD.CFDIFolioFiscal=" + uuid),
                                     0.0));
    // The tax object of the item with the highest total stands for the whole document, unless the
    // items differ and one of the counts below decides otherwise.
    const std::string mainKey =
        Str(dl_->ExecuteScalar("SELECT top 1 docDocumentItem.ObjetoImpuesto AS Total" + kJoin +
                               " WHERE  docDocumentCFD.CFDIFolioFiscal=" + uuid + " order by docDocumentItem.Total desc"));
    // Items that share one tax object, or a single item, need no further test. For example, items
    // with '01' and '02' give two groups and go on; if the '02' item has a tax rate above 0, the
    // answer is "02".
    if (!(groups > 1 && items > 1)) return mainKey;

    // When a credit note is named, its items are counted instead of the document's, by tax object
    // alone and without the join to the tax detail.
    const bool byCreditNote = !dr.IdDocumentoNC.empty();
    const std::string forUuid = SqlQuote(byCreditNote ? dr.IdDocumentoNC : dr.IdDocumento);
    static const std::string kTaxJoin =
        " LEFT JOIN vwOrvanDocumentTaxDetail ON vwOrvanDocumentTaxDetail.DocumentItemID=docDocumentItem.DocumentItemID";
    double taxed;
    if (!byCreditNote)
        taxed = CDbl(NullTo(dl_->ExecuteScalar("SELECT COUNT(1) " + kJoin + kTaxJoin +
                                               " WHERE docDocumentItem.ObjetoImpuesto IN ('02','06','07','08') and "
                                               "vwOrvanDocumentTaxDetail.TaxTypeName in('ISR','IVA','IEPS') AND "
                                               "vwOrvanDocumentTaxDetail.TaxPerc>0 AND docDocumentCFD.CFDIFolioFiscal=" +
                                               forUuid),
                            0.0));
    else
        taxed = CDbl(NullTo(dl_->ExecuteScalar("SELECT Count(1) AS Total" + kJoin +
                                               " WHERE docDocumentItem.ObjetoImpuesto='02' AND "
                                               "docDocumentCFD.CFDIFolioFiscal=" + forUuid),
                            0.0));
    if (taxed > 0) return "02";
    double zeroRate;
    if (!byCreditNote)
        zeroRate = CDbl(NullTo(dl_->ExecuteScalar("SELECT COUNT(1) " + kJoin + kTaxJoin +
                                                  " WHERE docDocumentItem.ObjetoImpuesto IN ('03','04','05','06','08') "
                                                  "and vwOrvanDocumentTaxDetail.TaxTypeName in('ISR','IVA','IEPS') AND "
                                                  "vwOrvanDocumentTaxDetail.TaxPerc=0 AND "
                                                  "docDocumentCFD.CFDIFolioFiscal=" + forUuid),
                               0.0));
    else
        zeroRate = CDbl(NullTo(dl_->ExecuteScalar("SELECT Count(1) AS Total" + kJoin +
                                                  " WHERE docDocumentItem.ObjetoImpuesto='03' AND "
                                                  "docDocumentCFD.CFDIFolioFiscal=" + forUuid),
                               0.0));
    // The code "01" also has an effect later: WriteImpuestosDR does not accept it and writes no
    // tax node for the document.
    if (zeroRate > 0) return "01";
    return mainKey;
}

// ---- pago20:ImpuestosDR -----------------------------------------------------------

void Pagos20Writer::WriteImpuestosDR(clsPago20& pago, clsDoctoRelacionado& dr, const std::string& objetoImp,
                                     int16_t docDecimals) {
    const std::string opId = Id(d_.FinancialOperationID);
    const std::string docId = Id(dr.DocumentID);
    const std::string where = std::string(" from ") + kTaxView + " where FinancialOperationID=" + opId +
                              " AND DocumentID=" + docId;
    const double trasladadoImporte = Sum("select sum(IVA_T) + sum(ISR_T) + sum(IEPS_T)" + where + " AND Retention=0");
    const double trasladadoBase = Sum("select sum(TaxBaseRate)" + where + " AND Retention=0");
    const double retenidoImporte = Sum("select sum(IVA_R) + sum(ISR_R) + sum(IEPS_R)" + where + " AND Retention<>0");
    const double retenidoBase = Sum("select sum(TaxBaseRate)" + where + " AND Retention<>0");

    // A base is enough to count as a tax, so that a transfer at rate 0, which has a base but no
    // amount, is not lost.
    const bool anyTax = trasladadoImporte > 0 || trasladadoBase > 0 || retenidoImporte > 0 || retenidoBase > 0;
    const bool objeto = objetoImp == "02" || objetoImp == "06" || objetoImp == "07" || objetoImp == "08";
    if (!anyTax || !objeto) return;

    static const std::string kSelect =
        "select sum(TaxBase) as BaseP, Sum(Amount) As ImporteP,TipoImpuestoSat As ImpuestoP,TipoFactor as "
        "TipoFactorP, TaxPerc As TasaOCuotaP";
    // The two cases exclude each other: the first needs a PaymentWithDocumentID of 0, the second
    // one of at least 1. They decide whether the tax rows are selected by the operation or by the
    // settling document.
    const bool byOperation = dr.PaymentWithDocumentID == 0 && pago.FinancialOperationID > 0;
    const bool byDocument = dr.PaymentWithDocumentID >= 1;
    const std::string pwd = Id(dr.PaymentWithDocumentID);

    // The groups are built apart: the taxes node is written only around at
    // least one group.
    const std::string before = s_;
    // WriteTaxLines appends to s_, so the text written so far is set aside and s_ starts empty.
    // Both must be joined again before returning, because totalesAt_ refers to the full text.
    s_.clear();
    if (retenidoBase > 0 && (byOperation || byDocument)) {
        std::string sql = kSelect + " from " + kTaxView + "  Where ";
        if (byOperation) {
            // Selected by operation, withheld groups with an amount of 0 are kept, whereas the
            // selection by settling document drops them.
            sql += "FinancialOperationID=" + opId + " AND DocumentID=" + docId;
            sql += Jet() ? " AND Retention And RegionalTaxID=0 group by TipoImpuestoSat,TipoFactor,TaxPerc "
                         : " AND Retention=1 And RegionalTaxID=0 group by TipoImpuestoSat,TipoFactor,TaxPerc";
        } else {
            sql += (Jet() ? "PaymentWithDocumentID =" : "PaymentWithDocumentID=") + pwd + " AND DocumentID=" + docId;
            sql += Jet() ? " AND Retention And RegionalTaxID=0 group by TipoImpuestoSat,TipoFactor,TaxPerc having "
                           "Sum(Amount)>0 "
                         : " AND Retention=1 And RegionalTaxID=0 group by TipoImpuestoSat,TipoFactor,TaxPerc having "
                           "Sum(Amount)>0";
        }
        RecordsetRef rs = dl_->GetRecordset(sql);
        if (rs && !rs->Eof()) {
            s_ += " <pago20:RetencionesDR>";
            WriteTaxLines(pago, dr, rs, true, docDecimals);
            s_ += " </pago20:RetencionesDR>";
        }
        dl_->Dispose(rs);
    }
    if (trasladadoImporte > 0 || trasladadoBase > 0) {
        // Outside Jet the equivalence is part of the grouping, so rows with the same tax and rate
        // but different equivalences become separate lines.
        std::string sql = kSelect + (Jet() ? "" : ",EquivalenciaDR") + " from " + kTaxView + "  Where ";
        if (byOperation || !byDocument)
            sql += "FinancialOperationID=" + opId;
        else
            sql += "PaymentWithDocumentID=" + pwd;
        sql += " AND DocumentID=" + docId;
        // Only the codes 002 and 003 are taken as transfers. A group stays if its amount or its
        // base is above 0, which keeps transfers at rate 0.
        sql += Jet() ? " AND TipoImpuestoSAT in ('002','003') AND Not Retention And RegionalTaxID=0 group by "
                       "TipoImpuestoSat,TipoFactor,TaxPerc having Sum(Amount)>0 OR Sum(TaxBase)>0 "
                     : " AND TipoImpuestoSAT in ('002','003') And Retention=0 And RegionalTaxID=0 group by "
                       "TipoImpuestoSat,TipoFactor,TaxPerc,EquivalenciaDR having Sum(Amount)>0 OR Sum(TaxBase)>0 ";
        RecordsetRef rs = dl_->GetRecordset(sql);
        // The transfers' group is written only around at least one transfer.
        if (rs && !rs->Eof()) {
            s_ += " <pago20:TrasladosDR>";
            WriteTaxLines(pago, dr, rs, false, docDecimals);
            s_ += " </pago20:TrasladosDR>";
        }
        dl_->Dispose(rs);
    }
    const std::string groups = std::move(s_);
    s_ = before;
    // With no group collected, nothing is added and the document has no tax node, even though the
    // sums above were positive.
    if (!groups.empty()) s_ += " <pago20:ImpuestosDR> " + groups + " </pago20:ImpuestosDR>";
}

void Pagos20Writer::WriteTaxLines(clsPago20& pago, clsDoctoRelacionado& dr, RecordsetRef& rs, bool retention,
                                  int16_t docDecimals) {
    auto lines = retention ? dr.ImpuestosRetenidos() : dr.ImpuestosTrasladados();
    const char* element = retention ? "pago20:RetencionDR" : "pago20:TrasladoDR";
    int k = 0;
    while (!rs->Eof()) {
        ++k;
        // The keys are numbered from 1 separately for each kind, such as "IR1" and "IT1", in the
        // order in which the query returns the groups.
        auto line = lines->Add(std::string(retention ? "IR" : "IT") + std::to_string(k));
        // The line carries its own copy of the rates, currency, equivalence and decimals, so that
        // it is complete when the payment's collection receives it below.
        line->PaymentRate = dr.PaymentRate;
        line->DocumentRate = dr.DocumentRate;
        line->MonedaDR = dr.MonedaDR;
        line->EquivalenciaDR = dr.EquivalenciaDR;
        line->NumDecimalesDR = docDecimals;
        s_ += std::string("<") + element + " ";
        line->Base = eng_->GetValue(rs->Value("BaseP"));
        s_ += Attr("BaseDR", FormatDecimalAmount(line->Base, 6));
        line->Impuesto = Str(rs->Value("ImpuestoP"));
        s_ += Attr("ImpuestoDR", line->Impuesto);
        line->TipoFactor = Str(rs->Value("TipoFactorP"));
        s_ += Attr("TipoFactorDR", line->TipoFactor);
        // The amount is worked out from the base and the rate; the query's ImporteP is not what is
        // printed.
        line->Importe = ComputeTaxAmountDR(line->Base, CDbl(rs->Value("TasaOCuotaP")));
        // An exempt line is printed without rate and amount, and its TasaOCuota is left unset.
        // Readers of these lines must therefore look at the factor before they convert the rate.
        if (line->TipoFactor != "Exento") {
            line->TasaOCuota = CStr(Variant(eng_->GetValue(rs->Value("TasaOCuotaP"))));
            s_ += Attr("TasaOCuotaDR", Format(Variant(line->TasaOCuota), BuildDecimalMask(6)));
            s_ += Attr("ImporteDR", FormatDecimalAmount(line->Importe, 6));
        }
        auto docs = pago.DoctoRelacionados();
        // Handed over only when base, factor, rate and amount are set. The payment's tax node and
        // the receipt's totals are built from what is collected here.
        if (retention)
            docs->AgregarRetencion(*line);
        else
            docs->AgregarTraslado(*line);
        s_ += std::string("  ></") + element + ">";
        rs->MoveNext();
    }
}

std::string clsDocument40::GetXMLPago20() {
    // A new writer for each call starts with empty text and positions, while the totals stay in
    // the document for the caller to read.
    Pagos20Writer writer(*this);
    return writer.Write();
}

} // namespace fiscora
