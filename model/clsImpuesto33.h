#pragma once
// A tax line in the CFDI 3.3 shape; element of clsImpuestos33.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsImpuesto33 : public Object {
public:
    std::string TypeName() const override { return "clsImpuesto33"; }

    std::string Key;  // its key in its collection
    double Base = 0.0;  // taxable base
    std::string Impuesto;  // "001" ISR, "002" IVA, "003" IEPS
    std::string TipoFactor;  // "Tasa", "Cuota" or "Exento"
    std::string TasaOCuota;  // rate or quota as the text of a decimal number
    double Importe = 0.0;  // tax amount
};

} // namespace fiscora
