#pragma once
// A payment receipt covers several payments, and its stamp is recorded on
// each of them one after another: a run stopped between two of those records
// leaves the receipt's stamp on some payments while the others still await
// the answer of the very sealed text that stamp answered. The record is
// enough to finish them: the receipt's stamp is taken from the row of a
// payment of the same receipt whose stamp is that text's (its emitter's
// seal is the text's), never sent again, never sealed anew.
#include "core/stamp/StampClaim.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fiscora {

enum class ReceiptStampFromRecord {
    // The payment awaits no receipt whose stamp another payment records.
    None,
    // Its row already held the receipt's stamp (its record is settled now).
    AlreadyRecorded,
    // The receipt's stamp was recorded on its row now.
    Recorded,
};

// For a payment this thread holds (`StampClaim`) that awaits the answer of a
// receipt: records on its row the stamp another payment of that receipt
// holds for the text sent, and settles its record. Nothing is written over
// another stamp, and a payment that is not held, or whose receipt no other
// payment records, is left as it is (its road sends the awaited text again).
ReceiptStampFromRecord RecordReceiptStampFromAnotherPayment(const StampKey& payment);

// The payment whose record gave `payment` its receipt's stamp in this process
// (`Recorded` above): nothing was sent for it, and a person is told so. 0
// when none did.
int32_t ReceiptStampRecordedFrom(int32_t payment);

// The other payments of the receipt whose stamp `payment`'s row records that
// still await that receipt's answer (their record lists `payment` and awaits
// the text it stamped): a cancellation of the receipt is theirs too.
std::vector<int32_t> ReceiptPaymentsAwaitingItsStamp(int32_t payment);

} // namespace fiscora
