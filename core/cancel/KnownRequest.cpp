/*
 * Loads what a CFDI row remembers of the last cancellation request, decides whether a rejection
 * from the service is about that request, and writes a newer word back to the row. Dates are
 * compared as text in one stamp format, so the read and the comparison both go through it. A row
 * that cannot be read gives the empty KnownRequest, whose approval of -1 matches no rejection.
 */
#include "core/cancel/KnownRequest.h"

#include "core/cancel/CfdRowWrite.h"
#include "core/cancel/RequestSettle.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

#include <cmath>
#include <vector>

namespace fiscora::cancel {

namespace {

constexpr const char* kStampFormat = "yyyy-mm-dd hh:nn:ss";

// A value that is null, blank or no date gives "", which sends WordIsAboutKnownRequest to the
// recorded approval instead of the date.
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
    // One failed lookup discards all three values, so a half-read row is never compared.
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
    // A blank reason on the row decides nothing, but a recorded one must match the word's, even
    // when the word's is blank.
    if (word.reasonGiven && !known.reason.empty() && Trim(word.reason) != known.reason) return false;
    // The approval is 5 by now, so this asks whether the row itself recorded a rejection.
    if (known.requestedOn.empty()) return known.approval == word.approval;
    return word.requested.days == 0 || FormatDate(word.requested, kStampFormat) == known.requestedOn;
}

int64_t ServiceDateMoment(const DateValue& serviceDate) {
    // Days since 1899-12-30 on the service's clock; the epoch is day 25569.
    const double civil = std::round((serviceDate.days - 25569.0) * 86400.0);
    return static_cast<int64_t>(civil) - kServiceUtcOffsetSeconds;
}

std::string KnownRequestWords(const HeldRequestWord& word) {
    std::string text = "Rechazada por el cliente";
    if (word.requested.days != 0) text += ", de la solicitud del " + MomentWords(ServiceDateMoment(word.requested));
    return text;
}

bool RecordKnownRequest(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                        const std::string& uuid, const HeldRequestWord& word, std::string& why) {
    std::string sets = "CFDCancelApprovalStatusID = ?";
    // Values are pushed in the order their `?` enter `sets`; a column added to one needs its value
    // at the same place in the other.
    std::vector<Variant> values{Variant(int32_t{word.approval})};
    if (word.requested.days != 0) {
        sets += ", CFDCancelRequestedOn = ?";
        values.emplace_back(FormatDate(word.requested, kStampFormat));
    }
    // A reason given but blank sets both columns to Null, clearing an earlier request's; a reason
    // not given leaves them as they are.
    if (word.reasonGiven) {
        sets += ", CFDiCancellationReasonID = ?, CFDiCancellationReplacementFolio = ?";
        const std::string reason = Trim(word.reason);
        values.push_back(reason.empty() ? Variant::Null() : Variant(reason));
        values.push_back(word.replacement.empty() ? Variant::Null() : Variant(word.replacement));
    }
    return UpdateCfdRowSynced(engine, documentId, financialOperationId, uuid, sets, std::move(values), "", {}, why);
}

} // namespace fiscora::cancel
