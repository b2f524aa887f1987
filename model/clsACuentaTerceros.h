#pragma once
// The taxpayer on whose account a 4.0 line is billed (cfdi:ACuentaTerceros);
// one per clsDocumentItem40, in its InformacionTerceros. Clients may create it.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsACuentaTerceros : public Object {
public:
    std::string TypeName() const override { return "clsACuentaTerceros"; }

    std::string RfcACuentaTerceros;
    std::string NombreACuentaTerceros;
    std::string RegimenFiscalACuentaTerceros;  // first 3 characters of the company type name
    std::string DomicilioFiscalACuentaTerceros;  // postal code of the fiscal address
};

} // namespace fiscora
