#pragma once
// The stamps this process recorded: an answer's record, or a receipt's stamp
// handed to the other payments it covers. A document another run stamped
// since a batch loaded it is taken from its row by the exchange, nothing
// sent; it is then told as stamped before, never as this run's stamp.
#include "core/stamp/StampClaim.h"

namespace fiscora {

void NoteStampRecordedHere(const StampKey& key);
bool StampRecordedHere(const StampKey& key);
// Of those, the stamps the answer to this process's own request made: a
// stamp recorded here that the service held already (learnt after another
// run's lost answer, an answer kept from an earlier run, or the service's
// "stamped before" to a resend) is recorded here, never made here. A row
// this run wrote is no proof of whose request made its stamp.
void NoteStampMadeByOwnRequest(const StampKey& key);
bool StampMadeByOwnRequest(const StampKey& key);
// What this process told a document it did not stamp (its error), kept for
// a road that shows no row (the silent driver): its save may not reach the
// host's row (a lock another process held past the wait, a document it could
// not take), and the run's end then tells this, not what the row says.
void NoteStampFailureHere(const StampKey& key, const std::string& text);
std::string StampFailureHere(const StampKey& key);
// A command's run starts with none (a process may run several).
void ForgetStampsRecordedHere();

} // namespace fiscora
