// Saving the outcome of a 4.0 document: the cancellation date on the host's
// own row, the document's CFDI row in docDocumentCFD and the payment links in
// docDocumentPayment (core/stamp/DocumentSave.h). Every call rewrites the rows
// from the current fields.
#include "cfdi_v40/clsDocument40.h"

#include "core/stamp/DocumentSave.h"

namespace fiscora {

namespace {

// 4.0: a document first stamped as another version keeps it; a payment
// receipt answered with the zero UUID stores a fresh one.
const save::SaveProfile kSaveProfile40{"4.0", true, true, false};

} // namespace

void clsDocument40::Save() { save::SaveDocumentOutcome(*this, kSaveProfile40); }

} // namespace fiscora
