#pragma once
// The lines of a CFDI 3.2 document. "IDNew" becomes "ID" followed by the first
// free number counting up from Count ("ID0", "ID1", ... on an empty
// collection). Item gives Nothing for a missing key or position.
#include "model/KeyedCollection.h"
#include "model/clsDocumentItem.h"

#include <string>

namespace fiscora {

class clsDocumentItems : public KeyedCollection<clsDocumentItem, KeyForm::NumberedFromCount, MissingItem::Nothing> {
public:
    std::string TypeName() const override { return "clsDocumentItems"; }
};

} // namespace fiscora
