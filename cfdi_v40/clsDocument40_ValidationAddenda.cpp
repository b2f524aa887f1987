// The mandatory items of an invoice's addenda or complement definition that
// have no value: captured values (per customer, issuing company, document,
// product or line) and existing fields (a stored field query or a column of
// the view vwCFDAddendas). The 4.0 document takes its module's default
// definition, else its customer's; the algorithm is shared (core/).
#include "cfdi_v40/clsDocument40.h"

#include "core/check/AddendaMandatoryFields.h"
#include "core/common/BatchLookups.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora {

std::string clsDocument40::CheckAddendaMandatoryFieldsOK() {
    return CheckMandatoryAddendaFields(DocumentType, Receptor_RFC, [this] { return MissingMandatoryFields(); });
}

std::string clsDocument40::MissingMandatoryFields() {
    auto engine = HostEngine();
    const std::string id = std::to_string(DocumentID);
    if (AddendaDefinicionID == 0 &&
        CLng(BatchLookups::Dlookupvalue(*engine, "BusinessEntityID", "docDocument", "DocumentID=" + id)) != 0) {
        const std::string module = Str(BatchLookups::Dlookupvalue(*engine, "ModuleID", "docDocument", "DocumentID=" + id));
        const std::string criteria = "ModuleID=" + module;
        AddendaDefinicionID =
            CLng(BatchLookups::Dlookupvalue(*engine, "DefaultComplementoID", "engDRLGridProperties", criteria));
        if (AddendaDefinicionID == 0)
            AddendaDefinicionID =
                CLng(BatchLookups::Dlookupvalue(*engine, "DefaultAddendaID", "engDRLGridProperties", criteria));
    }
    return MissingMandatoryAddendaFields(DocumentID, businessEntityID, AddendaDefinicionID);
}

} // namespace fiscora
