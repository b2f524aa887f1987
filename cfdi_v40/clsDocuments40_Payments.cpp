// The 4.0 payment receipt loader: the shared steps with the 4.0 profile and
// the Pagos 2.0 writer.
#include "cfdi_v40/clsDocuments40.h"
#include "cfdi_v40/clsDocuments40_Payments.h"

namespace fiscora {

std::string PaymentReceiptXml(clsDocument40& doc, bool multiPayment) {
    doc.IsTimbradoNPagos = multiPayment;
    return doc.GetXMLPago20();
}

void clsDocuments40::LoadFinancialOperations(std::string& IDs) { payments::LoadReceipts(*this, IDs, {}); }

} // namespace fiscora
