#pragma once
// The requests every document version makes of the template engine for its
// complement and its addenda: a new engine set up with the receiver's RFC, the customer and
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

// The same request for the customer's addenda definition (TipoModeloID 1),
// which the stamping exchanges and the fetching of stamped files place into
// the stamped text; the engine's failure text is not looked at.
std::string AskAddendaTemplate(const std::string& officialNumber, int32_t businessEntityID, int32_t documentID);

} // namespace fiscora
