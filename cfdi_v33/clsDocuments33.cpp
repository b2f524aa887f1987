// The 3.3 document collection: its members, Clear and the dispatch of Load.
#include "cfdi_v33/clsDocuments33.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"

namespace fiscora {

namespace {
constexpr long kDocuments33NotAvailable = vberr::ObjectErrorBase + 0x1620;
} // namespace

clsDocuments33::clsDocuments33() : documents_(std::make_shared<Documents>()) {}
clsDocuments33::~clsDocuments33() = default;

std::shared_ptr<clsDocument33> clsDocuments33::Add(std::string& Key) { return documents_->Add(Key); }

std::shared_ptr<clsDocument33> clsDocuments33::Item(const Variant& vntIndexKey) const {
    return documents_->Item(vntIndexKey);
}

int32_t clsDocuments33::Count() const { return documents_->Count(); }

void clsDocuments33::Remove(const Variant& vntIndexKey) { documents_->Remove(vntIndexKey); }

clsDocuments33::Documents::const_iterator clsDocuments33::begin() const { return documents_->begin(); }
clsDocuments33::Documents::const_iterator clsDocuments33::end() const { return documents_->end(); }

void clsDocuments33::Clear() {
    // Any number of documents, at once: a 16-bit counter would stop a large
    // batch with an overflow and leave it uncleared.
    documents_ = std::make_shared<Documents>();
}

void clsDocuments33::Load(int16_t& DocumentType, std::string& IDs, const Variant&, bool) {
    switch (DocumentType) {
    case 31: LoadFinancialOperations(IDs); break;
    case 11: break;  // payroll receipts are not loaded here
    case 82: LoadGlobalizeInvoices(IDs); break;
    case 83: LoadRetentionDocuments(IDs); break;
    default: LoadDocuments(IDs); break;
    }
}

void clsDocuments33::ReportMissingIds(const std::string& missing, bool showMessage) {
    if (missing.empty() || !RespuestaError.empty()) return;
    ReportFailure("No existe el documento " + missing, showMessage);
}

void clsDocuments33::ReportFailure(const std::string& message, bool showMessage) {
    RespuestaError = message;
    if (showMessage) MsgBox(message, vbInformation, "Carga de documentos");
}

} // namespace fiscora
