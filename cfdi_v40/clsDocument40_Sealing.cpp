// The choice of action, the document-kind name and the two sealers of the
// 4.0 document. The rules themselves live in core/ (DocumentAction,
// SealSteps) and serve the 3.3 and 3.2 documents as well; this file only says
// what is particular to the 4.0 document.
#include "cfdi_v40/clsDocument40.h"

#include "core/common/DocumentAction.h"
#include "core/common/ThreadSettings.h"
#include "core/stamp/SealSteps.h"
#include "platform/engine/IHostEngine.h"

namespace fiscora {

namespace {

constexpr const char* kStylesheet40 = "cadenaoriginal_4_0.xslt";
constexpr const char* kStylesheet33 = "cadenaoriginal_3_3.xslt";
constexpr const char* kMissing40 = "No se pudo cargar el esquema de XSL 4.0";
constexpr const char* kMissing33 = "No se pudo cargar el esquema de XSL 3.3";

// The options both sealers share for a document kind: payroll receipts and
// retention documents have stylesheets of their own, retention documents
// their own root element; every other kind is sealed as a CFDI 4.0.
SealStepsOptions OptionsFor(int32_t documentType) {
    SealStepsOptions o;
    o.replaceBars = true;
    o.keepSealErrorText = true;
    o.documentType = documentType;
    o.version = "4.0";
    o.sealAttribute = "Sello";
    o.certificateAttribute = "Certificado";
    o.stylesheetMissingMessage = kMissing40;
    if (documentType == 11) {
        o.stylesheetFile = "nomina.xslt";
    } else if (documentType == 83) {
        o.stylesheetFile = "retenciones_2_0.xslt";
        o.rootPath = "/retenciones:Retenciones";
    } else {
        o.stylesheetFile = kStylesheet40;
    }
    return o;
}

} // namespace

void clsDocument40::SetAction(const std::string& ActionName) {
    SetDocumentAction(*this, ActionName, Settings().gSoftwareType);
}

std::string clsDocument40::DocumentTypeName() const {
    return fiscora::DocumentTypeName(DocumentType, DocumentNameTable::Cfdi33And40);
}

bool clsDocument40::Sellar() {
    SealStepsOptions o = OptionsFor(DocumentType);
    o.logCheckpoints = true;
    o.showUnexpectedError = true;
    // The host setting "CFDIAnexo20" is the version handed to the seal call;
    // "3.3" also selects the 3.3 stylesheet for the kinds sealed as a CFDI.
    // It is read once the text has parsed, so a document that does not parse
    // fails as such even when the host cannot be reached.
    const bool ownStylesheet = DocumentType == 11 || DocumentType == 83;
    o.chooseStylesheet = [ownStylesheet](SealStepsOptions& opt) {
        const std::string anexo20 = Str(HostEngine()->GetDefaultValue("CFDIAnexo20"));
        if (!ownStylesheet && anexo20 == "3.3") {
            opt.stylesheetFile = kStylesheet33;
            opt.stylesheetMissingMessage = kMissing33;
        }
        opt.version = anexo20;
    };
    return SealDocument(*this, o);
}

bool clsDocument40::SDKSellar() {
    SealStepsOptions o = OptionsFor(DocumentType);
    o.logCheckpoints = false;
    o.showUnexpectedError = false;
    return SealDocument(*this, o);
}

} // namespace fiscora
