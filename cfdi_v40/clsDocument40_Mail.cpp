// Mailing a 4.0 document's files to its customer, and the actions the
// issuing company asked for after stamping (core/output/DocumentMail.h).
#include "cfdi_v40/OutputProfile40.h"
#include "cfdi_v40/clsDocument40.h"

#include "core/output/DocumentMail.h"

namespace fiscora {

bool clsDocument40::SendByMail(bool ForceSend, const Variant&) {
    return output::MailDocument(*this, OutputProfile40(), ForceSend);
}

void clsDocument40::ExecuteActionsAfterProcess() { output::RunActionsAfterProcess(*this); }

} // namespace fiscora
