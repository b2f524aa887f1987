// The sealer of a 3.2 document over the sealing steps every version shares
// (core/stamp/SealSteps.h): SHA-1 (the signing component reads the version "3.2"),
// the 3.2 chain, lower-case attribute names, the bars of the text kept.
#include "cfdi_v32/clsDocument.h"

#include "core/stamp/SealSteps.h"

namespace fiscora {

bool clsDocument::Sellar() {
    SealStepsOptions o;
    o.replaceBars = false;
    o.logCheckpoints = true;
    // A payroll receipt's chain is the 3.2 chain too: the authority's 3.2
    // stylesheet takes in the Nómina 1.1 templates. The shared "nomina.xslt"
    // serves the 3.3 and 4.0 payroll receipts, whose chains match the same
    // elements of the 3.x namespace as the 3.2 one and so cannot stand in
    // one stylesheet with it.
    o.stylesheetFile = "cadenaoriginal_3_2.xslt";
    o.stylesheetMissingMessage = "No se pudo cargar el esquema de XSL 3.2";
    o.stylesheetMissingFails = true;
    o.documentType = 0;
    o.version = "3.2";
    o.rootPath = "/cfdi:Comprobante";
    o.rootRequired = true;
    o.sealAttribute = "sello";
    o.certificateAttribute = "certificado";
    o.keepSealErrorText = false;
    o.showUnexpectedError = true;
    // Every "/" of the target name becomes "-" once the text parsed.
    o.afterParse = [this] { GetDocumentFileName("XML.A20"); };
    return SealDocument(*this, o);
}

} // namespace fiscora
