#pragma once
// The payments of a Pagos 1.0 receipt: Add(Key, sKey) files the payment under
// sKey, or without a collection key when sKey is empty.
#include "model/KeyedCollection.h"
#include "model/clsPago10.h"

#include <string>

namespace fiscora {

class clsPagos10 : public KeyedCollection<clsPago10, KeyForm::OptionalKey, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsPagos10"; }
};

} // namespace fiscora
