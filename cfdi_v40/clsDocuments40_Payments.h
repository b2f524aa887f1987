#pragma once
// The 4.0 payment receipts (Pagos 2.0): the shared payment-loading steps
// (core/load/PaymentLoad*.h) over clsDocument40, with the receipt's writer.
#include "cfdi_v40/clsDocument40.h"
#include "core/load/PaymentLoad.h"
#include "model/clsCfdiRelacionado40.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsPago20.h"
#include "model/clsPagos20.h"

#include <string>

namespace fiscora {

// The Pagos 2.0 receipt text of a loaded receipt (`XML` set and given); a
// receipt of several payments leaves its totals open for the merge.
std::string PaymentReceiptXml(clsDocument40& doc, bool multiPayment);

} // namespace fiscora

#include "core/load/PaymentLoadReceipts.h"
