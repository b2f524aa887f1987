#pragma once
// Whether the host's CFDI rows of a record name one row to stamp. The
// exchange marks "the" row of the record's key as sent, claims the stamp's
// UUID on it and saves the outcome there: a key that finds two rows (a
// document's, FinancialOperationID 0, twice; or the rows of two versions), or
// a document's key that finds a payment's row, would have the service make a
// stamp that the host then refuses to record. Such a record is refused
// before it is sealed or sent, on every road and kind, naming its rows.
#include "core/stamp/StampClaim.h"

#include <string>

namespace fiscora {

// "" when the record has one row of its own, or none (its first send adds
// it); else the refusal, naming each row by its DocumentCFDID with its keys,
// version, status and UUID. One indexed read of the record's key.
std::string StampHostRowsRefusal(const StampKey& key);
// Whether a record's text tells that refusal (alone or within another).
bool IsHostRowsRefusal(const std::string& text);

// The refusal applied to a document before its seal: its status -1 and its
// error the refusal. True when the document may be sealed.
template <class Doc>
bool HostRowsNameOneToStamp(Doc& d) {
    if (d.FinancialOperationID <= 0 && d.DocumentID <= 0) return true;
    std::string refusal = StampHostRowsRefusal(StampKey::Of(d.DocumentID, d.FinancialOperationID));
    if (refusal.empty()) return true;
    d.CFDStatusID = -1;
    d.RespuestaError = std::move(refusal);
    return false;
}

} // namespace fiscora
