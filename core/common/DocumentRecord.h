#pragma once
// What the CFDI 3.3 and 4.0 document records do alike: the attribute builder
// of their writers, the document-kind keyword, header fields by name and the
// child objects created on first read. Each document class keeps thin
// members that call into these.
#include "platform/runtime/Strings.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fiscora {

// " Name=\"value\"" for a start tag, or "" when `emit` is false or the value
// is blank. The value is converted to text (a number in plain notation, at
// most 15 significant digits), every CR LF pair is removed and the text is
// escaped once here, so writers pass raw field values and the fields keep
// theirs.
std::string BuildDocumentAttribute(const std::string& name, const Variant& value, bool emit = true);

// Document-kind keyword of a host document type ("FACTURA", "NOTA_DE_CREDITO",
// ..., "FACTURA" for any code outside the table).
std::string DocumentKindKeyword(int32_t documentType);

// The object in `slot`, created by `make` when the slot is empty and kept.
template <class T, class Make>
std::shared_ptr<T>& EnsureChildObject(std::shared_ptr<T>& slot, Make make) {
    if (!slot) slot = make();
    return slot;
}

template <class T>
std::shared_ptr<T> NewChildObject() {
    return std::make_shared<T>();
}

// Shows "Campo '<name>' no encontrado" (OK button, no caption) for a name
// `HeaderFieldValue` does not know.
void ShowUnknownFieldName(const std::string& fieldName);

// `Value(FieldName)` of the 3.3 and 4.0 documents: the header fields the host
// reads by name, compared without regard to letter case; amounts as Double,
// the rest as text. A 4.0 document also answers "CFDIExportacion" and
// "DomicilioFiscalReceptor". Any other name shows the not-found message and
// gives Empty.
template <class Doc>
Variant HeaderFieldValue(Doc& doc, const std::string& fieldName) {
    struct Entry {
        const char* name;
        std::string Doc::*text;
        double Doc::*number;
    };
    static const std::vector<Entry> table = [] {
        std::vector<Entry> t = {
            {"Serie", &Doc::Serie, nullptr},
            {"Folio", &Doc::Folio, nullptr},
            {"Fecha", &Doc::Fecha, nullptr},
            {"Sello", &Doc::Sello, nullptr},
            {"FormaPago", &Doc::FormaPago, nullptr},
            {"NoCertificado", &Doc::NoCertificado, nullptr},
            {"Certificado", &Doc::Certificado, nullptr},
            {"CondicionesDePago", &Doc::CondicionesDePago, nullptr},
            {"SubTotal", nullptr, &Doc::SubTotal},
            {"Descuento", nullptr, &Doc::Descuento},
            {"Moneda", &Doc::Moneda, nullptr},
            {"TipoCambio", nullptr, &Doc::TipoCambio},
            {"Total", nullptr, &Doc::Total},
            {"TipoDeComprobante", &Doc::TipoDeComprobante, nullptr},
            {"MetodoPago", &Doc::MetodoPago, nullptr},
            {"LugarExpedicion", &Doc::LugarExpedicion, nullptr},
            {"Confirmacion", &Doc::Confirmacion, nullptr},
            {"Emisor_RFC", &Doc::Emisor_RFC, nullptr},
            {"Emisor_Nombre", &Doc::Emisor_Nombre, nullptr},
            {"Emisor_RegimenFiscal", &Doc::Emisor_RegimenFiscal, nullptr},
            {"Receptor_RFC", &Doc::Receptor_RFC, nullptr},
            {"Receptor_Nombre", &Doc::Receptor_Nombre, nullptr},
            {"Receptor_ResidenciaFiscal", &Doc::Receptor_ResidenciaFiscal, nullptr},
            {"Receptor_NumRegIdTrib", &Doc::Receptor_NumRegIdTrib, nullptr},
            {"Receptor_UsoCFDI", &Doc::Receptor_UsoCFDI, nullptr},
        };
        if constexpr (requires { &Doc::CFDIExportacion; &Doc::DomicilioFiscalReceptor; }) {
            t.push_back({"CFDIExportacion", &Doc::CFDIExportacion, nullptr});
            t.push_back({"DomicilioFiscalReceptor", &Doc::DomicilioFiscalReceptor, nullptr});
        }
        return t;
    }();
    for (const auto& e : table) {
        if (!StrEquals(e.name, fieldName, vbTextCompare)) continue;
        if (e.number) return Variant(doc.*e.number);
        return Variant(doc.*e.text);
    }
    ShowUnknownFieldName(fieldName);
    return Variant();
}

// A batch driver's last step for each document: the long texts of a
// document whose outcome is saved and shown (its XML, seals, certificates,
// original chains, QR image) are let go with their buffers, so a batch holds
// per finished document only its ids, status and messages and its memory
// stays flat however many documents it stamps.
template <class Doc>
void ReleaseFinishedDocumentTexts(Doc& d) {
    for (std::string* text : {&d.XML, &d.CFDFileXML, &d.Sello, &d.Certificado, &d.RespuestaCFDSello,
                              &d.RespuestaCFDCadenaOriginal, &d.RespuestaCFDCertificado,
                              &d.RespuestaCFDISelloDigitalSAT, &d.RespuestaCFDISelloDigitalEmisor,
                              &d.RespuestaCFDICadenaOriginal, &d.RespuestaCFDITimbreImage})
        std::string().swap(*text);
}

} // namespace fiscora
