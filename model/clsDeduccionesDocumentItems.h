#pragma once
// Payroll deductions of a CFDI 3.2 payroll receipt.
#include "model/KeyedCollection.h"
#include "model/clsDeduccionesDocumentItem.h"

#include <string>

namespace fiscora {

class clsDeduccionesDocumentItems : public KeyedCollection<clsDeduccionesDocumentItem, KeyForm::Plain, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsDeduccionesDocumentItems"; }
};

} // namespace fiscora
