#pragma once
// One tax line: a tax of one related document of a payment (in the
// document's currency), or a payment-level aggregate (in the payment's
// currency, with the rates of the related document that created it).
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsImpuesto40 : public Object {
public:
    std::string TypeName() const override { return "clsImpuesto40"; }

    std::string Key;  // its key in its collection
    double Base = 0.0;  // taxable base
    std::string Impuesto;  // "001" ISR, "002" IVA, "003" IEPS
    std::string TipoFactor;  // "Tasa", "Cuota" or "Exento"
    std::string TasaOCuota;  // rate or quota as the text of a decimal number
    double Importe = 0.0;  // tax amount
    double EquivalenciaDR = 0.0;
    std::string MonedaDR;
    double PaymentRate = 0.0;
    double DocumentRate = 0.0;
    int16_t NumDecimalesDR = 0;  // decimals of the related document's currency
};

} // namespace fiscora
