// The CFDI 4.0 document record: child collections, field access by name, the
// document-kind keyword, the attribute builder and the choice of writer.
#include "cfdi_v40/clsDocument40.h"

#include "core/common/DocumentAction.h"
#include "core/common/DocumentRecord.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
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

// Holds the behaviour of one document record: it hands out child collections, answers questions
// about its fields and picks the writer that turns them into XML. Loaders fill the fields and
// collections first, because GetXML chooses by DocumentType at the moment of the call. Field
// lookup, the kind keyword and attribute building are passed on to shared functions, while
// logging, messages and the host engine are reached through small static wrappers.
clsDocument40::clsDocument40() = default;

// The body runs before the members are destroyed, so the reference to the private lines is dropped
// first; the collection itself lives on while another shared_ptr holds it.
clsDocument40::~clsDocument40() { privateItems40_.reset(); }

// ---- Objects created on first use ----------------------------------------------

std::shared_ptr<clsComplementRetentionItems> clsDocument40::ComplementRetentionItems() {
    // The factory is handed over uncalled, since a collection is needed only when the field is
    // still unset. A read can therefore change the record, which is why this accessor and its
    // siblings are not const.
    return EnsureChildObject(complementRetentionItems_, NewChildObject<clsComplementRetentionItems>);
}
// Moves the pointer in without copying the collection, so a caller that kept its own pointer goes
// on editing the same object.
void clsDocument40::SetComplementRetentionItems(std::shared_ptr<clsComplementRetentionItems> v) {
    complementRetentionItems_ = std::move(v);
}
std::shared_ptr<clsDocumentItems40> clsDocument40::DocumentItems() {
    return EnsureChildObject(documentItems_, NewChildObject<clsDocumentItems40>);
}
void clsDocument40::SetDocumentItems(std::shared_ptr<clsDocumentItems40> v) { documentItems_ = std::move(v); }
// Transferred and withheld taxes share one factory but sit in separate fields, so a tax added to
// one collection does not show up in the other.
std::shared_ptr<DocTaxes> clsDocument40::ImpuestosTrasladados() { return EnsureChildObject(impuestosTrasladados_, NewDocTaxes); }
void clsDocument40::SetImpuestosTrasladados(std::shared_ptr<DocTaxes> v) { impuestosTrasladados_ = std::move(v); }
std::shared_ptr<DocTaxes> clsDocument40::ImpuestosRetenidos() { return EnsureChildObject(impuestosRetenidos_, NewDocTaxes); }
void clsDocument40::SetImpuestosRetenidos(std::shared_ptr<DocTaxes> v) { impuestosRetenidos_ = std::move(v); }
std::shared_ptr<clsCfdiRelacionados40> clsDocument40::CfdiRelacionados() {
    return EnsureChildObject(cfdiRelacionados_, NewChildObject<clsCfdiRelacionados40>);
}
void clsDocument40::SetCfdiRelacionados(std::shared_ptr<clsCfdiRelacionados40> v) { cfdiRelacionados_ = std::move(v); }
std::shared_ptr<clsPagos20> clsDocument40::Pagos() { return EnsureChildObject(pagos_, NewChildObject<clsPagos20>); }
void clsDocument40::SetPagos(std::shared_ptr<clsPagos20> v) { pagos_ = std::move(v); }
std::shared_ptr<clsDocumentItemRetentions> clsDocument40::DocumentItemsRetention() {
    return EnsureChildObject(documentItemsRetention_, NewChildObject<clsDocumentItemRetentions>);
}
void clsDocument40::SetDocumentItemsRetention(std::shared_ptr<clsDocumentItemRetentions> v) {
    documentItemsRetention_ = std::move(v);
}
std::shared_ptr<clsDocumentItems40> clsDocument40::GetclsDocumentItems40() {
    return EnsureChildObject(privateItems40_, NewChildObject<clsDocumentItems40>);
}
void clsDocument40::SetclsDocumentItems40(std::shared_ptr<clsDocumentItems40> v) { privateItems40_ = std::move(v); }

// ---- Value ------------------------------------------------------------------------

Variant clsDocument40::Value(const std::string& FieldName) { return HeaderFieldValue(*this, FieldName); }

// ---- GetTipoDeComprobante ------------------------------------------------------

std::string clsDocument40::GetTipoDeComprobante() const { return DocumentKindKeyword(DocumentType); }

// ---- BuildAttribute --------------------------------------------------------------

std::string clsDocument40::BuildAttribute(const std::string& Name, const Variant& Value, bool Emit) const {
    return BuildDocumentAttribute(Name, Value, Emit);
}

// ---- Host services -------------------------------------------------------------

std::shared_ptr<IHostEngine> clsDocument40::HostEngine() { return RequireQuindleLib(); }

void clsDocument40::LogText(const std::string& text) { LogActivity(text, false); }

void clsDocument40::ShowMessage(const std::string& text, MessageKind kind, const std::string& title) {
    // Every kind other than Information takes the plain branch, so a kind added to the enum would
    // show without an icon until it gets a branch here.
    if (kind == MessageKind::Information)
        MsgBox(text, vbInformation, title);
    else
        MsgBox(text, vbOKOnly, title);
}

// ---- GetXML ----------------------------------------------------------------------

std::string clsDocument40::GetXML() {
    // A new document has DocumentType 0 and so lands in the default, which makes setting the type
    // a precondition for the other two writers. The switch has no case that selects GetXMLPago or
    // GetXMLPago20.
    switch (DocumentType) {
    case 44: return GetXMLCartaPorte();
    case 83: return GetXMLRetention();
    default: return GetXMLCFDI40();
    }
}

} // namespace fiscora
