#pragma once
// The working state of one load of payment receipts and the steps that fill a
// receipt from a host financial operation. The single-payment loader and the
// multi-payment loader run the same steps; what differs between them (and
// between the 4.0 and 3.3 receipts) is `PaymentLoadProfile`.
#include "cfdi_v40/clsDocument40.h"
#include "platform/engine/IHostEngine.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace fiscora {

class clsDoctoRelacionado;
class clsPago20;
class Recordset;

class clsDocuments40;

struct PaymentLoadProfile {
    bool multiPayment = false;   // one receipt for several operations: no related CFDI, totals left open,
                                 // credit-note documents named by the invoice alone
    int maxRateRaises = 1000000; // raises of one millionth of a converted exchange rate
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
    std::string paidDocumentsRfc;          // carried from one operation to the next
    int32_t paidDocumentsBusinessEntityId = 0;
    std::shared_ptr<clsPago20> currentPago;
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
// Header, receiver fallback, place of issue, third party and stored stamp data.
void LoadOperationHeader(PaymentLoad& load, Recordset& op, clsDocument40& doc);
// Related CFDI, issuer, certificate number, date of issue, receiver, concept,
// addenda definition and the operation's own payment node.
void LoadOperationParties(PaymentLoad& load, Recordset& op, clsDocument40& doc);
void LoadPaymentNode(PaymentLoad& load, Recordset& op, clsDocument40& doc);
// The documents the operation pays, as related documents of its payment node.
void LoadRelatedDocuments(PaymentLoad& load, Recordset& op, clsDocument40& doc);
// The exchange rate of a related document towards the payment currency.
double RelatedRate(const std::string& monedaDR, const std::string& monedaP, double tipoCambioP, double rate,
                   double amount, int16_t decimals, IHostEngine& engine, int maxRaises);
// Raises a converted rate by millionths until the rounded amount it converts
// is not above `amount` x `hostRate`; a bounded number of times, then an error.
double RaiseRate(double rateDR, double amount, double hostRate, int16_t decimals, IHostEngine& engine, int maxRaises);
// Supplier payments: one payment node per expense document and factoring rate.
void LoadFactoring(PaymentLoad& load, Recordset& op, clsDocument40& doc);
// Customers and suppliers with the double node: credit notes applied in the
// payment as further payment nodes, balances lowered by other operations' ones.
void LoadCreditNotes(PaymentLoad& load, Recordset& op, clsDocument40& doc);
// A credit note applied without a form of payment ends the load with its own message.
struct CreditNoteWithoutForm : std::runtime_error {
    CreditNoteWithoutForm() : std::runtime_error("La nota de crédito asociada no cuenta con forma de pago") {}
};
// One receipt per selected operation into `collection`; false when the load
// ended on an error (already reported).
bool LoadReceipts(clsDocuments40& collection, std::string& IDs, const PaymentLoadProfile& profile);
// XML choice and target name.
void FinishReceipt(PaymentLoad& load, clsDocument40& doc);

} // namespace payments
} // namespace fiscora
