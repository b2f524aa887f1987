#pragma once
// One payment of the Pagos 1.0 complement of a 3.3 payment receipt; element
// of clsPagos10.
#include "model/PaymentRecord.h"

#include <string>

namespace fiscora {

class clsPago10 : public PaymentRecord {
public:
    std::string TypeName() const override { return "clsPago10"; }
};

} // namespace fiscora
