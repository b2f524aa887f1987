#pragma once
// The lines (concepts) of a CFDI 4.0 document.
#include "model/KeyedCollection.h"
#include "model/clsDocumentItem40.h"

#include <string>

namespace fiscora {

class clsDocumentItems40 : public KeyedCollection<clsDocumentItem40, KeyForm::Plain, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsDocumentItems40"; }
};

} // namespace fiscora
