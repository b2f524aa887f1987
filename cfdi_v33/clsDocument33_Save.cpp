// Saving the outcome of a 3.3 document: the cancellation date on the host's
// own row, the document's CFDI row in docDocumentCFD and the payment links in
// docDocumentPayment (core/stamp/DocumentSave.h). Every call rewrites the rows
// from the current fields.
#include "cfdi_v33/clsDocument33.h"

#include "core/stamp/DocumentSave.h"

namespace fiscora {

namespace {

// 3.3: the version is written on every save; a receipt's RFC is its
// receiver's; none of the 4.0 columns.
const save::SaveProfile kSaveProfile33{"3.3", false, false, true};

} // namespace

void clsDocument33::Save() { save::SaveDocumentOutcome(*this, kSaveProfile33); }

} // namespace fiscora
