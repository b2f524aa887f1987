// The cancellation exchange of a 3.2 document: not built yet; the shared
// 3.x token and folio pieces it needs are on their way.
#include "cfdi_v32/clsDocument.h"

namespace fiscora {

bool clsDocument::WSCancelar() {
    CFDStatusCancelledID = -1;
    RespuestaError = "Error al llamar el Webservice de cancelaci\xC3\xB3n";
    return false;
}

} // namespace fiscora
