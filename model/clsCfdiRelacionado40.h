#pragma once
// A related CFDI of a 4.0 document, with its own relation type; element of
// clsCfdiRelacionados40.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsCfdiRelacionado40 : public Object {
public:
    std::string TypeName() const override { return "clsCfdiRelacionado40"; }

    std::string Key;  // the key given to Add (the loaders give the UUID)
    std::string TipoRelacion;  // relation-type code
    std::string UUID;  // folio fiscal of the related CFDI
    bool Agrupado = false;  // the 4.0 writer's mark: already written in its group
};

} // namespace fiscora
