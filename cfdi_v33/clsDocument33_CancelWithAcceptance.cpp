// The cancellation of a stamped 3.3 document under the authority's procedure
// in which the receiver may have to accept it (core/cancel/CancellationSteps.h).
#include "cfdi_v33/CancellationProfile33.h"

namespace fiscora {

bool clsDocument33::WSCancelar() { return WSCancelarConAceptacion(); }

bool clsDocument33::WSCancelarConAceptacion() { return cancel::CancelWithAcceptance(*this, cancel::Profile33()); }

} // namespace fiscora
