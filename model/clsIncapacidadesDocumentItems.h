#pragma once
// Payroll disabilities of a CFDI 3.2 payroll receipt.
#include "model/KeyedCollection.h"
#include "model/clsIncapacidadesDocumentItem.h"

#include <string>

namespace fiscora {

class clsIncapacidadesDocumentItems : public KeyedCollection<clsIncapacidadesDocumentItem, KeyForm::Plain, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsIncapacidadesDocumentItems"; }
};

} // namespace fiscora
