// The 3.3 payment receipt loader: the shared steps with the 3.3 profile and
// the Pagos 1.0 writer.
#include "cfdi_v33/clsDocuments33.h"
#include "cfdi_v33/clsDocuments33_Payments.h"

namespace fiscora {

// Fills the settings that steer the shared payment loader and runs the load of single receipts
// with them; the receipt text comes from GetXMLPago whatever the multi-payment flag says.
std::string PaymentReceiptXml(clsDocument33& doc, bool) { return doc.GetXMLPago(); }

namespace payments {

PaymentLoadProfile Receipts33Profile(bool multiPayment) {
    PaymentLoadProfile p;
    p.multiPayment = multiPayment;
    p.usoCfdi = "P01";
    p.addendaNamespaces = false;
    p.carryPaidDocumentsRfc = false;
    p.clearRelationInMultiPayment = false;
    p.storedXmlInMultiPayment = false;
    p.sameCurrencyRate = 0;
    p.methodStoredFrom40 = false;
    // Three settings follow the flag: false turns factoringPesoInvoiceRate on and leaves
    // creditNotesOffTotal and balancesFromSource off, while true reverses all three.
    p.creditNotesOffTotal = multiPayment;
    p.factoringOneNode = true;
    p.factoringPesoInvoiceRate = !multiPayment;
    p.balancesFromSource = multiPayment;
    return p;
}

} // namespace payments

void clsDocuments33::LoadFinancialOperations(std::string& IDs) {
    payments::LoadReceipts(*this, IDs, payments::Receipts33Profile(false));
}

} // namespace fiscora
