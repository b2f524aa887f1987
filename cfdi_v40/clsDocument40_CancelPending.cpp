// The cancellation requests that suppliers filed against CFDI the owned
// company received and that still wait for its answer: one element of the
// collection per UUID the service lists (core/cancel/PendingCancellations.h), at
// the engine's stamping service.
#include "cfdi_v40/clsDocuments40.h"

#include "core/cancel/PendingCancellations.h"
#include "core/common/ThreadSettings.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora {

bool clsDocuments40::ObtenerCFDICanceladosPorProveedores() {
    cancel::PendingRoute route;
    if (auto engine = Settings().gQuindleLib) route.url = engine->GetUrlAzureStampingService() + "cfdi/Stamp";
    route.contentType = "application/xml";
    return cancel::FilePendingAnswer(*this, cancel::AskPendingCancellations(route));
}

} // namespace fiscora
