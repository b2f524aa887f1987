#pragma once
// The cancellation requests that suppliers filed against CFDI the owned
// company received and that still wait for its answer
// ("CANCELAR_OBTENER_PENDIENTES"), one exchange for every version: each
// version gives where the request goes and files the UUIDs in its own
// collection.
#include "core/common/RunSecrets.h"
#include "platform/runtime/Variant.h"

#include <string>
#include <vector>

namespace fiscora::cancel {

struct PendingRoute {
    std::string url;          // the full address of the request
    std::string contentType;  // "application/xml" (4.0), "text/xml" (3.3)
};

struct PendingAnswer {
    bool result = false;
    // The collection's new `RespuestaError`; untouched when `messageSet` is false.
    bool messageSet = false;
    std::string message;
    // The pending UUIDs in the service's order, each once, no empty piece.
    std::vector<std::string> uuids;
};

// Asks the service; never raises: an unforeseen error is shown (title
// "ObtenerCFDICanceladosPorProveedores") and the result is what it was then.
// The request is built in memory (no file); the issuer's RFC reaches it
// escaped; the token is handed over for the issuer alone, with a bound.
PendingAnswer AskPendingCancellations(const PendingRoute& route);

// The answer filed in a collection: its message (when the answer sets one)
// and one element per UUID under the UUID, reusing one already filed; gives
// the result.
template <class Collection>
bool FilePendingAnswer(Collection& collection, const PendingAnswer& answer) {
    if (answer.messageSet) collection.RespuestaError = ServiceWords(answer.message);
    for (const auto& uuid : answer.uuids) {
        auto element = collection.Item(Variant(uuid));
        if (!element) element = collection.Add(uuid);
        element->RespuestaCFDIFolioFiscal = uuid;
    }
    return answer.result;
}

} // namespace fiscora::cancel
