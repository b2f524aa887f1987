// Saving the outcome of a 3.2 document (core/stamp/DocumentSave.h): the host's own
// row of the document (cancellation to the minute, issue date, series and
// folio, and the status columns the host database has) or of the payment,
// the CFDI row in docDocumentCFD, and the payment links of a cancellation.
#include "cfdi_v32/clsDocument.h"

#include "core/stamp/DocumentSave.h"

namespace fiscora {

namespace {

save::SaveProfile SaveProfile32() {
    save::SaveProfile p;
    p.version = "3.2";
    p.versionWhileEmptyOnDocumentRoad = false;
    p.replaceZeroUuid = false;
    p.paymentRfcFromReceiver = true;
    p.hostRowCarriesOutcome = true;
    p.cancelledPaymentOnlyRefreshes = true;
    return p;
}

const save::SaveProfile kSaveProfile32 = SaveProfile32();

} // namespace

void clsDocument::Save() { save::SaveDocumentOutcome(*this, kSaveProfile32); }

} // namespace fiscora
