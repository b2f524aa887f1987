// Mailing a 3.2 document's files to its customer or contact, and the actions
// the issuing company asked for after stamping (core/output/DocumentMail.h). The
// 3.2 class runs no host function after them.
#include "cfdi_v32/OutputProfile32.h"
#include "cfdi_v32/clsDocument.h"

#include "core/output/DocumentMail.h"

namespace fiscora {

bool clsDocument::SendByMail(bool ForceSend, const Variant&) {
    return output::MailDocument(*this, OutputProfile32(), ForceSend);
}

void clsDocument::ExecuteActionsAfterProcess() { output::RunActionsAfterProcess(*this, false); }

} // namespace fiscora
