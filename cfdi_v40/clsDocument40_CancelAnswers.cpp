// The company's answer, as receiver, to a cancellation a supplier asked for,
// and the same answer for a UUID the caller gives (core/cancel/CancellationSteps.h).
#include "cfdi_v40/clsDocument40_CancelCommon.h"

namespace fiscora {

bool clsDocument40::WSCancelacionAceptarRechazarSolicitud(bool& Value) {
    return cancel::AcceptOrRejectRequest(*this, cancel::Profile40(), Value);
}

std::string clsDocument40::WSCancelarObtenerUUIDsRelacionados(std::string& UUID) {
    return cancel::RelatedUuids(*this, cancel::Profile40(), UUID);
}

} // namespace fiscora
