#pragma once
// The payment receipt in the CFDI 3.3 layout with the Pagos 1.0 complement
// (`GetXMLPago`), one body for the 3.3 document (clsPago10 payments) and the
// 4.0 document (clsPago20 payments); both payment records are a
// PaymentRecord.
//
// The amounts of a payment and of each paid document carry the decimals of
// their currency in the host's catalogue: the host payment's currency for
// `Monto`, the paid document's own currency for its three amounts. A payment
// or paid document the host does not know, or a currency without a catalogue
// row, stops the writer with an error that names it: there are no decimals
// to write those amounts with.
#include "core/write/PaymentReceiptText.h"
#include "core/write/WriterChecks.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"

#include <cstdint>
#include <string>

namespace fiscora {

struct Pagos10Profile {
    // Whether every currency code the writer looks up is left in the
    // document's `Moneda` (the 4.0 document's GetXMLPago does so). Otherwise
    // the codes stay with the writer and `Moneda` keeps its value, so a
    // second call writes the same root ("XXX").
    bool lookupsSetMoneda = false;
};

namespace pagos10 {

struct CurrencyOfAmounts {
    std::string code;      // IntlSymbol of engRefCurrency
    int16_t decimals = 0;  // Decimales of vwcboAnexo20v33_Moneda
};

// The currency of the host payment `financialOperationId`.
CurrencyOfAmounts PaymentCurrency(IHostEngine& eng, int32_t financialOperationId);
// The currency of the host document whose stamp is `uuid`.
CurrencyOfAmounts PaidDocumentCurrency(IHostEngine& eng, const std::string& uuid);

// "     <pago10:DoctoRelacionado .../>" of one paid document.
template <class Docto>
std::string DoctoRelacionadoText(const Docto& dr, int16_t decimals) {
    auto A = [](const std::string& name, const Variant& value, bool emit = true) {
        return BuildDocumentAttribute(name, value, emit);
    };
    std::string s = "     <pago10:DoctoRelacionado";
    s += A("IdDocumento", Variant(dr.IdDocumento));
    s += A("Serie", Variant(dr.Serie));
    s += A("Folio", Variant(dr.Folio));
    s += A("MonedaDR", Variant(dr.MonedaDR));
    // Six decimals at most; a rate of one is "1" exactly, as the authority
    // asks of a document in pesos paid in another currency.
    const std::string rateDR = FormatDecimalAmount(dr.TipoCambioDR, 6);
    s += A("TipoCambioDR", Variant(rateDR == "1.00" ? std::string("1") : rateDR), dr.TipoCambioDR != 0);
    s += A("MetodoDePagoDR", Variant(dr.MetodoDePagoDR));
    s += A("NumParcialidad", Variant(dr.NumParcialidad), dr.NumParcialidad != 0);
    s += A("ImpSaldoAnt", Variant(FormatDecimalAmount(dr.ImpSaldoAnt, decimals)), dr.ImpSaldoAntRequerido);
    s += A("ImpPagado", Variant(FormatDecimalAmount(dr.ImpPagado, decimals)), dr.ImpPagadoRequerido);
    s += A("ImpSaldoInsoluto", Variant(FormatDecimalAmount(dr.ImpSaldoInsoluto, decimals)),
           dr.ImpSaldoInsolutoRequerido);
    return s + "/>";
}

// One "     <pago10:Pago ...>...</pago10:Pago>". Each looked-up currency
// code goes to `*moneda` when it is given.
template <class Payment>
std::string PagoText(IHostEngine& eng, Payment& pago, std::string* moneda) {
    auto A = [](const std::string& name, const Variant& value, bool emit = true) {
        return BuildDocumentAttribute(name, value, emit);
    };
    std::string s = "     <pago10:Pago";
    s += A("FechaPago", Variant(pago.FechaPago));
    s += A("FormaDePagoP", Variant(pago.FormaDePagoP));
    s += A("MonedaP", Variant(pago.MonedaP));
    s += A("TipoCambioP", Variant(FormatDecimalAmount(pago.TipoCambioP, 6)),
           !(pago.MonedaP == "MXN" && pago.TipoCambioP == 1));
    // The decimals of the host payment's currency, not of the MonedaP text.
    const CurrencyOfAmounts paid = PaymentCurrency(eng, pago.FinancialOperationID);
    if (moneda) *moneda = paid.code;
    s += A("Monto", Variant(FormatDecimalAmount(pago.Monto, paid.decimals)));
    s += A("NumOperacion", Variant(pago.NumOperacion));
    s += A("RfcEmisorCtaOrd", Variant(UCase(pago.RfcEmisorCtaOrd)));
    s += A("NomBancoOrdExt", Variant(pago.NomBancoOrdExt));
    s += A("CtaOrdenante", Variant(pago.CtaOrdenante));
    s += A("RfcEmisorCtaBen", Variant(UCase(pago.RfcEmisorCtaBen)));
    s += A("CtaBeneficiario", Variant(pago.CtaBeneficiario));
    // The chain of an electronic transfer (SPEI) goes with form 03 only.
    if (pago.FormaDePagoP == "03") {
        s += A("TipoCadPago", Variant(pago.TipoCadPago));
        s += A("CertPago", Variant(pago.CertPago));
        s += A("CadPago", Variant(UCase(pago.CadPago)));
        s += A("SelloPago", Variant(pago.SelloPago));
    }
    s += ">";
    auto docs = pago.DoctoRelacionados();
    for (int32_t i = 1; i <= docs->Count(); ++i) {
        const auto dr = docs->Item(Variant(i));
        // The amounts follow the paid document's own currency.
        const CurrencyOfAmounts own = PaidDocumentCurrency(eng, dr->IdDocumento);
        if (moneda) *moneda = own.code;
        s += DoctoRelacionadoText(*dr, own.decimals);
    }
    return s + "</pago10:Pago>";
}

} // namespace pagos10

// The whole receipt. `xsi` and `xmlns` become the Pagos 1.0 pair and
// declaration; the text goes through the XML parser, whose serialisation is
// stored in `XML` and returned. A text the parser refuses shows "No se pudo
// cargar el XML modelo para generar el CFDI" and gives "" (`XML` emptied).
template <class Doc>
std::string WritePagos10Receipt(Doc& d, const Pagos10Profile& profile) {
    static constexpr const char* kCfdi33Namespace = "http://www.sat.gob.mx/cfd/3";
    static constexpr const char* kCfdi33Schema = "http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd";
    static constexpr const char* kPagos10Namespace = "http://www.sat.gob.mx/Pagos";
    static constexpr const char* kPagos10Schema = "http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos10.xsd";
    const PaymentReceiptText::Layout layout{"3.3", false};
    d.xsi = std::string(kPagos10Namespace) + " " + kPagos10Schema;
    d.xmlns = std::string("xmlns:pago10=\"") + kPagos10Namespace + "\"";

    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    s += "<cfdi:Comprobante";
    s += PaymentReceiptText::SchemaLocation(d, std::string(kCfdi33Namespace) + " " + kCfdi33Schema + " " + d.xsi);
    s += std::string(" xmlns:cfdi=\"") + kCfdi33Namespace + "\"";
    s += " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ";
    s += d.xmlns;
    s += PaymentReceiptText::RootAttributes(d, layout);
    s += ">";
    s += PaymentReceiptText::RelatedCfdi(d);
    s += PaymentReceiptText::Emisor(d);
    s += PaymentReceiptText::Receptor(d, layout);
    s += PaymentReceiptText::Conceptos(d, layout);
    s += "<cfdi:Complemento>";
    s += "<pago10:Pagos Version=\"1.0\">";
    std::string* moneda = profile.lookupsSetMoneda ? &d.Moneda : nullptr;
    auto pagos = d.Pagos();
    if (pagos->Count() > 0) {
        HostEngineRef eng = PaymentReceiptText::Engine();
        for (const auto& pago : *pagos) s += pagos10::PagoText(*eng, *pago, moneda);
    }
    s += "</pago10:Pagos>";
    s += "</cfdi:Complemento>";
    s += "</cfdi:Comprobante>";

    auto dom = XmlDocument::Create();
    if (!dom->loadXML(s)) {
        RequireWritableXmlText(s);
        MsgBox("No se pudo cargar el XML modelo para generar el CFDI", vbInformation, "CFDI");
    }
    d.XML = dom->xml();
    return d.XML;
}

} // namespace fiscora
