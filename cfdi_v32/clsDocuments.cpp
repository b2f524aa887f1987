// The 3.2 document collection: its members, the dispatch of Load, and the
// small steps its loaders share (a failed document, the RFC cleaning, the
// target name, the document's XML at the end of its load).
#include "cfdi_v32/clsDocuments.h"

#include "cfdi_v32/XMLDocument.h"
#include "core/common/DocumentName.h"
#include "core/load/LoaderSteps.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

clsDocuments::clsDocuments() : documents_(std::make_shared<Documents>()) {}
clsDocuments::~clsDocuments() = default;

std::shared_ptr<clsDocument> clsDocuments::Add(std::string& Key) { return documents_->Add(Key); }

std::shared_ptr<clsDocument> clsDocuments::Item(const Variant& vntIndexKey) const {
    return documents_->Item(vntIndexKey);
}

int32_t clsDocuments::Count() const { return documents_->Count(); }

void clsDocuments::Remove(const Variant& vntIndexKey) { documents_->Remove(vntIndexKey); }

std::vector<std::shared_ptr<clsDocument>> clsDocuments::NewEnum() const { return documents_->NewEnum(); }

clsDocuments::Documents::const_iterator clsDocuments::begin() const { return documents_->begin(); }
clsDocuments::Documents::const_iterator clsDocuments::end() const { return documents_->end(); }

void clsDocuments::Clear() {
    // Any number of documents at once (a 16-bit count would stop a large
    // batch with an overflow, nothing removed).
    documents_ = std::make_shared<Documents>();
}

void clsDocuments::Load(int16_t& DocumentType, std::string& IDs, const Variant& VersionOrvan, bool GetDocumentID) {
    switch (DocumentType) {
    case 31: LoadFinancialOperations(IDs, VersionOrvan); break;
    case 11: LoadPayroll(IDs, VersionOrvan, GetDocumentID); break;
    default: LoadDocuments(DocumentType, IDs, VersionOrvan, GetDocumentID); break;
    }
}

void clsDocuments::MarkFailed(clsDocument& doc, const std::string& message) { loader::MarkLoadFailed(doc, message); }

std::string clsDocuments::CleanRfc(const std::string& text, bool upper) {
    const std::string rfc = Replace(Replace(text, "-", ""), " ", "");
    return upper ? UCase(rfc) : rfc;
}

std::string clsDocuments::TargetName(clsDocument& doc, int32_t hostId) {
    return TargetFileName(doc.RFCEmisor(), doc.TipoDeComprobante, doc.Serial, doc.Folio, hostId,
                          doc.RFCReceptor());
}

void clsDocuments::FinishDocument(clsDocument& doc, bool keepFileXml) {
    doc.XML = doc.GetXML();
    if (doc.XML.empty()) return;
    if (keepFileXml && doc.FinancialOperationID == 0 && doc.DocumentType != 11) doc.CFDFileXML = doc.XML;
    doc.XMLDocument()->LoadXML(doc.XML);
    const int32_t hostId = doc.FinancialOperationID > 0 ? doc.FinancialOperationID : doc.DocumentID;
    doc.NombreArchivoDestino = TargetName(doc, hostId);
}

} // namespace fiscora
