#pragma once
// Tax lines of a payment's related document, or a payment's aggregate tax
// lines. Item gives Nothing for a missing key.
#include "model/KeyedCollection.h"
#include "model/clsImpuesto40.h"

#include <string>

namespace fiscora {

class clsImpuestos40 : public KeyedCollection<clsImpuesto40, KeyForm::Plain, MissingItem::Nothing> {
public:
    std::string TypeName() const override { return "clsImpuestos40"; }

    double ConceptoCuotaIEPS = 0.0;
    double ConceptoCuotaIVASobreIEPS = 0.0;
    double ConceptoImporteIEPS = 0.0;
    double Total = 0.0;  // carried for callers, not read by the component
};

} // namespace fiscora
