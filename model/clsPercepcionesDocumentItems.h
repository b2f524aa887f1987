#pragma once
// Payroll perceptions of a CFDI 3.2 payroll receipt: Add(Key, sKey) files the
// line under sKey, or without a collection key when sKey is empty.
#include "model/KeyedCollection.h"
#include "model/clsPercepcionesDocumentItem.h"

#include <string>

namespace fiscora {

class clsPercepcionesDocumentItems : public KeyedCollection<clsPercepcionesDocumentItem, KeyForm::OptionalKey, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsPercepcionesDocumentItems"; }
};

} // namespace fiscora
