// The payment receipt in the CFDI 3.3 layout with the Pagos 1.0 complement
// (`GetXMLPago`), written from the payment data the 4.0 document holds. The
// host is its only caller; the 4.0 payment loaders use GetXMLPago20.
#include "core/AmountFormat.h"
#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/clsDocument40_PaymentText.h"
#include "model/clsPagos20.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"

#include <string>

namespace fiscora {

namespace {

constexpr const char* kCfdi33Namespace = "http://www.sat.gob.mx/cfd/3";
constexpr const char* kCfdi33Schema = "http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd";
constexpr const char* kPagos10Namespace = "http://www.sat.gob.mx/Pagos";
constexpr const char* kPagos10Schema = "http://www.sat.gob.mx/sitio_internet/cfd/Pagos/Pagos10.xsd";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

} // namespace

class Pagos10Writer {
public:
    explicit Pagos10Writer(clsDocument40& d) : d_(d) {}

    std::string Write() {
        const PaymentReceiptText::Layout layout{"3.3", false};
        d_.xsi = std::string(kPagos10Namespace) + " " + kPagos10Schema;
        d_.xmlns = std::string("xmlns:pago10=\"") + kPagos10Namespace + "\"";

        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        s += "<cfdi:Comprobante";
        s += std::string(" xsi:schemaLocation=\"") + kCfdi33Namespace + " " + kCfdi33Schema + " " + d_.xsi + "\"";
        s += std::string(" xmlns:cfdi=\"") + kCfdi33Namespace + "\"";
        s += std::string(" xmlns:xsi=\"") + kXsiNamespace + "\" ";
        s += d_.xmlns;
        s += PaymentReceiptText::RootAttributes(d_, layout);
        s += ">";
        s += PaymentReceiptText::RelatedCfdi(d_);
        s += PaymentReceiptText::Emisor(d_);
        s += PaymentReceiptText::Receptor(d_, layout);
        s += PaymentReceiptText::Conceptos(d_, layout);
        s += "<cfdi:Complemento>";
        s += "<pago10:Pagos Version=\"1.0\">";
        auto pagos = d_.Pagos();
        for (const auto& pago : *pagos) s += Pago(*pago);
        s += "</pago10:Pagos>";
        s += "</cfdi:Complemento>";
        s += "</cfdi:Comprobante>";

        auto dom = XmlDocument::Create();
        if (!dom->loadXML(s)) MsgBox("No se pudo cargar el XML modelo para generar el CFDI", vbInformation, "CFDI");
        d_.XML = dom->xml();
        return d_.XML;
    }

private:
    std::string Attr(const std::string& name, const Variant& value, bool emit = true) const {
        return PaymentReceiptText::Attr(d_, name, value, emit);
    }

    // Sets the document's `Moneda` to the currency's symbol and returns its decimals.
    int16_t CurrencyDecimals(const Variant& currencyId) {
        HostEngineRef eng = PaymentReceiptText::Engine();
        d_.Moneda = Str(eng->DataLayer()->DLookup("IntlSymbol", "engRefCurrency",
                                                  "CurrencyID=" + PaymentReceiptText::IdText(currencyId)));
        // A currency without a catalogue row has no decimals to write with: the
        // lookup gives Null and the conversion fails (94) instead of writing
        // the amounts with none.
        return CInt(eng->DLookup("Decimales", "vwcboAnexo20v33_Moneda", "Clave=" + SqlQuote(d_.Moneda)));
    }

    std::string Pago(clsPago20& pago) {
        HostEngineRef eng = PaymentReceiptText::Engine();
        std::string s = "     <pago10:Pago" + Attr("FechaPago", pago.FechaPago) +
                        Attr("FormaDePagoP", pago.FormaDePagoP) + Attr("MonedaP", pago.MonedaP);
        s += Attr("TipoCambioP", FormatDecimalAmount(pago.TipoCambioP, 6),
                  !(pago.MonedaP == "MXN" && pago.TipoCambioP == 1));
        const int16_t decimals = CurrencyDecimals(eng->Dlookupvalue(
            "CurrencyID", "docFinancialOperation", "FinancialOperationID=" + std::to_string(pago.FinancialOperationID)));
        s += Attr("Monto", FormatDecimalAmount(pago.Monto, decimals));
        s += Attr("NumOperacion", pago.NumOperacion);
        s += Attr("RfcEmisorCtaOrd", UCase(pago.RfcEmisorCtaOrd));
        s += Attr("NomBancoOrdExt", pago.NomBancoOrdExt);
        s += Attr("CtaOrdenante", pago.CtaOrdenante);
        s += Attr("RfcEmisorCtaBen", UCase(pago.RfcEmisorCtaBen));
        s += Attr("CtaBeneficiario", pago.CtaBeneficiario);
        if (pago.FormaDePagoP == "03") {
            s += Attr("TipoCadPago", pago.TipoCadPago);
            s += Attr("CertPago", pago.CertPago);
            s += Attr("CadPago", UCase(pago.CadPago));
            s += Attr("SelloPago", pago.SelloPago);
        }
        s += ">";
        auto docs = pago.DoctoRelacionados();
        for (int32_t i = 1; i <= docs->Count(); ++i) s += Docto(*docs->Item(Variant(i)));
        s += "</pago10:Pago>";
        return s;
    }

    std::string Docto(const clsDoctoRelacionado& dr) {
        HostEngineRef eng = PaymentReceiptText::Engine();
        std::string s = "     <pago10:DoctoRelacionado" + Attr("IdDocumento", dr.IdDocumento) + Attr("Serie", dr.Serie) +
                        Attr("Folio", dr.Folio) + Attr("MonedaDR", dr.MonedaDR);
        // The amounts follow the paid document's own currency.
        Variant documentId =
            eng->Dlookupvalue("DocumentID", "DocDocumentCFD", "CFDIFolioFiscal=" + SqlQuote(dr.IdDocumento));
        const int16_t decimals = CurrencyDecimals(eng->Dlookupvalue(
            "CurrencyID", "docDocument", "DocumentID=" + PaymentReceiptText::IdText(documentId)));
        s += Attr("TipoCambioDR", FormatDecimalAmount(dr.TipoCambioDR, 6), dr.TipoCambioDR != 0);
        s += Attr("MetodoDePagoDR", dr.MetodoDePagoDR);
        s += Attr("NumParcialidad", Variant(dr.NumParcialidad), dr.NumParcialidad != 0);
        s += Attr("ImpSaldoAnt", FormatDecimalAmount(dr.ImpSaldoAnt, decimals), dr.ImpSaldoAntRequerido);
        s += Attr("ImpPagado", FormatDecimalAmount(dr.ImpPagado, decimals), dr.ImpPagadoRequerido);
        s += Attr("ImpSaldoInsoluto", FormatDecimalAmount(dr.ImpSaldoInsoluto, decimals), dr.ImpSaldoInsolutoRequerido);
        s += "/>";
        return s;
    }

    clsDocument40& d_;
};

std::string clsDocument40::GetXMLPago() {
    Pagos10Writer writer(*this);
    return writer.Write();
}

} // namespace fiscora
