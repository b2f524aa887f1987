// The CFDI 3.3 document record: child collections created on first read,
// field access by name, the document-kind keyword, the attribute builder and
// the choice of writer.
#include "cfdi_v33/clsDocument33.h"

#include "core/common/DocumentRecord.h"
#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItemRetentions.h"
#include "model/clsDocumentItems33.h"
#include "model/clsPagos10.h"
#include "model/clsPagos20.h"

namespace fiscora {

// Gives the record its child objects, creating them on demand, and hands its small header services
// to shared helpers. Each creating accessor passes its private pointer and a factory to
// EnsureChildObject, while the matching setter just moves the caller's pointer in, null included.
// The writers are chosen from DocumentType alone, so a loader has to set that field before GetXML
// is called.
clsDocument33::clsDocument33() = default;
clsDocument33::~clsDocument33() = default;

// ---- Objects created on first read --------------------------------------------

std::shared_ptr<clsDocumentItems33> clsDocument33::DocumentItems() {
    return EnsureChildObject(documentItems_, NewChildObject<clsDocumentItems33>);
}
void clsDocument33::SetDocumentItems(std::shared_ptr<clsDocumentItems33> v) { documentItems_ = std::move(v); }
std::shared_ptr<DocTaxes> clsDocument33::ImpuestosTrasladados() {
    return EnsureChildObject(impuestosTrasladados_, NewDocTaxes);
}
void clsDocument33::SetImpuestosTrasladados(std::shared_ptr<DocTaxes> v) { impuestosTrasladados_ = std::move(v); }
std::shared_ptr<DocTaxes> clsDocument33::ImpuestosRetenidos() {
    return EnsureChildObject(impuestosRetenidos_, NewDocTaxes);
}
void clsDocument33::SetImpuestosRetenidos(std::shared_ptr<DocTaxes> v) { impuestosRetenidos_ = std::move(v); }
std::shared_ptr<clsCfdiRelacionados33> clsDocument33::CfdiRelacionados() {
    return EnsureChildObject(cfdiRelacionados_, NewChildObject<clsCfdiRelacionados33>);
}
void clsDocument33::SetCfdiRelacionados(std::shared_ptr<clsCfdiRelacionados33> v) {
    cfdiRelacionados_ = std::move(v);
}
// Reading is not a neutral test for payments: once this has been called, pagos_ holds an object
// even if no payment was ever loaded.
std::shared_ptr<clsPagos10> clsDocument33::Pagos() { return EnsureChildObject(pagos_, NewChildObject<clsPagos10>); }
void clsDocument33::SetPagos(std::shared_ptr<clsPagos10> v) { pagos_ = std::move(v); }
// The getter paired with this setter returns pagos20_ as it stands, so unlike Pagos() it can hand
// back null.
void clsDocument33::SetPagos20(std::shared_ptr<clsPagos20> v) { pagos20_ = std::move(v); }
std::shared_ptr<clsDocumentItemRetentions> clsDocument33::DocumentItemsRetention() {
    return EnsureChildObject(documentItemsRetention_, NewChildObject<clsDocumentItemRetentions>);
}
void clsDocument33::SetDocumentItemsRetention(std::shared_ptr<clsDocumentItemRetentions> v) {
    documentItemsRetention_ = std::move(v);
}

// ---- Value, keyword, attribute ---------------------------------------------------

Variant clsDocument33::Value(const std::string& FieldName) { return HeaderFieldValue(*this, FieldName); }

// The keyword is worked out from DocumentType on every call; the TipoDeComprobante field is
// neither read nor updated here.
std::string clsDocument33::GetTipoDeComprobante() const { return DocumentKindKeyword(DocumentType); }

std::string clsDocument33::GetXML() {
    // A document whose DocumentType is still 0 also takes the default branch, so an unset type
    // gives CFDI 3.3 text rather than an error.
    switch (DocumentType) {
    case 44: return GetXMLCartaPorte();
    case 83: return GetXMLRetention();
    default: return GetXMLCFDI33();
    }
}

std::string clsDocument33::BuildAttribute(const std::string& Name, const Variant& Value, bool Emit) const {
    return BuildDocumentAttribute(Name, Value, Emit);
}

} // namespace fiscora
