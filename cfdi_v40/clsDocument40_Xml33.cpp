// The 4.0 document written in the CFDI 3.3 layout. The text declares 3.3
// throughout (Version, namespace and schema), so it validates against
// cfdv33.xsd; the writing itself is shared with the 4.0 layout.
#include "cfdi_v40/clsDocument40.h"

namespace fiscora {

std::string clsDocument40::GetXMLCFDI33() {
    LayoutOptions opt;
    opt.cfdi40 = false;
    opt.version = "3.3";
    opt.cfdiNamespace = "http://www.sat.gob.mx/cfd/3";
    opt.schemaLocation = "http://www.sat.gob.mx/cfd/3 http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd";
    opt.foreignTradeMarker = "xmlns:cce11";
    return WriteComprobante(opt);
}

} // namespace fiscora
