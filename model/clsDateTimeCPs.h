#pragma once
// Date-times by postal code. Item gives Nothing for a missing key.
#include "model/KeyedCollection.h"
#include "model/clsDateTimeCP.h"

#include <string>

namespace fiscora {

class clsDateTimeCPs : public KeyedCollection<clsDateTimeCP, KeyForm::Plain, MissingItem::Nothing> {
public:
    std::string TypeName() const override { return "clsDateTimeCPs"; }
};

} // namespace fiscora
