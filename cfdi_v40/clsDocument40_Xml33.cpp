// The 4.0 document written in the CFDI 3.3 layout. The text declares 3.3
// throughout (Version, namespace and schema), so it validates against
// cfdv33.xsd; its line tax decimals carry over from line to line as in the
// 4.0 layout.
#include "cfdi_v40/clsDocument40.h"

#include "core/write/ComprobanteWriter.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"

namespace fiscora {

std::string clsDocument40::GetXMLCFDI33() {
    ComprobanteLayout layout = Cfdi33Layout();
    layout.carryLineTaxDecimals = true;
    return WriteComprobante(*this, layout);
}

} // namespace fiscora
