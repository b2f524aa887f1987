#pragma once
// How a document's text begins when its request may be at the service and no
// answer came: the record awaits the service's word, and the text says why.
#include <string>

namespace fiscora::test {

inline std::string LostAnswerStart(const std::string& why) { return "Enviado al servicio sin respuesta (" + why; }

} // namespace fiscora::test
