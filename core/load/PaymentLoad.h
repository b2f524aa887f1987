#pragma once
// The working state of one load of payment receipts and the steps that fill a
// receipt from a host financial operation, for every version's receipt
// document (clsDocument40 with Pagos 2.0, clsDocument33 with Pagos 1.0). The
// single-payment loader and the multi-payment loader run the same steps; what
// differs between them, and between the versions, is `PaymentLoadProfile`.
//
// The steps are templates over the receipt document (core/load/PaymentLoad*.h);
// a version's collection instantiates them by including those headers. What
// the templates need of the document: the header, party and stamp fields of
// the sales documents, `Pagos()` (a collection of PaymentRecord),
// `CfdiRelacionados()`, `DocumentItems()`, and a free function
// `PaymentReceiptXml(doc, multiPayment)` beside the class that writes its
// receipt text into `XML` and gives it.
#include "model/PaymentRecord.h"
#include "platform/engine/IHostEngine.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace fiscora {

class Recordset;

struct PaymentLoadProfile {
    bool multiPayment = false;   // one receipt for several operations
    int maxRateRaises = 1000000; // raises of one millionth of a converted exchange rate

    // ---- Header and parties ------------------------------------------------
    const char* usoCfdi = "CP01";
    bool addendaNamespaces = true;        // the customer's addenda xsi/xmlns on the receipt
    bool carryPaidDocumentsRfc = true;    // the paid documents' RFC kept from one operation to the next
    bool clearRelationInMultiPayment = true; // the merged receipt relates no CFDI of its own
    bool storedXmlInMultiPayment = true;  // the multi-payment loader reuses a stored receipt text;
                                          // otherwise each receipt is written fresh (a stored
                                          // confirmation key goes through the writer)

    // ---- Related documents -------------------------------------------------
    double sameCurrencyRate = 1;          // TipoCambioDR of a document in the payment's currency
    bool methodStoredFrom40 = true;       // a "4.0" paid document never takes the legend's "PUE"
    bool creditNotesOffTotal = false;     // customer credit notes taken off TotalDocumento
                                          // when neither double-node flag is on

    // ---- Factoring ---------------------------------------------------------
    bool factoringOneNode = false;        // one node per operation (else one per expense and rate)
    bool factoringPesoInvoiceRate = false; // a peso invoice paid in another currency keeps TipoCambioDR 1
    bool balancesFromSource = false;      // factoring and credit-note balances continue from
                                          // the related document they settle
};

struct PaymentLoad {
    std::shared_ptr<IHostEngine> engine;
    PaymentLoadProfile profile;
    std::string ids;                       // the normalised id list of the call
    bool isSupplierPayment = false;
    bool customerDoubleNode = false;
    bool supplierDoubleNode = false;
    int32_t operationCurrencyId = 0;
    int32_t paidDocumentId = 0;
    std::string paidDocumentsRfc;
    int32_t paidDocumentsBusinessEntityId = 0;
    std::shared_ptr<PaymentRecord> currentPago;
};

namespace payments {

// The host's national currency: the currency an operation without one
// takes, and the one amounts applied by factoring and credit notes convert
// against (told by its id). Its code, compared exactly, decides a payment
// node's exchange rate of 1.
constexpr int32_t kNationalCurrencyId = 3;
constexpr const char* kNationalCurrency = "MXN";

// "YYYY-MM-DDTHH:NN:SS" of a date column ("" for Null or empty).
std::string PaymentDate(const Variant& column);
// The exchange rate of a payment row (docDocumentPayment.Rate) of document
// `documentId`: the host stores 0 for "the document's own rate".
double PaymentRowRate(IHostEngine& engine, const Variant& rowRate, int32_t documentId);
// The exchange rate of a related document towards the payment currency;
// `sameCurrency` is the rate of a document in the payment's own currency.
double RelatedRate(const std::string& monedaDR, const std::string& monedaP, double tipoCambioP, double rate,
                   double amount, int16_t decimals, IHostEngine& engine, int maxRaises, double sameCurrency = 1);
// Raises a converted rate by millionths until the rounded amount it converts
// is not above `amount` x `hostRate`; a bounded number of times, then an error.
double RaiseRate(double rateDR, double amount, double hostRate, int16_t decimals, IHostEngine& engine, int maxRaises);
// The receiver of an operation without a business entity: the one entity
// the documents it pays belong to (0 for none or several RFCs); `rfc` the
// first RFC found.
int32_t PaidDocumentsReceiver(IHostEngine& engine, int32_t operationId, std::string& rfc);
// The amount paid on a document before operation `op` (customer payments:
// by date, partiality and id; supplier payments: every other payment).
double PaidBeforeByCustomer(IHostEngine& engine, Recordset& op, int32_t documentId);
double PaidBeforeBySupplier(IHostEngine& engine, const std::string& operation, int32_t documentId);
// What customer credit notes settled of the document `uuid` that operation
// `operation` pays.
double CustomerCreditNotesOf(IHostEngine& engine, const std::string& operation, const std::string& uuid);

// A credit note applied without a form of payment ends the load with its own message.
struct CreditNoteWithoutForm : std::runtime_error {
    CreditNoteWithoutForm() : std::runtime_error("La nota de crédito asociada no cuenta con forma de pago") {}
};

} // namespace payments
} // namespace fiscora
