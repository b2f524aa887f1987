#pragma once
// The lines (concepts) of a CFDI 3.3 document.
#include "model/KeyedCollection.h"
#include "model/clsDocumentItem33.h"

#include <string>

namespace fiscora {

class clsDocumentItems33 : public KeyedCollection<clsDocumentItem33, KeyForm::Plain, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsDocumentItems33"; }
};

} // namespace fiscora
