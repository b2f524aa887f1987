// The documents a payment pays, as related documents of its payment node: the
// paid CFDI, its currency and exchange rate towards the payment, its payment
// method, partiality, the amount paid before, and the balance before, the
// amount paid and the balance left.
#include "cfdi_v40/clsDocuments40_Payments.h"

#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsPago20.h"
#include "platform/db/Recordset.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"

namespace fiscora::payments {

namespace {

// Turns a date into fixed-width text whose alphabetical order is its time order: 5 March 2024,
// 14:07:09 gives "20240305140709". A missing date gives an empty text, which sorts before every
// real date, and two missing dates compare as equal.
std::string SortKey(const Variant& date) {
    if (date.IsNull() || date.IsEmpty() || Str(date).empty()) return "";
    return Format(Variant(CDate(date)), "yyyymmddhhnnss");
}

// The amount paid on a document by the customer's payments that come before
// `op` (by date, then partiality number, then operation id).
double PaidBeforeByCustomer(IHostEngine& engine, Recordset& op, int32_t documentId) {
    auto dl = engine.DataLayer();
    // The query leaves out the operation itself and deleted or cancelled payments, but does not
    // look at order; the loop below decides which of the remaining rows come earlier.
    auto rs = dl->GetRecordset(
        "SELECT docDocumentPayment.Amount AS MontoPagadoAnteriormente, docFinancialOperation.DateOperation, "
        "docFinancialOperation.PartialityNumber, docFinancialOperation.FinancialOperationID"
        " FROM docDocumentPayment INNER JOIN docFinancialOperation ON docDocumentPayment.FinancialOperationID = "
        "docFinancialOperation.FinancialOperationID"
        " WHERE docDocumentPayment.DeletedOn Is Null AND docFinancialOperation.DeletedOn Is Null AND "
        "docFinancialOperation.CancelledOn Is Null AND docDocumentPayment.DocumentID=" +
        std::to_string(documentId) + " AND docDocumentPayment.FinancialOperationID <> " +
        Str(op.Value("FinancialOperationID")));
    const std::string ownDate = SortKey(op.Value("DateOperation"));
    const double ownPartiality = engine.GetValue(op.Value("PartialityNumber"));
    const int32_t ownId = CLng(op.Value("FinancialOperationID"));
    double total = 0;
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string date = SortKey(rs->Value("DateOperation"));
        bool before = date < ownDate;
        // Partiality and id only break ties between equal dates. For an operation with partiality
        // 2 and id 50, a payment of the same date counts with partiality 1 and id 90, or
        // partiality 2 and id 40, but not with partiality 2 and id 60.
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

// Sums in the database and, unlike the customer version, compares no dates or partialities: what
// counts is that the payment belongs to another operation. Rows with operation 0 are told apart by
// AltID instead. The left join keeps them even when they match no operation, since the null
// DeletedOn and CancelledOn then pass the filter.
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

} // namespace

double RelatedRate(const std::string& monedaDR, const std::string& monedaP, double tipoCambioP, double rate,
                   double amount, int16_t decimals, IHostEngine& engine, int maxRaises) {
    // These cases return before the rate is read, so a document rate of 0 does not matter here.
    if (monedaDR == monedaP || monedaDR == "MXN") return 1;
    if (monedaP == "MXN") {
        // Guards the division below. Paid in pesos, a foreign document without a rate gets 0,
        // whereas the case of two foreign currencies raises an error. With a rate of 17.5 the
        // starting value is 1 / 17.5, rounded to 0.057143.
        if (rate == 0) return 0;
        // The reciprocal of the document's rate, rounded, raised by millionths
        // until the rounded amount it converts is not above the amount in pesos.
        return RaiseRate(engine.GetValue(Variant(1 / rate), Variant(int16_t{6})), amount, rate, decimals, engine,
                         maxRaises);
    }
    // Between two foreign currencies: through the two rates against the peso.
    if (rate == 0)
        RaiseError(vberr::DivisionByZero, "El documento pagado en " + monedaDR + " no tiene tipo de cambio");
    // A payment at 20 pesos per unit and a document at 25 give 20 / 25 = 0.8. The quotient is
    // returned unrounded.
    return tipoCambioP / rate;
}

// Runs in two passes: the first turns each payment row into a related document with its raw
// amounts, the second derives the rounded balances. The current payment node must already have its
// currency and exchange rate, because RelatedRate reads them for every document.
void LoadRelatedDocuments(PaymentLoad& load, Recordset& op, clsDocument40& doc) {
    IHostEngine& engine = *load.engine;
    auto dl = engine.DataLayer();
    clsPago20& pago = *load.currentPago;
    const std::string operation = Str(op.Value("FinancialOperationID"));
    const Variant decimals(doc.NumDecimalesMoneda);

    // The left join keeps documents that have no CFD row; their fiscal folio, payment method and
    // version then come back null. Payments of amount 0 produce no related document.
    auto rs = dl->GetRecordset(
        "SELECT  docDocumentPayment.DocumentPaymentID, docDocumentPayment.DocumentID, docDocumentCFD.CFDIFolioFiscal, "
        "docDocument.FolioPrefix, docDocument.Folio, docDocument.CurrencyID, docDocumentPayment.Rate, "
        "docDocumentCFD.MetodoPago, docDocumentPayment.PartialityNumber, docDocument.Total, docDocumentPayment.Amount, "
        "docDocumentCFD.Anexo20Ver, docDocument.Legend,docDocumentPayment.SaldoAnterior,docDocumentPayment.SaldoInsoluto "
        " FROM ((docDocument INNER JOIN docDocumentPayment ON docDocument.DocumentID = docDocumentPayment.DocumentID) "
        "LEFT JOIN docDocumentCFD ON docDocument.DocumentID = docDocumentCFD.DocumentID) INNER JOIN "
        "docFinancialOperation ON docDocumentPayment.FinancialOperationID = docFinancialOperation.FinancialOperationID "
        " WHERE docDocumentPayment.DeletedOn Is Null AND docDocumentPayment.Amount <> 0 AND docDocument.DeletedOn Is "
        "Null AND docDocumentPayment.FinancialOperationID=" + operation);
    auto docs = pago.DoctoRelacionados();
    for (; !rs->Eof(); rs->MoveNext()) {
        // The key is the payment row's id, not the document's, so two payment rows of one document
        // within the operation become two entries.
        auto dr = docs->Add("ID" + Str(rs->Value("DocumentPaymentID")), "");
        dr->IdDocumento = Str(rs->Value("CFDIFolioFiscal"));
        dr->Serie = Str(rs->Value("FolioPrefix"));
        dr->Folio = Str(rs->Value("Folio"));
        int32_t currency = CLng(Variant(engine.GetValue(rs->Value("CurrencyID"))));
        // A document without a currency is in the national currency, as an operation without one.
        if (currency == 0) currency = kNationalCurrencyId;
        dr->MonedaDR = Str(dl->DLookup("IntlSymbol", "engRefCurrency", "CurrencyID=" + std::to_string(currency)));
        dr->TipoCambioDR = 0;
        dr->DocumentID = CLng(rs->Value("DocumentID"));

        const double amount = engine.GetValue(rs->Value("Amount"));
        dr->TipoCambioDR = RelatedRate(dr->MonedaDR, pago.MonedaP, pago.TipoCambioP,
                                       engine.GetValue(rs->Value("Rate")), amount, doc.NumDecimalesMoneda, engine,
                                       load.profile.maxRateRaises);

        dr->MetodoDePagoDR = Str(rs->Value("MetodoPago"));
        const std::string version = Str(rs->Value("Anexo20Ver"));
        // The legend is consulted only when no method is stored and the version is neither 3.3 nor
        // 4.0. Whatever is still empty afterwards becomes PPD, including a 3.3 or 4.0 document
        // without a method.
        if (dr->MetodoDePagoDR.empty() && version != "3.3" && version != "4.0" &&
            Str(rs->Value("Legend")) == "PAGO EN UNA SOLA EXHIBICION")
            dr->MetodoDePagoDR = "PUE";
        if (dr->MetodoDePagoDR.empty()) dr->MetodoDePagoDR = "PPD";

        dr->NumParcialidad = static_cast<int16_t>(CInt(Variant(engine.GetValue(rs->Value("PartialityNumber")))));
        if (dr->NumParcialidad == 0) dr->NumParcialidad = 1;
        dr->SaldoAnterior = engine.GetValue(rs->Value("SaldoAnterior"));
        dr->SaldoInsoluto = engine.GetValue(rs->Value("SaldoInsoluto"));
        // The total is filled in only for the double-node cases; otherwise TotalDocumento keeps
        // its initial value, and the comparison in the second pass works with that.
        if (load.customerDoubleNode || load.supplierDoubleNode) dr->TotalDocumento = engine.GetValue(rs->Value("Total"));
        dr->MontoAplicado = amount;
        dr->MontoPagadoAnteriormente = load.isSupplierPayment
                                           ? PaidBeforeBySupplier(engine, operation, dr->DocumentID)
                                           : PaidBeforeByCustomer(engine, op, dr->DocumentID);
    }
    dl->Dispose(rs);

    // Balance before, amount paid and the balance that is left: the balance
    // left is always the balance before less the amount paid.
    for (int32_t i = 1; i <= docs->Count(); ++i) {
        auto dr = docs->Item(Variant(i));
        dr->ImpSaldoAntRequerido = true;
        // An amount equal to the document's total is taken as payment in full: for 1160 paid on
        // 1160 the balance before is 1160, the partiality becomes 1 and nothing is left, whatever
        // balance or partiality was stored.
        if (dr->MontoAplicado == dr->TotalDocumento) {
            dr->ImpSaldoAnt = engine.GetValue(Variant(dr->MontoAplicado), decimals);
            dr->NumParcialidad = 1;
        } else {
            // A partial payment starts from the stored balance: 1000 before and 400 paid leave
            // 600.
            dr->ImpSaldoAnt = engine.GetValue(Variant(dr->SaldoAnterior), decimals);
        }
        dr->ImpPagadoRequerido = true;
        dr->ImpPagado = engine.GetValue(Variant(dr->MontoAplicado), decimals);
        dr->ImpSaldoInsolutoRequerido = true;
        // Subtracts the two rounded amounts, not the raw ones, so the three figures agree. With 2
        // decimals, 100.456 before and 50.123 paid give 100.46 - 50.12 = 50.34, where the raw
        // difference would round to 50.33. Rounding again removes the binary residue of the
        // subtraction. The stored SaldoInsoluto plays no part.
        dr->ImpSaldoInsoluto = engine.GetValue(Variant(dr->ImpSaldoAnt - dr->ImpPagado), decimals);
    }
}

} // namespace fiscora::payments
