// The choice of action, the document-kind name and the two sealers of the
// 3.3 document. The rules themselves live in core/ (DocumentAction,
// SealSteps); this file only says what is particular to the 3.3 document.
#include "cfdi_v33/clsDocument33.h"

#include "core/common/DocumentAction.h"
#include "core/common/ThreadSettings.h"
#include "core/stamp/SealSteps.h"

namespace fiscora {

namespace {

// Payroll receipts and retention documents have stylesheets of their own,
// retention documents their own root and certificate attribute; the signing
// component is handed "3.2" for every kind (it takes the digest from the
// document's own version).
SealStepsOptions SealOptions33(int32_t documentType) {
    SealStepsOptions o;
    o.replaceBars = true;
    o.keepSealErrorText = true;
    o.documentType = documentType;
    o.version = "3.2";
    o.stylesheetMissingMessage = "No se pudo cargar el esquema de XSL 3.3";
    o.sealAttribute = "Sello";
    o.certificateAttribute = "Certificado";
    if (documentType == 11) {
        o.stylesheetFile = "nomina.xslt";
    } else if (documentType == 83) {
        o.stylesheetFile = "retenciones.xslt";
        o.rootPath = "/retenciones:Retenciones";
        o.certificateAttribute = "Cert";
    } else {
        o.stylesheetFile = "cadenaoriginal_3_3.xslt";
    }
    return o;
}

} // namespace

void clsDocument33::SetAction(const std::string& ActionName) {
    SetDocumentAction(*this, ActionName, Settings().gSoftwareType);
}

std::string clsDocument33::DocumentTypeName() const {
    return fiscora::DocumentTypeName(DocumentType, DocumentNameTable::Cfdi33And40);
}

bool clsDocument33::Sellar() {
    SealStepsOptions o = SealOptions33(DocumentType);
    o.logCheckpoints = true;
    o.showUnexpectedError = true;
    return SealDocument(*this, o);
}

bool clsDocument33::SDKSellar() {
    SealStepsOptions o = SealOptions33(DocumentType);
    o.logCheckpoints = false;
    o.showUnexpectedError = false;
    return SealDocument(*this, o);
}

} // namespace fiscora
