#pragma once
// The check of the mandatory fields of a customer's addenda or complement
// definition, shared by the document versions: which definition applies is
// the caller's choice.
#include <cstdint>
#include <functional>
#include <string>

namespace fiscora {

// The mandatory items of the definition that have no value for the host
// document `DocumentID`, as "Addenda y complemento, campos sin llenar: " and
// the list; "" when nothing is missing. `businessEntityID` receives the
// document's customer from the host ("No hay empresa asociada al documento"
// when it has none). `AddendaDefinicionID` names the definition; 0 takes the
// definition of the document's customer (orgCustomer). A captured item of a
// scope other than 1 to 5, or of the product or line scope on a document
// without such lines, is not missing. Errors reach the caller (wrap the call
// in GuardValidation).
std::string MissingMandatoryAddendaFields(int32_t DocumentID, int32_t& businessEntityID, int32_t AddendaDefinicionID);

// `CheckAddendaMandatoryFieldsOK` of the 3.3 and 4.0 documents: "" for any
// document type but an invoice (5), "El RFC no existe." for an invoice without
// receiver RFC, else what `missing` finds, under the guarded road: an error
// shows once (title "WarnAddendaMandatoryFieldsNotOK") and gives "No se pudo
// completar ...", never "" as if nothing were missing.
std::string CheckMandatoryAddendaFields(int32_t documentType, const std::string& receptorRfc,
                                        const std::function<std::string()>& missing);

} // namespace fiscora
