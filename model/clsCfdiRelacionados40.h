#pragma once
// The related CFDI of a 4.0 document. Elements are filed without a collection
// key and reached by position; each carries its own relation type.
#include "model/KeyedCollection.h"
#include "model/clsCfdiRelacionado40.h"

#include <string>

namespace fiscora {

class clsCfdiRelacionados40 : public KeyedCollection<clsCfdiRelacionado40, KeyForm::NoKey, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsCfdiRelacionados40"; }

    std::string TipoRelacion;  // one relation type for the whole collection (payment receipts)
    bool Agrupado = false;  // set by the 4.0 writer each time it wrote a group
};

} // namespace fiscora
