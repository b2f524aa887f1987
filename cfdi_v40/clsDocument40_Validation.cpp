// The gate before sealing of a 4.0 document: the shared rules
// (core/check/DocumentGate.h) with the 4.0 profile. The mandatory addenda fields
// have their own file (clsDocument40_ValidationAddenda.cpp).
#include "cfdi_v40/clsDocument40.h"

#include "core/check/DocumentGate.h"
#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsPago20.h"
#include "model/clsPagos20.h"

namespace fiscora {

namespace {

const GateProfile& Gate40Profile() {
    static const GateProfile profile{
        .totalFormulaWord = "fórmula",
        .missingRegimeMessage = "El régimen fiscal del emisor es obligatorio. Se define en la ficha empresa del emisor.",
        .taxIdOnlyForUsaAndCanada = false,
        .zeroLineAmountFails = false,
        .globalInvoiceUse = "S01",
        .foreignTradeNamespace = "xmlns:cce20",
        .foreignTradePrefix = "CCE 2.0: ",
        .foreignTradeNeedsForeignReceiver = false,
        .everyPayment = false,
        .retentionSchemaFiles = {"retencionpagov2.xsd", "dividendos.xsd", "intereses.xsd", "pagosaextranjeros.xsd",
                                 "enajenaciondeacciones.xsd", "ServiciosPlataformasTecnologicas10.xsd"},
    };
    return profile;
}

} // namespace

std::string clsDocument40::ValidData() { return GateValidData(*this, Gate40Profile()); }

} // namespace fiscora
