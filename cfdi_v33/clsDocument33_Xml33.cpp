// The CFDI 3.3 text of invoices, notes, fee, rent and donation receipts and
// global invoices: the writer the 4.0 document shares
// (core/write/ComprobanteWriter.h) in the 3.3 layout, each line's tax decimals
// taken from that line's entries only.
#include "cfdi_v33/clsDocument33.h"

#include "core/write/ComprobanteWriter.h"
#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItems33.h"

namespace fiscora {

std::string clsDocument33::GetXMLCFDI33() { return WriteComprobante(*this, Cfdi33Layout()); }

} // namespace fiscora
