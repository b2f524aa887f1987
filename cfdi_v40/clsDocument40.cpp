// The CFDI 4.0 document record: child collections, field access by name, the
// document-kind keyword, the attribute builder and the choice of writer.
#include "cfdi_v40/clsDocument40.h"

#include "core/DocumentAction.h"
#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsComplementRetentionItems.h"
#include "model/clsDocumentItemRetentions.h"
#include "model/clsDocumentItems40.h"
#include "model/clsPagos20.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

namespace fiscora {

clsDocument40::clsDocument40() = default;

clsDocument40::~clsDocument40() { privateItems40_.reset(); }

// ---- Objects created on first use ----------------------------------------------

namespace {
template <class T, class Make>
std::shared_ptr<T>& Ensure(std::shared_ptr<T>& slot, Make make) {
    if (!slot) slot = make();
    return slot;
}
template <class T>
std::shared_ptr<T> MakeNew() { return std::make_shared<T>(); }
} // namespace

std::shared_ptr<clsComplementRetentionItems> clsDocument40::ComplementRetentionItems() {
    return Ensure(complementRetentionItems_, MakeNew<clsComplementRetentionItems>);
}
void clsDocument40::SetComplementRetentionItems(std::shared_ptr<clsComplementRetentionItems> v) {
    complementRetentionItems_ = std::move(v);
}
std::shared_ptr<clsDocumentItems40> clsDocument40::DocumentItems() {
    return Ensure(documentItems_, MakeNew<clsDocumentItems40>);
}
void clsDocument40::SetDocumentItems(std::shared_ptr<clsDocumentItems40> v) { documentItems_ = std::move(v); }
std::shared_ptr<DocTaxes> clsDocument40::ImpuestosTrasladados() { return Ensure(impuestosTrasladados_, NewDocTaxes); }
void clsDocument40::SetImpuestosTrasladados(std::shared_ptr<DocTaxes> v) { impuestosTrasladados_ = std::move(v); }
std::shared_ptr<DocTaxes> clsDocument40::ImpuestosRetenidos() { return Ensure(impuestosRetenidos_, NewDocTaxes); }
void clsDocument40::SetImpuestosRetenidos(std::shared_ptr<DocTaxes> v) { impuestosRetenidos_ = std::move(v); }
std::shared_ptr<clsCfdiRelacionados40> clsDocument40::CfdiRelacionados() {
    return Ensure(cfdiRelacionados_, MakeNew<clsCfdiRelacionados40>);
}
void clsDocument40::SetCfdiRelacionados(std::shared_ptr<clsCfdiRelacionados40> v) { cfdiRelacionados_ = std::move(v); }
std::shared_ptr<clsPagos20> clsDocument40::Pagos() { return Ensure(pagos_, MakeNew<clsPagos20>); }
void clsDocument40::SetPagos(std::shared_ptr<clsPagos20> v) { pagos_ = std::move(v); }
std::shared_ptr<clsDocumentItemRetentions> clsDocument40::DocumentItemsRetention() {
    return Ensure(documentItemsRetention_, MakeNew<clsDocumentItemRetentions>);
}
void clsDocument40::SetDocumentItemsRetention(std::shared_ptr<clsDocumentItemRetentions> v) {
    documentItemsRetention_ = std::move(v);
}
std::shared_ptr<clsDocumentItems40> clsDocument40::GetclsDocumentItems40() {
    return Ensure(privateItems40_, MakeNew<clsDocumentItems40>);
}
void clsDocument40::SetclsDocumentItems40(std::shared_ptr<clsDocumentItems40> v) { privateItems40_ = std::move(v); }

// ---- Value ------------------------------------------------------------------------

Variant clsDocument40::Value(const std::string& FieldName) {
    struct Entry {
        const char* name;
        std::string clsDocument40::*text;
        double clsDocument40::*number;
    };
    static const Entry table[] = {
        {"Serie", &clsDocument40::Serie, nullptr},
        {"Folio", &clsDocument40::Folio, nullptr},
        {"Fecha", &clsDocument40::Fecha, nullptr},
        {"Sello", &clsDocument40::Sello, nullptr},
        {"FormaPago", &clsDocument40::FormaPago, nullptr},
        {"NoCertificado", &clsDocument40::NoCertificado, nullptr},
        {"Certificado", &clsDocument40::Certificado, nullptr},
        {"CondicionesDePago", &clsDocument40::CondicionesDePago, nullptr},
        {"SubTotal", nullptr, &clsDocument40::SubTotal},
        {"Descuento", nullptr, &clsDocument40::Descuento},
        {"Moneda", &clsDocument40::Moneda, nullptr},
        {"TipoCambio", nullptr, &clsDocument40::TipoCambio},
        {"Total", nullptr, &clsDocument40::Total},
        {"TipoDeComprobante", &clsDocument40::TipoDeComprobante, nullptr},
        {"CFDIExportacion", &clsDocument40::CFDIExportacion, nullptr},
        {"DomicilioFiscalReceptor", &clsDocument40::DomicilioFiscalReceptor, nullptr},
        {"MetodoPago", &clsDocument40::MetodoPago, nullptr},
        {"LugarExpedicion", &clsDocument40::LugarExpedicion, nullptr},
        {"Confirmacion", &clsDocument40::Confirmacion, nullptr},
        {"Emisor_RFC", &clsDocument40::Emisor_RFC, nullptr},
        {"Emisor_Nombre", &clsDocument40::Emisor_Nombre, nullptr},
        {"Emisor_RegimenFiscal", &clsDocument40::Emisor_RegimenFiscal, nullptr},
        {"Receptor_RFC", &clsDocument40::Receptor_RFC, nullptr},
        {"Receptor_Nombre", &clsDocument40::Receptor_Nombre, nullptr},
        {"Receptor_ResidenciaFiscal", &clsDocument40::Receptor_ResidenciaFiscal, nullptr},
        {"Receptor_NumRegIdTrib", &clsDocument40::Receptor_NumRegIdTrib, nullptr},
        {"Receptor_UsoCFDI", &clsDocument40::Receptor_UsoCFDI, nullptr},
    };
    for (const auto& e : table) {
        if (!StrEquals(e.name, FieldName, vbTextCompare)) continue;
        if (e.number) return Variant(this->*e.number);
        return Variant(this->*e.text);
    }
    ShowMessage("Campo '" + FieldName + "' no encontrado", MessageKind::Plain, "");
    return Variant();
}

// ---- GetTipoDeComprobante ------------------------------------------------------

std::string clsDocument40::GetTipoDeComprobante() const {
    return DocumentTypeKeyword(DocumentType, DocumentNameTable::Cfdi33And40);
}

// ---- BuildAttribute --------------------------------------------------------------

std::string clsDocument40::BuildAttribute(const std::string& Name, const Variant& Value, bool Emit) const {
    if (!Emit) return {};
    std::string text;
    if (Value.IsString()) text = Value.AsString();
    else if (Value.IsNumber() && !Value.IsBoolean()) text = PlainNumberText(CDbl(Value));
    else text = Str(Value);
    // A value made only of blanks writes nothing; other values keep their blanks.
    if (text.find_first_not_of(' ') == std::string::npos) return {};
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        clean += text[i];
    }
    // Escaped here, for every attribute of every writer. XmlEscape takes a
    // reference the XML parser knows (the five predefined entities, a
    // character reference) as already escaped; any other "&" is data, also in
    // a text such as "AT&T;" that only looks like an entity reference.
    XmlEscape(clean);
    return " " + Name + "=\"" + clean + "\"";
}

// ---- Host services -------------------------------------------------------------

std::shared_ptr<IHostEngine> clsDocument40::HostEngine() { return RequireQuindleLib(); }

void clsDocument40::LogText(const std::string& text) { LogActivity(text, false); }

void clsDocument40::ShowMessage(const std::string& text, MessageKind kind, const std::string& title) {
    if (kind == MessageKind::Information)
        MsgBox(text, vbInformation, title);
    else
        MsgBox(text, vbOKOnly, title);
}

// ---- GetXML ----------------------------------------------------------------------

std::string clsDocument40::GetXML() {
    switch (DocumentType) {
    case 44: return GetXMLCartaPorte();
    case 83: return GetXMLRetention();
    default: return GetXMLCFDI40();
    }
}

} // namespace fiscora
