#pragma once
// The 3.3 payment receipts (Pagos 1.0): the shared payment-loading steps
// (core/load/PaymentLoad*.h) over clsDocument33, with the receipt's writer and the
// profile of what 3.3 does its own way.
#include "cfdi_v33/clsDocument33.h"
#include "core/load/PaymentLoad.h"
#include "model/clsCfdiRelacionado33.h"
#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"
#include "model/clsPago10.h"
#include "model/clsPagos10.h"

#include <string>

namespace fiscora {

// The Pagos 1.0 receipt text of a loaded receipt (`XML` set and given).
std::string PaymentReceiptXml(clsDocument33& doc, bool multiPayment);

namespace payments {
// The 3.3 receipts: use "P01"; the writer sets the Pagos 1.0 namespaces; the
// receiver found per operation; a related document in the payment's currency
// without a rate; one factoring node per operation. The multi-payment loader
// takes customer credit notes off the document total, continues the
// factoring and credit-note balances from the payment node, keeps the first
// receipt's related CFDI and writes every receipt fresh.
PaymentLoadProfile Receipts33Profile(bool multiPayment);
} // namespace payments

} // namespace fiscora

#include "core/load/PaymentLoadReceipts.h"
