#pragma once
// The request the host already knew when a new one left. A request that
// left without its answer is marked on the row; until the service shows it,
// the service's word is about the request before it: its state, date and
// reason as the host recorded them from the service. Such a word is no
// answer to the new request. Only what the service said is compared with
// what the host recorded from the service: the two clocks differ.
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include <string>

namespace fiscora::cancel {

// What a document's CFDI row holds from the service's earlier word.
struct KnownRequest {
    int approval = -1;       // the approval status recorded (-1: none)
    std::string requestedOn; // the service's date of the request, "yyyy-mm-dd hh:nn:ss" ("" none)
    std::string reason;      // the reason the service held ("" none)
};

// From the row's values of CFDCancelApprovalStatusID, CFDCancelRequestedOn
// and CFDiCancellationReasonID.
KnownRequest KnownRequestFrom(const Variant& approval, const Variant& requestedOn, const Variant& reason);

// The row of the document (its payment's for a receipt), read by its key;
// nothing known when it cannot be read.
KnownRequest KnownRequestOf(IHostEngine& engine, int32_t documentId, int32_t financialOperationId);

// What the service's status query says of the request it holds: its
// approval status (2 in process, 5 rejected, ...), the date it took the
// request (zero when not given) and its reason (when given).
struct HeldRequestWord {
    int approval = 0;
    DateValue requested;
    bool reasonGiven = false;
    std::string reason;
};

// Whether the word is a rejection of the request the host already knew, so
// no answer to a later one. Only a rejection is told apart so: after it the
// service takes a new request, while one in process turns a new request away
// and a cancellation ends the CFDI whichever request made it ("no request"
// has its own bound). The same request is the one of the same date (and
// reason, where both name one); where the host kept no date, the rejection
// it recorded.
bool WordIsAboutKnownRequest(const KnownRequest& known, const HeldRequestWord& word);

// "Rechazada por el cliente, de la solicitud del 2026-12-14 20:35:42": the
// earlier request's rejection in the row's words.
std::string KnownRequestWords(const HeldRequestWord& word);

} // namespace fiscora::cancel
