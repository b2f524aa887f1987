// Complements of a 3.3 document: insertion of the complement text into the
// unsigned XML (ObtieneComplemento) and the local-tax complement
// (GetComplemento("ImpuestosLocales")), through the body the 4.0 document
// shares (core/write/ComplementInsertion.h). What is 3.3's own: the document's own
// complement or else the customer's template, never both; no complement at
// all leaves the text as written; a failure records its own message.
#include "cfdi_v33/clsDocument33.h"

#include "addenda/ComplementRequest.h"
#include "core/common/BatchLookups.h"
#include "core/common/ThreadSettings.h"
#include "core/write/ComplementInsertion.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora {

bool clsDocument33::ObtieneComplemento() {
    ComplementInsertionProfile profile;
    profile.joinOwnAndTemplate = false;
    profile.emptyContentKeepsText = true;
    profile.failureTextIsMessage = true;
    profile.leaveAwaitingStampAlone = LeaveAwaitingStampAlone;
    profile.expandTemplate = [this](std::string& error) {
        const int32_t customer = CLng(BatchLookups::Dlookupvalue(*RequireQuindleLib(), "BusinessEntityID", "docDocument",
                                                                 "DocumentID=" + std::to_string(DocumentID)));
        return AskComplementTemplate(Receptor_RFC, customer, DocumentID, error);
    };
    return InsertDocumentComplement(*this, profile);
}

std::string clsDocument33::GetComplemento(const std::string& Modelo) {
    if (Modelo == "ImpuestosLocales") return BuildImpuestosLocales();
    return {};
}

std::string clsDocument33::BuildImpuestosLocales() {
    // The 3.3 document takes the implocal declarations in place of what the
    // two fields held, and the complement text stays in `XML` until the
    // loader writes the document's text.
    xsi = kLocalTaxSchemaPair;
    xmlns = kLocalTaxXmlns;
    XML = LocalTaxComplementText(*ImpuestosTrasladados(), *ImpuestosRetenidos());
    return XML;
}

} // namespace fiscora
