#pragma once
// Text pieces shared by the payment-receipt writers: the Pagos 2.0 receipt
// (CFDI 4.0) and the Pagos 1.0 receipt (CFDI 3.3 layout) of the 3.3 and 4.0
// documents. All write the same header, related CFDI, parties and concept
// lines; the differences between the two layouts are the parameters below,
// and the 4.0-only pieces are written only for a 4.0 record.
//
// Every attribute goes through BuildDocumentAttribute, which escapes the
// value once, so names, series, units or RFCs holding "&", "<" or quotes
// give a well-formed, valid text and the document's fields keep theirs.
#include "core/common/AmountFormat.h"
#include "core/common/DocumentRecord.h"
#include "core/write/ComprobanteWriter.h"
#include "platform/engine/DocTaxes.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

#include <cstdint>
#include <string>

namespace fiscora {

class PaymentReceiptText {
public:
    struct Layout {
        const char* version;        // "4.0" or "3.3"
        bool cfdi40;                // 4.0 attributes (Exportacion, ObjetoImp, receiver's regime and address)
    };

    // " Name=\"value\"" or "" (empty value or `emit` false), escaped.
    template <class Doc>
    static std::string Attr(const Doc&, const std::string& name, const Variant& value, bool emit = true) {
        return BuildDocumentAttribute(name, value, emit);
    }

    // The root's " xsi:schemaLocation" with the layout's `pairs` and those
    // of the authority's concept complements the lines carry, as every
    // writer declares them.
    template <class Doc>
    static std::string SchemaLocation(Doc& d, const std::string& pairs) {
        std::string complements;
        for (const auto& line : *d.DocumentItems()) complements += line->Concepto_ComplementoConcepto;
        const std::string more = MissingComplementLocations(complements, pairs);
        return " xsi:schemaLocation=\"" + pairs + (more.empty() ? std::string() : " " + more) + "\"";
    }
    // The root's attributes from `Version` to `Exportacion`/`Confirmacion`.
    template <class Doc>
    static std::string RootAttributes(const Doc& d, const Layout& layout);
    // One `cfdi:CfdiRelacionados` group with the collection's relation type,
    // or "" when there is no related CFDI.
    template <class Doc>
    static std::string RelatedCfdi(Doc& d);
    template <class Doc>
    static std::string Emisor(const Doc& d) {
        return IssuerText(d);
    }
    template <class Doc>
    static std::string Receptor(const Doc& d, const Layout& layout);
    // `cfdi:Conceptos` with every line of `DocumentItems`.
    template <class Doc>
    static std::string Conceptos(Doc& d, const Layout& layout);

    // The host engine of the calling thread; raises 91 when the host has not
    // set one.
    static HostEngineRef Engine();
    // A whole number from the host used inside a criteria text: the number's
    // digits. Null (no row) raises 94, a text that is not a number 13.
    static std::string IdText(const Variant& id);
    // The five pieces of a concept's tax: base, code, factor, rate (the
    // host's fraction, six decimals) and amount.
    static std::string TaxPieces(const DocTax& t);

private:
    template <class Doc>
    static constexpr bool Is40(const Layout& layout) {
        return cfdiwriter::kIsCfdi40Record<Doc> && layout.cfdi40;
    }
};

template <class Doc>
std::string PaymentReceiptText::RootAttributes(const Doc& d, const Layout& layout) {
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
    s += Attr(d, "Descuento", PlainNumberText(d.Descuento), d.Descuento != 0);
    s += Attr(d, "Moneda", d.Moneda);
    s += Attr(d, "TipoCambio", ExchangeRateText(d.TipoCambio), d.TipoCambio != 0);
    s += Attr(d, "Total", PlainNumberText(d.Total));
    s += Attr(d, "TipoDeComprobante", d.TipoDeComprobante);
    s += Attr(d, "MetodoPago", d.MetodoPago);
    s += Attr(d, "LugarExpedicion", d.LugarExpedicion);
    s += Attr(d, "Confirmacion", d.Confirmacion);
    if (Is40<Doc>(layout)) s += Attr(d, "Exportacion", "01");
    return s;
}

template <class Doc>
std::string PaymentReceiptText::RelatedCfdi(Doc& d) {
    auto rel = d.CfdiRelacionados();
    if (rel->Count() < 1) return {};
    std::string s = "<cfdi:CfdiRelacionados " + Attr(d, "TipoRelacion", rel->TipoRelacion) + ">";
    for (const auto& r : *rel) s += "<cfdi:CfdiRelacionado " + Attr(d, "UUID", r->UUID) + "/>";
    s += "</cfdi:CfdiRelacionados>";
    return s;
}

template <class Doc>
std::string PaymentReceiptText::Receptor(const Doc& d, const Layout& layout) {
    std::string s = "<cfdi:Receptor " + Attr(d, "Rfc", UCase(d.Receptor_RFC)) + Attr(d, "Nombre", d.Receptor_Nombre) +
                    Attr(d, "ResidenciaFiscal", d.Receptor_ResidenciaFiscal) +
                    Attr(d, "NumRegIdTrib", d.Receptor_NumRegIdTrib) + Attr(d, "UsoCFDI", d.Receptor_UsoCFDI);
    if constexpr (cfdiwriter::kIsCfdi40Record<Doc>) {
        if (layout.cfdi40) {
            // The generic foreign receiver takes the postal code of issue.
            const std::string& domicilio =
                d.Receptor_RFC == "XEXX010101000" ? d.LugarExpedicion : d.DomicilioFiscalReceptor;
            s += Attr(d, "RegimenFiscalReceptor", d.RegimenFiscalReceptor);
            s += Attr(d, "DomicilioFiscalReceptor", domicilio);
        }
    }
    return s + "/>";
}

template <class Doc>
std::string PaymentReceiptText::Conceptos(Doc& d, const Layout& layout) {
    std::string s = "<cfdi:Conceptos>";
    auto items = d.DocumentItems();
    for (const auto& it : *items) {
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
        if (Is40<Doc>(layout)) s += Attr(d, "ObjetoImp", "01");
        s += ">";

        auto traslados = it->ImpuestosTrasladados();
        auto retenidos = it->ImpuestosRetenidos();
        if (traslados->Count() > 0) {
            s += "         <cfdi:Impuestos>";
            s += "             <cfdi:Traslados>";
            for (const auto& t : *traslados) s += "                 <cfdi:Traslado" + TaxPieces(*t) + "/>";
            s += "             </cfdi:Traslados>";
            if (retenidos->Count() > 0) {
                s += "             <cfdi:Retenciones>";
                for (const auto& t : *retenidos) s += "                 <cfdi:Retencion" + TaxPieces(*t) + "/>";
                s += "             </cfdi:Retenciones>";
            }
            s += "         </cfdi:Impuestos>";
        }
        // The third party's data stands right after the taxes, where the
        // CFDI 4.0 schema puts it.
        if constexpr (cfdiwriter::kIsCfdi40Record<Doc>) {
            if (layout.cfdi40 && !d.RfcACuentaTerceros.empty()) {
                s += " <cfdi:ACuentaTerceros " + Attr(d, "RfcACuentaTerceros", d.RfcACuentaTerceros) +
                     Attr(d, "NombreACuentaTerceros", d.NombreACuentaTerceros) +
                     Attr(d, "RegimenFiscalACuentaTerceros", d.RegimenFiscalACuentaTerceros) +
                     Attr(d, "DomicilioFiscalACuentaTerceros", d.DomicilioFiscalACuentaTerceros) + " />";
            }
        }
        if (!it->Concepto_InformacionAduanera_NumeroPedimento.empty())
            s += "         <cfdi:InformacionAduanera" +
                 Attr(d, "NumeroPedimento", it->Concepto_InformacionAduanera_NumeroPedimento) + "/>";
        if (!it->Concepto_CuentaPredial_Numero.empty())
            s += "         <cfdi:CuentaPredial" + Attr(d, "Numero", it->Concepto_CuentaPredial_Numero) + "/>";
        // The line's complement is element content, never part of a start tag.
        if (!it->Concepto_ComplementoConcepto.empty())
            s += "         <cfdi:ComplementoConcepto>" + it->Concepto_ComplementoConcepto + "</cfdi:ComplementoConcepto>";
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
