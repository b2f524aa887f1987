// The cancellation requests that suppliers filed against CFDI the owned
// company received and that still wait for its answer: one element of the
// collection per UUID the service lists (core/PendingCancellations.h), at
// the engine's stamping service.
#include "cfdi_v40/clsDocuments40.h"

#include "core/PendingCancellations.h"
#include "core/ThreadSettings.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora {

bool clsDocuments40::ObtenerCFDICanceladosPorProveedores() {
    cancel::PendingRoute route;
    if (auto engine = Settings().gQuindleLib) route.url = engine->GetUrlAzureStampingService() + "cfdi/Stamp";
    route.contentType = "application/xml";
    const cancel::PendingAnswer answer = cancel::AskPendingCancellations(route);
    if (answer.messageSet) RespuestaError = answer.message;
    for (const auto& uuid : answer.uuids) {
        auto element = Item(Variant(uuid));
        if (!element) element = Add(uuid);
        element->RespuestaCFDIFolioFiscal = uuid;
    }
    return answer.result;
}

} // namespace fiscora
