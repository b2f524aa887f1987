#pragma once
// The bank accounts shown on a CFDI 3.2 document.
#include "model/KeyedCollection.h"
#include "model/clsBankAccount.h"

#include <string>

namespace fiscora {

class clsBankAccounts : public KeyedCollection<clsBankAccount, KeyForm::Plain, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsBankAccounts"; }
};

} // namespace fiscora
