#pragma once
// A related CFDI of a 3.3 document; element of clsCfdiRelacionados33, whose
// TipoRelacion holds the one relation type of the group.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsCfdiRelacionado33 : public Object {
public:
    std::string TypeName() const override { return "clsCfdiRelacionado33"; }

    std::string Key;  // the key given to Add (the loaders give the UUID)
    std::string UUID;  // folio fiscal of the related CFDI
};

} // namespace fiscora
