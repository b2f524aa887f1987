// The earlier cancellation exchange of a 3.3 document, at the maker's fixed
// stamping address (core/cancel/CancellationSteps.h).
#include "cfdi_v33/CancellationProfile33.h"

namespace fiscora {

bool clsDocument33::WSCancelarSinAceptacion() { return cancel::CancelWithoutAcceptance(*this, cancel::Profile33()); }

} // namespace fiscora
