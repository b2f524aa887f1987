// The cancellation status query of a stamped 4.0 document (core/cancel/CancellationSteps.h).
#include "cfdi_v40/clsDocument40_CancelCommon.h"

namespace fiscora {

bool clsDocument40::WSActualizarEstatusCancelacion() {
    return cancel::QueryCancellationStatus(*this, cancel::Profile40());
}

} // namespace fiscora
