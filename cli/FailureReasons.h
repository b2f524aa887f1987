#pragma once
// Why a document failed, as the terminal says it, where the record keeps
// only the component's bare text: the service answers only "No Cancelable"
// (what keeps the document standing is what the host holds: the stamped
// payment receipts of its payments); the 3.2 record keeps only "Error al
// sellar XML" (a ready XML of another issuer or certificate is told apart).
#include <cstdint>
#include <string>

#include "core/outcome/DocumentOutcome.h"

namespace fiscora {
class HostEngine;
struct StampKey;
} // namespace fiscora

namespace fiscora::cli {

// `why` as the batch gave it, with the reason after a "No Cancelable": the
// standing payment receipts of document `id` of kind `type`, named
// ("No Cancelable: tiene recibos de pago vigentes (Cobro Cliente P-6801);
// se cancelan primero"), else the relations the service counts. Any other
// text as it stands.
std::string CancelRefusalText(HostEngine& engine, int type, int32_t id, const std::string& why);

// What a ready XML (`stamp --cfdi 3.2 --xml`) names that the issuing company
// cannot seal: another issuer's RFC, another certificate's number
// ("el XML es de otro emisor: ..."); "" when it names the company's own.
std::string ReadyXmlMismatch(HostEngine& engine, const std::string& path);

} // namespace fiscora::cli
