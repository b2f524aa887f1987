// The payment loaders' steps that need no receipt document: dates, exchange
// rates of related documents, earlier payments and the receiver of a payment
// without a business entity.
#include "core/load/PaymentLoad.h"

#include "core/common/modMain.h"
#include "core/load/LoaderSteps.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

namespace fiscora::payments {

namespace {

// Fixed-width text, largest unit first, makes plain string comparison follow time order: 5 March
// 2024 14:07:09 becomes "20240305140709". A missing date gives "", which sorts before every real
// date.
std::string PaymentLoadSortKey(const Variant& date) {
    if (date.IsNull() || date.IsEmpty() || Str(date).empty()) return "";
    return Format(Variant(CDate(date)), "yyyymmddhhnnss");
}

} // namespace

std::string PaymentDate(const Variant& column) {
    if (column.IsNull() || column.IsEmpty() || Str(column).empty()) return "";
    const Variant date(CDate(column));
    // The T is joined between two separate Format calls, so it is never read as part of a pattern;
    // nn stands for minutes, as mm does for months.
    return Format(date, "yyyy-mm-dd") + "T" + Format(date, "hh:nn:ss");
}

// A non-zero rate on the row wins without a lookup. The result can still be 0 when the document
// has no rate either, so callers that divide by it test for 0 first.
double PaymentRowRate(IHostEngine& engine, const Variant& rowRate, int32_t documentId) {
    const double rate = engine.GetValue(rowRate);
    if (rate != 0) return rate;
    return engine.GetValue(engine.Dlookupvalue("Rate", "docDocument", "DocumentID=" + std::to_string(documentId)));
}

// Raising the divisor lowers the quotient, so each step moves towards the limit. For amount 100 at
// host rate 18.5 the rounded reciprocal is 0.054054, and 100 / 0.054054 = 1850.00185 exceeds 1850;
// one raise to 0.054055 gives about 1849.97 and the loop ends.
double RaiseRate(double rateDR, double amount, double hostRate, int16_t decimals, IHostEngine& engine, int maxRaises) {
    const double rounded = engine.GetValue(Variant(amount), Variant(decimals));
    for (int raises = 0; rounded / rateDR > amount * hostRate; ++raises) {
        // Tested before the raise, so exactly maxRaises raises are allowed before the error.
        if (raises >= maxRaises)
            RaiseError(vberr::ObjectErrorBase + 0x1607,
                       "No se pudo calcular el tipo de cambio del documento pagado (tipo de cambio " +
                           CStr(Variant(hostRate)) + ", importe " + CStr(Variant(amount)) + ")");
        rateDR += 0.000001;
    }
    return rateDR;
}

double RelatedRate(const std::string& monedaDR, const std::string& monedaP, double tipoCambioP, double rate,
                   double amount, int16_t decimals, IHostEngine& engine, int maxRaises, double sameCurrency) {
    // Must come before the peso tests: a peso document paid in pesos takes the caller's
    // sameCurrency value, not the fixed 1 below.
    if (monedaDR == monedaP) return sameCurrency;
    if (monedaDR == kNationalCurrency) return 1;
    if (monedaP == kNationalCurrency) {
        // Returned before the reciprocal is taken, so a missing rate reaches the caller as 0 here,
        // while between two foreign currencies it raises an error.
        if (rate == 0) return 0;
        // The reciprocal of the document's rate, rounded, raised by millionths
        // until the rounded amount it converts is not above the amount in pesos.
        return RaiseRate(engine.GetValue(Variant(1 / rate), Variant(int16_t{6})), amount, rate, decimals, engine,
                         maxRaises);
    }
    // Between two foreign currencies: through the two rates against the peso.
    if (rate == 0)
        RaiseError(vberr::DivisionByZero, "El documento pagado en " + monedaDR + " no tiene tipo de cambio");
    // With the payment currency at 20 pesos and the document's at 25, the result is 0.8. It is
    // neither rounded nor raised here, unlike the peso branch.
    return tipoCambioP / rate;
}

// rfc works both ways: a value already in it is the RFC the documents must match, and an empty one
// is filled from the first row. It stays filled even when a second RFC turns the result into 0.
int32_t PaidDocumentsReceiver(IHostEngine& engine, int32_t operationId, std::string& rfc) {
    // Only the documents this payment pays: another selected payment's
    // customer is not this one's receiver.
    auto dl = engine.DataLayer();
    // Grouping by RFC gives one row per taxpayer, so a further row with another RFC means the
    // payment has no single receiver. Entities sharing an RFC collapse into one row, and the
    // lowest id represents them.
    auto rs = dl->GetRecordset(
        "SELECT Min(docDocument.BusinessEntityID) AS MinOfBusinessEntityID, orgBusinessEntityMainInfo.OfficialNumber as RFC"
        " FROM orgBusinessEntityMainInfo INNER JOIN (docDocumentPayment INNER JOIN docDocument ON "
        "docDocumentPayment.DocumentID = docDocument.DocumentID) ON orgBusinessEntityMainInfo.BusinessEntityID = "
        "docDocument.BusinessEntityID Where docDocumentPayment.FinancialOperationID = " +
        std::to_string(operationId) + " GROUP BY orgBusinessEntityMainInfo.OfficialNumber");
    int32_t receiver = 0;
    bool first = true;
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string found = Str(rs->Value("RFC"));
        if (first) {
            first = false;
            if (rfc.empty()) rfc = found;
            // Leaves receiver at 0 when the first RFC differs from the one passed in; the break
            // still reaches Dispose below.
            if (found != rfc) break;
            receiver = CLng(Variant(engine.GetValue(rs->Value("MinOfBusinessEntityID"))));
        } else if (found != rfc) {
            receiver = 0;
            break;
        }
    }
    dl->Dispose(rs);
    return receiver;
}

// The query drops deleted links, deleted or cancelled operations and this operation itself; the
// loop then decides which of the remaining payments came earlier.
double PaidBeforeByCustomer(IHostEngine& engine, Recordset& op, int32_t documentId) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset(
        "SELECT docDocumentPayment.Amount AS MontoPagadoAnteriormente, docFinancialOperation.DateOperation, "
        "docFinancialOperation.PartialityNumber, docFinancialOperation.FinancialOperationID"
        " FROM docDocumentPayment INNER JOIN docFinancialOperation ON docDocumentPayment.FinancialOperationID = "
        "docFinancialOperation.FinancialOperationID"
        " WHERE docDocumentPayment.DeletedOn Is Null AND docFinancialOperation.DeletedOn Is Null AND "
        "docFinancialOperation.CancelledOn Is Null AND docDocumentPayment.DocumentID=" +
        std::to_string(documentId) + " AND docDocumentPayment.FinancialOperationID <> " +
        std::to_string(loader::NormalizedLong(op.Value("FinancialOperationID"))));
    const std::string ownDate = PaymentLoadSortKey(op.Value("DateOperation"));
    const double ownPartiality = engine.GetValue(op.Value("PartialityNumber"));
    const int32_t ownId = CLng(op.Value("FinancialOperationID"));
    double total = 0;
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string date = PaymentLoadSortKey(rs->Value("DateOperation"));
        bool before = date < ownDate;
        // Equal dates, including two missing ones, fall back to partiality and then id. Against an
        // own partiality of 2 and id 50, a payment of the same second with partiality 2 counts if
        // its id is 47 but not if it is 53.
        if (date == ownDate) {
            const double partiality = engine.GetValue(rs->Value("PartialityNumber"));
            before = partiality < ownPartiality ||
                     (partiality == ownPartiality && CLng(rs->Value("FinancialOperationID")) < ownId);
        }
        if (before) total += engine.GetValue(rs->Value("MontoPagadoAnteriormente"));
    }
    dl->Dispose(rs);
    return total;
}

// No date order applies, so later payments count too. For operation 12, a row of operation 9
// counts if its PaymentWithDocumentID is 0 but not if it is 31. The LEFT JOIN keeps rows without a
// matching operation, whose null DeletedOn and CancelledOn pass the Is Null tests; the branch for
// FinancialOperationID 0 relies on that.
double PaidBeforeBySupplier(IHostEngine& engine, const std::string& operation, int32_t documentId) {
    return engine.GetValue(engine.DataLayer()->ExecuteScalar(
        "SELECT Sum(docDocumentPayment.Amount) AS MontoPagadoAnteriormente"
        " FROM docDocumentPayment LEFT JOIN docFinancialOperation ON docDocumentPayment.FinancialOperationID = "
        "docFinancialOperation.FinancialOperationID"
        " WHERE docDocumentPayment.DeletedOn Is Null AND docFinancialOperation.DeletedOn Is Null AND "
        "docFinancialOperation.CancelledOn Is Null AND docDocumentPayment.DocumentID=" +
        std::to_string(documentId) + " AND ((docDocumentPayment.FinancialOperationID <> " + operation +
        " AND docDocumentPayment.PaymentWithDocumentID=0) OR  (docDocumentPayment.FinancialOperationID = 0 AND "
        "docDocumentPayment.AltID > 0 AND docDocumentPayment.AltID <> " + operation + "))"));
}

// The payment table is joined to itself: the first copy ties the document to this operation, and
// the second reaches all undeleted rows of that document, whichever operation they belong to. Only
// rows settled with a document of type 6 and recipient 1 are summed. The UUID condition also
// discards documents without a docDocumentCFD row, despite the LEFT JOIN.
double CustomerCreditNotesOf(IHostEngine& engine, const std::string& operation, const std::string& uuid) {
    return engine.GetValue(engine.DataLayer()->ExecuteScalar(
        "SELECT Sum(docDocumentPayment_1.Amount) AS TotalNC"
        " FROM ((docDocumentPayment INNER JOIN docDocumentPayment AS docDocumentPayment_1 ON docDocumentPayment.DocumentID "
        "= docDocumentPayment_1.DocumentID) INNER JOIN docDocument ON docDocumentPayment_1.PaymentWithDocumentID = "
        "docDocument.DocumentID) LEFT JOIN docDocumentCFD ON docDocumentPayment.DocumentID = docDocumentCFD.DocumentID"
        " WHERE (((docDocumentPayment.FinancialOperationID)=" + operation +
        ") AND ((docDocumentPayment.DeletedOn) Is Null) AND ((docDocument.DocumentTypeID)=6) AND "
        "((docDocument.DocRecipientID)=1) AND ((docDocumentPayment_1.DeletedOn) Is Null)) AND "
        "(docDocumentCFD.CFDIFolioFiscal=" + SqlQuote(uuid) + ")"));
}

} // namespace fiscora::payments
