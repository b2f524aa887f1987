// The cancellation of a stamped 4.0 document under the authority's procedure
// in which the receiver may have to accept it (core/cancel/CancellationSteps.h).
#include "cfdi_v40/clsDocument40_CancelCommon.h"

namespace fiscora {

bool clsDocument40::WSCancelar() { return WSCancelarConAceptacion(); }

bool clsDocument40::WSCancelarConAceptacion() { return cancel::CancelWithAcceptance(*this, cancel::Profile40()); }

} // namespace fiscora
