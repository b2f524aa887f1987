#pragma once
// A bank account shown on a CFDI 3.2 document; element of clsBankAccounts.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsBankAccount : public Object {
public:
    std::string TypeName() const override { return "clsBankAccount"; }

    std::string Key;  // collection key
    int32_t AccountID = 0;  // the host's account id
    std::string BankName;
    std::string Titular;  // account holder
    std::string AccountNumber;
    std::string CLABE;  // 18-digit standardised account code
    std::string AgreementNumber;  // agreement (convenio) for deposits
    std::string CustomerReference;  // the customer's deposit reference

    // The field under its template name (case-insensitive); an unknown name shows
    // "Campo '<name>' no encontrado" and gives Empty.
    Variant Value(const std::string& FieldName) const;
};

} // namespace fiscora
