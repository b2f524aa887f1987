#pragma once
// One part of a concept, element of clsPartes40 (the same fields as
// clsParte33; no field of the component holds a clsPartes40).
#include "model/ConceptPart.h"

#include <string>

namespace fiscora {

class clsParte40 : public ConceptPart {
public:
    std::string TypeName() const override { return "clsParte40"; }
};

} // namespace fiscora
