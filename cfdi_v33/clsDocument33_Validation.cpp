// The gate before sealing of a 3.3 document: the rules shared with 4.0
// (core/check/DocumentGate.h) under the 3.3 profile, and the check of the mandatory
// fields of the customer's addenda or complement definition.
//
// What 3.3 does its own way: its messages' spellings, the foreign tax id
// required only for the United States and Canada, a line amount of 0 refused,
// the global invoice's use "P01", Comercio Exterior 1.1 (which also wants the
// generic foreign receiver on a document that is no transfer), every payment
// of a receipt checked, the Retenciones 1.0 schemas, and only the definition
// assigned to the customer (never the module's default).
#include "cfdi_v33/clsDocument33.h"

#include "core/check/AddendaMandatoryFields.h"
#include "core/check/DocumentGate.h"
#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"
#include "model/clsPago10.h"
#include "model/clsPagos10.h"

namespace fiscora {

namespace {

const GateProfile& Gate33Profile() {
    static const GateProfile profile{
        .totalFormulaWord = "formula",
        .missingRegimeMessage = "El régimen fiscale del emisor es obligaorio. Se define en la fiha empresa del emisor.",
        .taxIdOnlyForUsaAndCanada = true,
        .zeroLineAmountFails = true,
        .globalInvoiceUse = "P01",
        .foreignTradeNamespace = "xmlns:cce11",
        .foreignTradePrefix = "CCE 1.1: ",
        .foreignTradeNeedsForeignReceiver = true,
        .everyPayment = true,
        .retentionSchemaFiles = {"retencionpagov1.xsd", "dividendos.xsd", "intereses.xsd", "pagosaextranjeros.xsd"},
    };
    return profile;
}

} // namespace

std::string clsDocument33::ValidData() { return GateValidData(*this, Gate33Profile()); }

std::string clsDocument33::CheckAddendaMandatoryFieldsOK() {
    return CheckMandatoryAddendaFields(DocumentType, Receptor_RFC, [this] {
        return MissingMandatoryAddendaFields(DocumentID, businessEntityID, 0);
    });
}

} // namespace fiscora
