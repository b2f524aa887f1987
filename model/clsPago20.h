#pragma once
// One payment of the Pagos 2.0 complement (a pago20:Pago element); element of
// clsPagos20. Clients may create it.
#include "model/PaymentRecord.h"

#include <string>

namespace fiscora {

class clsPago20 : public PaymentRecord {
public:
    std::string TypeName() const override { return "clsPago20"; }
};

} // namespace fiscora
