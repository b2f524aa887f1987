#pragma once
// One part of a concept (cfdi:Parte); element of clsPartes33, which both the
// 3.3 and the 4.0 lines hold.
#include "model/ConceptPart.h"

#include <string>

namespace fiscora {

class clsParte33 : public ConceptPart {
public:
    std::string TypeName() const override { return "clsParte33"; }
};

} // namespace fiscora
