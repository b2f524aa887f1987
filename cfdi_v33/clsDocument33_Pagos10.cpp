// The Pagos 1.0 payment receipt of a 3.3 document (`GetXMLPago`), written by
// the body the 4.0 document shares (core/write/Pagos10Receipt.h). The currencies
// the writer looks up for the amounts' decimals stay with it: `Moneda` keeps
// the header's value ("XXX"), so a loader that builds the text again gets
// the same root.
#include "cfdi_v33/clsDocument33.h"
#include "core/write/Pagos10Receipt.h"
#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItems33.h"
#include "model/clsPagos10.h"

namespace fiscora {

std::string clsDocument33::GetXMLPago() {
    Pagos10Profile profile;
    profile.lookupsSetMoneda = false;
    return WritePagos10Receipt(*this, profile);
}

} // namespace fiscora
