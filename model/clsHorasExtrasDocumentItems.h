#pragma once
// Payroll overtime of a CFDI 3.2 payroll receipt.
#include "model/KeyedCollection.h"
#include "model/clsHorasExtrasDocumentItem.h"

#include <string>

namespace fiscora {

class clsHorasExtrasDocumentItems : public KeyedCollection<clsHorasExtrasDocumentItem, KeyForm::Plain, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsHorasExtrasDocumentItems"; }
};

} // namespace fiscora
