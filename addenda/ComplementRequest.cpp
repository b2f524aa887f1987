#include "addenda/ComplementRequest.h"

#include "addenda/clsAddenda.h"
#include "platform/runtime/Variant.h"

#include <memory>

namespace fiscora {

std::string AskComplementTemplate(const std::string& officialNumber, int32_t businessEntityID, int32_t documentID,
                                  std::string& errorMessage) {
    auto engine = std::make_shared<clsAddenda>();
    engine->OfficialNumber = officialNumber;
    engine->businessEntityID = businessEntityID;
    engine->DocumentID = documentID;
    engine->TipoModeloID = 2;
    const Variant expanded = engine->GetAddenda(errorMessage);
    return Str(expanded.IsObject() ? Variant() : expanded);
}

} // namespace fiscora
