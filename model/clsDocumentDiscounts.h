#pragma once
// The discounts of a CFDI 3.2 document. "IDNew" becomes "IDNew1", "IDNew2"...,
// the first number no element's Key already holds.
#include "model/KeyedCollection.h"
#include "model/clsDocumentDiscount.h"

#include <string>

namespace fiscora {

class clsDocumentDiscounts : public KeyedCollection<clsDocumentDiscount, KeyForm::NumberedByElementKeys, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsDocumentDiscounts"; }
};

} // namespace fiscora
