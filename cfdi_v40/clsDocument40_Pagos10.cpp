// The payment receipt in the CFDI 3.3 layout with the Pagos 1.0 complement
// (`GetXMLPago`), written from the payment data the 4.0 document holds by
// the body the 3.3 document shares (core/write/Pagos10Receipt.h). The host is its
// only caller; the 4.0 payment loaders use GetXMLPago20. Each currency the
// writer looks up is left in `Moneda`, as this member always did.
#include "cfdi_v40/clsDocument40.h"
#include "core/write/Pagos10Receipt.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsPagos20.h"

namespace fiscora {

std::string clsDocument40::GetXMLPago() {
    Pagos10Profile profile;
    profile.lookupsSetMoneda = true;
    return WritePagos10Receipt(*this, profile);
}

} // namespace fiscora
