#pragma once
// The cancellation requests that suppliers filed against CFDI the owned
// company received and that still wait for its answer
// ("CANCELAR_OBTENER_PENDIENTES"), one exchange for every version: each
// version gives where the request goes and files the UUIDs in its own
// collection.
#include "core/common/RunSecrets.h"
#include "platform/runtime/ForeignBytes.h"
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
    // The collection's new `RespuestaError` (the host's words, or the
    // service's past the seam); untouched when `messageSet` is false.
    bool messageSet = false;
    std::string message;
    // The pending UUIDs in the service's order, each once, no empty piece.
    std::vector<std::string> uuids;
    // The list's entries that are no UUID, each once: never filed as one.
    std::vector<ForeignBytes> refused;
};

// The line that says an entry of the list was no UUID, and was not kept.
std::string RefusedEntryLine(const ForeignBytes& entry);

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
    if (answer.messageSet) collection.RespuestaError = answer.message;
    for (const auto& uuid : answer.uuids) {
        auto element = collection.Item(Variant(uuid));
        if (!element) element = collection.Add(uuid);
        element->RespuestaCFDIFolioFiscal = uuid;
    }
    if constexpr (requires { collection.RefusedEntries; }) {
        collection.RefusedEntries.clear();
        for (const auto& entry : answer.refused) collection.RefusedEntries.push_back(RefusedEntryLine(entry));
    }
    return answer.result;
}

} // namespace fiscora::cancel
