// The earlier cancellation exchange of a 4.0 document, which knows refusal
// and cancellation (core/cancel/CancellationSteps.h).
#include "cfdi_v40/clsDocument40_CancelCommon.h"

namespace fiscora {

bool clsDocument40::WSCancelarSinAceptacion() { return cancel::CancelWithoutAcceptance(*this, cancel::Profile40()); }

} // namespace fiscora
