// Header, related CFDI, parties and concept lines of the payment receipts
// (Pagos 2.0 on CFDI 4.0 and Pagos 1.0 on the CFDI 3.3 layout).
#include "cfdi_v40/clsDocument40_PaymentText.h"

#include "core/AmountFormat.h"
#include "core/ThreadSettings.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsPartes33.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

#include <cmath>

namespace fiscora {

// Forwards to the document's own builder, so every piece written here follows one escaping rule.
// The text it returns begins with a space, which lets callers join attributes directly and open a
// tag with or without a trailing space; a doubled space inside a start tag has no meaning in XML.
std::string PaymentReceiptText::Attr(const clsDocument40& d, const std::string& name, const Variant& value, bool emit) {
    return d.BuildAttribute(name, value, emit);
}

// Nothing is cached here: each call asks for the engine again, unlike RetentionWriter, which keeps
// the reference for its whole run.
HostEngineRef PaymentReceiptText::Engine() { return RequireQuindleLib(); }

// Null is tested before the conversion so that it raises its own error instead of whatever CDbl
// would do with it. The value then has to be finite and equal to its floor: 15 gives "15", while
// 15.5, an infinity or NaN raises a type mismatch. Callers can therefore put the result in a
// criteria text as plain digits.
std::string PaymentReceiptText::IdText(const Variant& id) {
    if (id.IsNull()) RaiseError(vberr::InvalidUseOfNull);
    const double v = CDbl(id);
    if (!std::isfinite(v) || v != std::floor(v)) RaiseError(vberr::TypeMismatch);
    return PlainNumberText(v);
}

// Joins the attributes in a fixed sequence. Optional texts such as Serie, CondicionesDePago or
// Confirmacion need no test here, because the builder returns nothing for an empty value. The
// element's tag and its namespace declarations are left to the caller.
std::string PaymentReceiptText::RootAttributes(const clsDocument40& d, const Layout& layout) {
    std::string s;
    s += Attr(d, "Version", layout.version);
    s += Attr(d, "Serie", d.Serie);
    s += Attr(d, "Folio", d.Folio);
    s += Attr(d, "Fecha", d.Fecha);
    s += Attr(d, "Sello", "Sello");
    s += Attr(d, "FormaPago", d.FormaPago);
    s += Attr(d, "NoCertificado", d.NoCertificado);
    s += Attr(d, "Certificado", "Certificado");
    s += Attr(d, "CondicionesDePago", d.CondicionesDePago);
    s += Attr(d, "SubTotal", PlainNumberText(d.SubTotal));
    // The amount is already turned into text here, so the number itself is tested through the emit
    // argument: a discount of 0 leaves the attribute out. SubTotal and Total pass no such
    // condition.
    s += Attr(d, "Descuento", PlainNumberText(d.Descuento), d.Descuento != 0);
    s += Attr(d, "Moneda", d.Moneda);
    // An exchange rate of 0 counts as not given and drops the attribute; a rate of 1 is written.
    s += Attr(d, "TipoCambio", PlainNumberText(d.TipoCambio), d.TipoCambio != 0);
    s += Attr(d, "Total", PlainNumberText(d.Total));
    s += Attr(d, "TipoDeComprobante", d.TipoDeComprobante);
    s += Attr(d, "MetodoPago", d.MetodoPago);
    s += Attr(d, "LugarExpedicion", d.LugarExpedicion);
    s += Attr(d, "Confirmacion", d.Confirmacion);
    // Exportacion exists in CFDI 4.0 but not in 3.3, so writing it for the older layout would
    // break that schema.
    if (layout.cfdi40) s += Attr(d, "Exportacion", "01");
    return s;
}

std::string PaymentReceiptText::RelatedCfdi(clsDocument40& d) {
    auto rel = d.CfdiRelacionados();
    // With no related documents the whole group is left out, since an empty CfdiRelacionados
    // element would not be valid.
    if (rel->Count() < 1) return {};
    // The relation type is read from the collection and written once, so all the UUIDs that follow
    // share it.
    std::string s = "<cfdi:CfdiRelacionados " + Attr(d, "TipoRelacion", rel->TipoRelacion) + ">";
    for (const auto& r : *rel) s += "<cfdi:CfdiRelacionado " + Attr(d, "UUID", r->UUID) + "/>";
    s += "</cfdi:CfdiRelacionados>";
    return s;
}

// The RFC is upper-cased on the way out; the document's own field is not changed.
std::string PaymentReceiptText::Emisor(const clsDocument40& d) {
    return "<cfdi:Emisor " + Attr(d, "Rfc", UCase(d.Emisor_RFC)) + Attr(d, "Nombre", d.Emisor_Nombre) +
           Attr(d, "RegimenFiscal", d.Emisor_RegimenFiscal) + "/>";
}

std::string PaymentReceiptText::Receptor(const clsDocument40& d, const Layout& layout) {
    std::string s = "<cfdi:Receptor " + Attr(d, "Rfc", UCase(d.Receptor_RFC)) + Attr(d, "Nombre", d.Receptor_Nombre) +
                    Attr(d, "ResidenciaFiscal", d.Receptor_ResidenciaFiscal) +
                    Attr(d, "NumRegIdTrib", d.Receptor_NumRegIdTrib) + Attr(d, "UsoCFDI", d.Receptor_UsoCFDI);
    // The 3.3 layout has no attributes for the receiver's regime and postal code, so both stay
    // inside this branch.
    if (layout.cfdi40) {
        // The generic foreign receiver takes the postal code of issue.
        const std::string& domicilio =
            d.Receptor_RFC == "XEXX010101000" ? d.LugarExpedicion : d.DomicilioFiscalReceptor;
        s += Attr(d, "RegimenFiscalReceptor", d.RegimenFiscalReceptor);
        s += Attr(d, "DomicilioFiscalReceptor", domicilio);
    }
    return s + "/>";
}

namespace {

// The five pieces of a concept's tax: base, code, factor, rate (a fraction,
// six decimals) and amount.
std::string TaxPieces(const clsDocument40& d, const DocTax& t) {
    // The rate is forced to six decimals, so 0.16 becomes "0.160000"; base and amount keep the
    // number's own text. Shared by transferred and withheld taxes, which differ in the element
    // name the caller puts in front.
    return PaymentReceiptText::Attr(d, "Base", PlainNumberText(t.Base())) +
           PaymentReceiptText::Attr(d, "Impuesto", t.Impuesto()) +
           PaymentReceiptText::Attr(d, "TipoFactor", t.TipoFactor()) +
           PaymentReceiptText::Attr(d, "TasaOCuota", Format(t.TasaOCuota(), "0.000000")) +
           PaymentReceiptText::Attr(d, "Importe", PlainNumberText(t.Importe()));
}

} // namespace

// Builds each concept as one start tag with its attributes, closes that tag, and then appends the
// child elements. The children must keep this sequence, because the CFDI schema fixes their order.
// Concepto_ComplementoConcepto is inserted as it stands, without passing through Attr, so it must
// already be well-formed XML.
std::string PaymentReceiptText::Conceptos(clsDocument40& d, const Layout& layout) {
    std::string s = "<cfdi:Conceptos>";
    auto items = d.DocumentItems();
    for (const auto& it : *items) {
        // No space is needed after the element name, since each attribute brings its own leading
        // one. The spaces before the tag are indentation between elements.
        s += "    <cfdi:Concepto";
        s += Attr(d, "ClaveProdServ", it->Concepto_ClaveProdServ);
        s += Attr(d, "NoIdentificacion", it->Concepto_NoIdentificacion);
        s += Attr(d, "Cantidad", it->Concepto_Cantidad);
        s += Attr(d, "ClaveUnidad", it->Concepto_ClaveUnidad);
        s += Attr(d, "Unidad", it->Concepto_Unidad);
        s += Attr(d, "Descripcion", it->Concepto_Description);
        s += Attr(d, "ValorUnitario", PlainNumberText(it->Concepto_ValorUnitario));
        s += Attr(d, "Importe", PlainNumberText(it->Concepto_Importe));
        s += Attr(d, "Descuento", PlainNumberText(it->Concepto_DescuentoMonto), it->Concepto_DescuentoMonto != 0);
        // A payment receipt's concept is never an object of tax.
        if (layout.cfdi40) s += Attr(d, "ObjetoImp", "01");
        s += ">";

        auto traslados = it->ImpuestosTrasladados();
        auto retenidos = it->ImpuestosRetenidos();
        if (traslados->Count() > 0) {
            s += "         <cfdi:Impuestos>";
            s += "             <cfdi:Traslados>";
            for (const auto& t : *traslados) s += "                 <cfdi:Traslado" + TaxPieces(d, *t) + "/>";
            s += "             </cfdi:Traslados>";
            if (retenidos->Count() > 0) {
                s += "             <cfdi:Retenciones>";
                for (const auto& t : *retenidos) s += "                 <cfdi:Retencion" + TaxPieces(d, *t) + "/>";
                s += "             </cfdi:Retenciones>";
            }
            s += "         </cfdi:Impuestos>";
        }
        // The third party's data stands right after the taxes, where the
        // CFDI 4.0 schema puts it.
        if (layout.cfdi40 && !d.RfcACuentaTerceros.empty()) {
            // These fields belong to the document, not to the line, so a receipt with three
            // concepts repeats the same third party three times.
            s += " <cfdi:ACuentaTerceros " + Attr(d, "RfcACuentaTerceros", d.RfcACuentaTerceros) +
                 Attr(d, "NombreACuentaTerceros", d.NombreACuentaTerceros) +
                 Attr(d, "RegimenFiscalACuentaTerceros", d.RegimenFiscalACuentaTerceros) +
                 Attr(d, "DomicilioFiscalACuentaTerceros", d.DomicilioFiscalACuentaTerceros) + " />";
        }
        // The customs number decides whether the element exists at all. Without this test an empty
        // number would still leave an InformacionAduanera element with no attribute.
        if (!it->Concepto_InformacionAduanera_NumeroPedimento.empty())
            s += "         <cfdi:InformacionAduanera" +
                 Attr(d, "NumeroPedimento", it->Concepto_InformacionAduanera_NumeroPedimento) + "/>";
        if (!it->Concepto_CuentaPredial_Numero.empty())
            s += "         <cfdi:CuentaPredial" + Attr(d, "Numero", it->Concepto_CuentaPredial_Numero) + "/>";
        // The line's complement is element content, never part of a start tag.
        if (!it->Concepto_ComplementoConcepto.empty())
            s += "         <cfdi:ComplementoConcepto>" + it->Concepto_ComplementoConcepto + "</cfdi:ComplementoConcepto>";
        // Parts come last among the children, after the complement, as the schema's order
        // requires. Each one is a self-closed element, and a line without parts adds nothing.
        auto partes = it->Partes();
        for (const auto& p : *partes) {
            s += "                 <cfdi:Parte" + Attr(d, "ClaveProdServ", p->ClaveProdServ) +
                 Attr(d, "NoIdentificacion", p->NoIdentificacion) + Attr(d, "Cantidad", p->Cantidad) +
                 Attr(d, "Unidad", p->Unidad) + Attr(d, "Descripcion", p->Description) +
                 Attr(d, "ValorUnitario", PlainNumberText(p->ValorUnitario)) +
                 Attr(d, "Importe", PlainNumberText(p->Importe)) + "/>";
        }
        s += "    </cfdi:Concepto>";
    }
    s += "</cfdi:Conceptos>";
    return s;
}

} // namespace fiscora
