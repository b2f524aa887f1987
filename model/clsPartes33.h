#pragma once
// The parts of a 3.3 or 4.0 concept. Item gives Nothing for a missing key.
#include "model/KeyedCollection.h"
#include "model/clsParte33.h"

#include <string>

namespace fiscora {

class clsPartes33 : public KeyedCollection<clsParte33, KeyForm::Plain, MissingItem::Nothing> {
public:
    std::string TypeName() const override { return "clsPartes33"; }
};

} // namespace fiscora
