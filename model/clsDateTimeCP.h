#pragma once
// A date-time text for a postal code; element of clsDateTimeCPs.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsDateTimeCP : public Object {
public:
    std::string TypeName() const override { return "clsDateTimeCP"; }

    std::string Key;  // its key in its collection
    std::string DateTimeZipCode;
};

} // namespace fiscora
