// Mailing a 4.0 document's files and the actions after stamping.
#include "cfdi_v40/clsDocument40.h"

namespace fiscora {

bool clsDocument40::SendByMail(bool, const Variant&) { return false; }
void clsDocument40::ExecuteActionsAfterProcess() {}

} // namespace fiscora
