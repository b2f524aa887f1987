// The CFDI 3.2 document record: objects created on first read, the issuer and
// receiver RFC with their fallback to the read XML, the choice of action, the
// document-kind names and the release order.
#include "cfdi_v32/clsDocument.h"

#include "cfdi_v32/XMLDocument.h"
#include "core/common/DocumentAction.h"
#include "core/common/ThreadSettings.h"
#include "model/clsBankAccounts.h"
#include "model/clsDeduccionesDocumentItems.h"
#include "model/clsDocumentDiscounts.h"
#include "model/clsDocumentItems.h"
#include "model/clsHorasExtrasDocumentItems.h"
#include "model/clsIncapacidadesDocumentItems.h"
#include "model/clsPercepcionesDocumentItems.h"

namespace fiscora {

namespace {
// Returns the slot itself, filled if it was null, so the getters built on it never give null.
// Setting one of those members to null therefore amounts to a reset: the next read creates an
// empty object.
template <class T>
std::shared_ptr<T>& EnsureV32Object(std::shared_ptr<T>& slot) {
    if (!slot) slot = std::make_shared<T>();
    return slot;
}
} // namespace

clsDocument::clsDocument() = default;

// The document lets go of its discounts first, then of its lines; the other
// references go with the object.
clsDocument::~clsDocument() {
    // Without these two resets the order would follow the members' declaration, in reverse. Each
    // reset drops only this document's reference, so a collection that someone else holds lives
    // on.
    documentDiscounts_.reset();
    documentItems_.reset();
}

// Tax collections come from NewDocTaxes instead of EnsureV32Object, but behave alike: created on
// first read, and again after being set to null.
std::shared_ptr<DocTaxes> clsDocument::ImpuestosRetenidos() {
    if (!impuestosRetenidos_) impuestosRetenidos_ = NewDocTaxes();
    return impuestosRetenidos_;
}
void clsDocument::SetImpuestosRetenidos(std::shared_ptr<DocTaxes> v) { impuestosRetenidos_ = std::move(v); }
std::shared_ptr<DocTaxes> clsDocument::ImpuestosTrasladados() {
    if (!impuestosTrasladados_) impuestosTrasladados_ = NewDocTaxes();
    return impuestosTrasladados_;
}
void clsDocument::SetImpuestosTrasladados(std::shared_ptr<DocTaxes> v) { impuestosTrasladados_ = std::move(v); }

std::shared_ptr<cfdi32::XMLDocument> clsDocument::XMLDocument() { return EnsureV32Object(xmlDocument_); }
void clsDocument::SetXMLDocument(std::shared_ptr<cfdi32::XMLDocument> v) { xmlDocument_ = std::move(v); }

std::shared_ptr<clsHorasExtrasDocumentItems> clsDocument::HorasExtrasDocumentItems() {
    return EnsureV32Object(horasExtras_);
}
void clsDocument::SetHorasExtrasDocumentItems(std::shared_ptr<clsHorasExtrasDocumentItems> v) {
    horasExtras_ = std::move(v);
}
std::shared_ptr<clsIncapacidadesDocumentItems> clsDocument::IncapacidadesDocumentItems() {
    return EnsureV32Object(incapacidades_);
}
void clsDocument::SetIncapacidadesDocumentItems(std::shared_ptr<clsIncapacidadesDocumentItems> v) {
    incapacidades_ = std::move(v);
}
std::shared_ptr<clsDeduccionesDocumentItems> clsDocument::DeduccionesDocumentItems() {
    return EnsureV32Object(deducciones_);
}
void clsDocument::SetDeduccionesDocumentItems(std::shared_ptr<clsDeduccionesDocumentItems> v) {
    deducciones_ = std::move(v);
}
std::shared_ptr<clsPercepcionesDocumentItems> clsDocument::PercepcionesDocumentItems() {
    return EnsureV32Object(percepciones_);
}
void clsDocument::SetPercepcionesDocumentItems(std::shared_ptr<clsPercepcionesDocumentItems> v) {
    percepciones_ = std::move(v);
}
std::shared_ptr<clsDocumentItems> clsDocument::DocumentItems() { return EnsureV32Object(documentItems_); }
void clsDocument::SetDocumentItems(std::shared_ptr<clsDocumentItems> v) { documentItems_ = std::move(v); }
std::shared_ptr<clsDocumentDiscounts> clsDocument::DocumentDiscounts() { return EnsureV32Object(documentDiscounts_); }
void clsDocument::SetDocumentDiscounts(std::shared_ptr<clsDocumentDiscounts> v) { documentDiscounts_ = std::move(v); }
std::shared_ptr<clsBankAccounts> clsDocument::BankAccounts() { return EnsureV32Object(bankAccounts_); }
void clsDocument::SetBankAccounts(std::shared_ptr<clsBankAccounts> v) { bankAccounts_ = std::move(v); }

// The document's own value wins. Without one, the reader's is returned, and if no XML was read
// this creates an empty reader and gives "". So even this plain read can change the document.
std::string clsDocument::RFCReceptor() {
    if (!rfcReceptor_.empty()) return rfcReceptor_;
    return XMLDocument()->RFCReceptor;
}

// The same fallback as for the receiver, decided separately: one RFC may come from the document
// and the other from the XML.
std::string clsDocument::RFCEmisor() {
    if (!rfcEmisor_.empty()) return rfcEmisor_;
    return XMLDocument()->RFCEmisor;
}

// The software type is taken from the settings at each call, so a change there counts from the
// next call on.
void clsDocument::SetAction(const std::string& ActionName) {
    SetDocumentAction(*this, ActionName, Settings().gSoftwareType);
}

std::string clsDocument::DocumentTypeName() const {
    // The fiscora:: prefix is required, as the bare name would find this member function and not
    // the free one.
    return fiscora::DocumentTypeName(DocumentType, DocumentNameTable::Cfdi32);
}

std::string clsDocument::GetTipoDeComprobante() const {
    // Uses the same 3.2 table as DocumentTypeName but asks for the keyword of the kind, not its
    // name.
    return DocumentTypeKeyword(DocumentType, DocumentNameTable::Cfdi32);
}

} // namespace fiscora
