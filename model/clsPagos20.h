#pragma once
// The payments of a Pagos 2.0 receipt: Add(Key, sKey) files the payment under
// sKey, or without a collection key when sKey is empty.
#include "model/KeyedCollection.h"
#include "model/clsPago20.h"

#include <string>

namespace fiscora {

class clsPagos20 : public KeyedCollection<clsPago20, KeyForm::OptionalKey, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsPagos20"; }
};

} // namespace fiscora
