/*
 * Lets a layout template read a bank account field by its name, ignoring case; names are tried in
 * turn, and one that matches nothing, such as Key, is reported and gives Empty instead of raising.
 */
#include "model/clsBankAccount.h"

#include "model/FieldLookup.h"

namespace fiscora {

Variant clsBankAccount::Value(const std::string& FieldName) const {
    if (SameFieldName(FieldName, "AccountID")) return Variant(AccountID);
    if (SameFieldName(FieldName, "BankName")) return Variant(BankName);
    if (SameFieldName(FieldName, "Titular")) return Variant(Titular);
    if (SameFieldName(FieldName, "AccountNumber")) return Variant(AccountNumber);
    if (SameFieldName(FieldName, "CLABE")) return Variant(CLABE);
    if (SameFieldName(FieldName, "AgreementNumber")) return Variant(AgreementNumber);
    if (SameFieldName(FieldName, "CustomerReference")) return Variant(CustomerReference);
    ReportFieldNotFound(FieldName);
    return Variant();
}

} // namespace fiscora
