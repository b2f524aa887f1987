#pragma once
// Tax lines in the CFDI 3.3 shape. Item gives Nothing for a missing key.
#include "model/KeyedCollection.h"
#include "model/clsImpuesto33.h"

#include <string>

namespace fiscora {

class clsImpuestos33 : public KeyedCollection<clsImpuesto33, KeyForm::Plain, MissingItem::Nothing> {
public:
    std::string TypeName() const override { return "clsImpuestos33"; }

    double ConceptoCuotaIEPS = 0.0;
    double ConceptoCuotaIVASobreIEPS = 0.0;
    double ConceptoImporteIEPS = 0.0;
    double Total = 0.0;  // carried for callers, not read by the component
};

} // namespace fiscora
