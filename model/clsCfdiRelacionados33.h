#pragma once
// The related CFDI of a 3.3 document. Elements are filed without a collection
// key (the same UUID may be added twice) and reached by position.
#include "model/KeyedCollection.h"
#include "model/clsCfdiRelacionado33.h"

#include <string>

namespace fiscora {

class clsCfdiRelacionados33 : public KeyedCollection<clsCfdiRelacionado33, KeyForm::NoKey, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsCfdiRelacionados33"; }

    std::string TipoRelacion;  // the relation type of all the related CFDI
};

} // namespace fiscora
