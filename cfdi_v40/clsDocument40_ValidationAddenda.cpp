// The mandatory items of an invoice's addenda or complement definition that
// have no value: captured values (per customer, issuing company, document,
// product or line) and existing fields (a stored field query or a column of
// the view vwCFDAddendas). The 4.0 document takes its module's default
// definition, else its customer's; the algorithm is shared (core/).
#include "cfdi_v40/clsDocument40.h"

#include "core/AddendaMandatoryFields.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora {

std::string clsDocument40::CheckAddendaMandatoryFieldsOK() {
    return CheckMandatoryAddendaFields(DocumentType, Receptor_RFC, [this] { return MissingMandatoryFields(); });
}

std::string clsDocument40::MissingMandatoryFields() {
    auto engine = HostEngine();
    const std::string id = std::to_string(DocumentID);
    if (AddendaDefinicionID == 0 &&
        CLng(engine->Dlookupvalue("BusinessEntityID", "docDocument", "DocumentID=" + id)) != 0) {
        const std::string module = Str(engine->Dlookupvalue("ModuleID", "docDocument", "DocumentID=" + id));
        const std::string criteria = "ModuleID=" + module;
        AddendaDefinicionID = CLng(engine->Dlookupvalue("DefaultComplementoID", "engDRLGridProperties", criteria));
        if (AddendaDefinicionID == 0)
            AddendaDefinicionID = CLng(engine->Dlookupvalue("DefaultAddendaID", "engDRLGridProperties", criteria));
    }
    return MissingMandatoryAddendaFields(DocumentID, businessEntityID, AddendaDefinicionID);
}

} // namespace fiscora
