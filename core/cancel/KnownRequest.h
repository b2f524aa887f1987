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
    std::string replacement; // the replacing UUID the word names with its reason ("" none)
};

// Whether the word is a rejection of the request the host already knew, so
// no answer to a later one. Only a rejection is told apart so: after it the
// service takes a new request, while one in process turns a new request away
// and a cancellation ends the CFDI whichever request made it ("no request"
// has its own bound). The same request is the one of the same date (and
// reason, where both name one); where the host kept no date, the rejection
// it recorded. A word that gives no date while the host kept one may be
// about that request as much as about a later one: it is no answer to the
// later one either.
bool WordIsAboutKnownRequest(const KnownRequest& known, const HeldRequestWord& word);

// "Rechazada por el cliente, de la solicitud del 2026-12-14 18:35:42 -08:00":
// the earlier request's rejection in the row's words, the service's date of
// the request quoted as the moment it was on the local clock, with its
// offset, as a mark dates its own request (`MomentWords`): the two compare
// whatever zone the run is in. Words only: the bound never counts on it.
std::string KnownRequestWords(const HeldRequestWord& word);

// The service dates its answers on the time of central Mexico, six hours
// behind UTC the whole year (the zone keeps no daylight saving time). The
// moment, in seconds since the Unix epoch, of such a date.
inline constexpr long kServiceUtcOffsetSeconds = -6L * 3600;
int64_t ServiceDateMoment(const DateValue& serviceDate);

// The service's word on a request the host had not recorded (the marked
// request, whose answer never came): it becomes the request the row knows
// (its approval status, the service's date of the request and, where the
// word names them, its reason and replacing UUID), in a synced write
// transaction on the row of the document (its payment's for a receipt)
// holding `uuid`, so no later word on it is taken for the answer to a
// request sent after it. False, with the host's reason in `why`, when the
// write fails.
bool RecordKnownRequest(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                        const std::string& uuid, const HeldRequestWord& word, std::string& why);

} // namespace fiscora::cancel
