#pragma once
// A collection of clsParte40 parts. Item gives Nothing for a missing key.
#include "model/KeyedCollection.h"
#include "model/clsParte40.h"

#include <string>

namespace fiscora {

class clsPartes40 : public KeyedCollection<clsParte40, KeyForm::Plain, MissingItem::Nothing> {
public:
    std::string TypeName() const override { return "clsPartes40"; }
};

} // namespace fiscora
