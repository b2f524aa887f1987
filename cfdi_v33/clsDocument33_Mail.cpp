// Mailing a 3.3 document's files to its customer, and the actions the
// issuing company asked for after stamping (core/output/DocumentMail.h).
#include "cfdi_v33/OutputProfile33.h"
#include "cfdi_v33/clsDocument33.h"

#include "core/output/DocumentMail.h"

namespace fiscora {

bool clsDocument33::SendByMail(bool ForceSend, const Variant&) {
    return output::MailDocument(*this, OutputProfile33(), ForceSend);
}

void clsDocument33::ExecuteActionsAfterProcess() { output::RunActionsAfterProcess(*this); }

} // namespace fiscora
