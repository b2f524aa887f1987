#pragma once
// The request every document version makes of the template engine for its
// complement: a new engine set up with the receiver's RFC, the customer and
// the host document, asked for the complement definition (TipoModeloID 2).
#include <cstdint>
#include <string>

namespace fiscora {

// The complement text the engine expands for the document; "" when there is
// nothing to insert or the expansion failed, `errorMessage` then holding the
// engine's failure text (empty when no definition applies). Errors of the
// engine reach the caller.
std::string AskComplementTemplate(const std::string& officialNumber, int32_t businessEntityID, int32_t documentID,
                                  std::string& errorMessage);

} // namespace fiscora
