// The company's answer, as receiver, to a cancellation a supplier asked for,
// and the same answer for a UUID the caller gives (core/cancel/CancellationSteps.h).
#include "cfdi_v33/CancellationProfile33.h"

namespace fiscora {

bool clsDocument33::WSCancelacionAceptarRechazarSolicitud(bool& Value) {
    return cancel::AcceptOrRejectRequest(*this, cancel::Profile33(), Value);
}

std::string clsDocument33::WSCancelarObtenerUUIDsRelacionados(std::string& UUID) {
    return cancel::RelatedUuids(*this, cancel::Profile33(), UUID);
}

} // namespace fiscora
