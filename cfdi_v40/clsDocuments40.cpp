// The 4.0 document collection: its members, the dispatch of Load, and the
// small steps every loader shares (the id list, a failed document, the
// target name).
#include "cfdi_v40/clsDocuments40.h"

#include "core/LineTaxes.h"
#include "core/ThreadSettings.h"
#include "model/clsDateTimeCPs.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"


namespace fiscora {

clsDocuments40::clsDocuments40() : documents_(std::make_shared<Documents>()) {}
clsDocuments40::~clsDocuments40() = default;

std::shared_ptr<clsDocument40> clsDocuments40::Add(std::string& Key) { return documents_->Add(Key); }

std::shared_ptr<clsDocument40> clsDocuments40::Item(const Variant& vntIndexKey) const {
    return documents_->Item(vntIndexKey);
}

int32_t clsDocuments40::Count() const { return documents_->Count(); }

void clsDocuments40::Remove(const Variant& vntIndexKey) { documents_->Remove(vntIndexKey); }

clsDocuments40::Documents::const_iterator clsDocuments40::begin() const { return documents_->begin(); }
clsDocuments40::Documents::const_iterator clsDocuments40::end() const { return documents_->end(); }

void clsDocuments40::Clear() {
    // Any number of documents, at once: a 16-bit counter here would stop a
    // large batch with an overflow and leave it half cleared.
    documents_ = std::make_shared<Documents>();
}

void clsDocuments40::Load(int16_t& DocumentType, std::string& IDs, const Variant&, bool) {
    switch (DocumentType) {
    case 31: LoadFinancialOperations(IDs); break;
    case 11: break;  // payroll receipts are not loaded here
    case 82: LoadGlobalizeInvoices(IDs); break;
    case 83: LoadRetentionDocuments(IDs); break;
    default: LoadDocuments(IDs); break;
    }
}

std::string clsDocuments40::TaxCode(const std::string& taxName) { return linetax::TaxCode(taxName); }

std::string clsDocuments40::CheckIdList(std::string& IDs, const std::string& table, const std::string& keyColumn) {
    return loader::CheckIdList(IDs, table, keyColumn);
}

void clsDocuments40::ReportMissingIds(const std::string& missing, bool showMessage) {
    if (missing.empty() || !RespuestaError.empty()) return;
    ReportFailure("No existe el documento " + missing, showMessage);
}

void clsDocuments40::MarkFailed(clsDocument40& doc, const std::string& message) {
    loader::MarkLoadFailed(doc, message);
}

void clsDocuments40::ReportFailure(const std::string& message, bool showMessage) {
    RespuestaError = message;
    if (showMessage) MsgBox(message, vbInformation, "Carga de documentos");
}

std::string clsDocuments40::TargetName(const clsDocument40& doc) { return loader::TargetName(doc); }

} // namespace fiscora
