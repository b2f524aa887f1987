#include "core/cancel/KnownRequest.h"

#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

namespace fiscora::cancel {

namespace {

constexpr const char* kStampFormat = "yyyy-mm-dd hh:nn:ss";

std::string DateText(const Variant& value) {
    try {
        if (IsNull(value) || Trim(Str(value)).empty()) return {};
        return FormatDate(CDate(value), kStampFormat);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

KnownRequest KnownRequestFrom(const Variant& approval, const Variant& requestedOn, const Variant& reason) {
    KnownRequest known;
    try {
        if (!IsNull(approval) && IsNumeric(approval)) known.approval = static_cast<int>(CLng(approval));
    } catch (const std::exception&) {
        known.approval = -1;
    }
    known.requestedOn = DateText(requestedOn);
    known.reason = IsNull(reason) ? std::string() : Trim(Str(reason));
    return known;
}

KnownRequest KnownRequestOf(IHostEngine& engine, int32_t documentId, int32_t financialOperationId) {
    if (documentId <= 0 && financialOperationId <= 0) return {};
    // Keyed as the row is indexed: a receipt by its payment, a document by
    // its id on a sales row (FinancialOperationID 0).
    const std::string key = financialOperationId > 0
                                ? "FinancialOperationID = " + std::to_string(financialOperationId)
                                : "DocumentID = " + std::to_string(documentId) + " AND FinancialOperationID = 0";
    try {
        return KnownRequestFrom(engine.DLookup("CFDCancelApprovalStatusID", "docDocumentCFD", key),
                                engine.DLookup("CFDCancelRequestedOn", "docDocumentCFD", key),
                                engine.DLookup("CFDiCancellationReasonID", "docDocumentCFD", key));
    } catch (const std::exception&) {
        return {};
    }
}

bool WordIsAboutKnownRequest(const KnownRequest& known, const HeldRequestWord& word) {
    if (word.approval != 5) return false;
    if (word.reasonGiven && !known.reason.empty() && Trim(word.reason) != known.reason) return false;
    if (known.requestedOn.empty()) return known.approval == word.approval;
    return word.requested.days != 0 && FormatDate(word.requested, kStampFormat) == known.requestedOn;
}

std::string KnownRequestWords(const HeldRequestWord& word) {
    std::string text = "Rechazada por el cliente";
    if (word.requested.days != 0) text += ", de la solicitud del " + FormatDate(word.requested, kStampFormat);
    return text;
}

} // namespace fiscora::cancel
