// The CFDI 3.3 text of a transfer (document type 44) that will carry the
// Carta Porte complement: the transfer writer the 4.0 document shares
// (core/write/ComprobanteWriter.h) in the 3.3 layout. The 3.3 receiver has no
// address or regime, and its UsoCFDI is written as loaded.
#include "cfdi_v33/clsDocument33.h"

#include "core/write/ComprobanteWriter.h"
#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItems33.h"

namespace fiscora {

std::string clsDocument33::GetXMLCartaPorte() {
    return WriteCartaPorteComprobante(*this, Cfdi33Layout(), [this] { return Receptor_UsoCFDI; });
}

} // namespace fiscora
