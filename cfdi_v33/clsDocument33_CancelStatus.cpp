// The cancellation status query of a stamped 3.3 document (core/cancel/CancellationSteps.h).
#include "cfdi_v33/CancellationProfile33.h"

namespace fiscora {

bool clsDocument33::WSActualizarEstatusCancelacion() {
    return cancel::QueryCancellationStatus(*this, cancel::Profile33());
}

} // namespace fiscora
