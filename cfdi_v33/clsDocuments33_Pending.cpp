// The cancellation requests that suppliers filed against CFDI the owned
// company received and that still wait for its answer: one document of the
// collection per UUID the service lists (core/cancel/PendingCancellations.h), at
// the 3.3 cancellation service.
#include "cfdi_v33/clsDocuments33.h"

#include "core/cancel/PendingCancellations.h"
#include "core/common/modMain.h"

namespace fiscora {

bool clsDocuments33::ObtenerCFDICanceladosPorProveedores() {
    cancel::PendingRoute route;
    route.url = GetCancellationServiceUrl() + "ElectronicInvoicingRestService.svc/Document/Process";
    route.contentType = "text/xml";
    return cancel::FilePendingAnswer(*this, cancel::AskPendingCancellations(route));
}

} // namespace fiscora
