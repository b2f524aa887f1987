// The documents a payment pays, as related documents of its payment node: the
// paid CFDI, its currency and exchange rate towards the payment, its payment
// method, partiality, the amount paid before, and the balance before, the
// amount paid and the balance left.
#pragma once
#include "core/load/PaymentLoad.h"

#include "core/load/LoaderSteps.h"
#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "platform/db/Recordset.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"

namespace fiscora::payments {

// The documents the operation pays, as related documents of its payment node.
template <class Doc>
void LoadRelatedDocuments(PaymentLoad& load, Recordset& op, Doc& doc) {
    IHostEngine& engine = *load.engine;
    auto dl = engine.DataLayer();
    // LoadPaymentNode must have run for this operation, since the node is dereferenced here
    // without a test.
    PaymentRecord& pago = *load.currentPago;
    const std::string operation = std::to_string(loader::NormalizedLong(op.Value("FinancialOperationID")));
    const Variant decimals(doc.NumDecimalesMoneda);

    // The left join keeps paid documents that have no CFD row, so their fiscal folio, method and
    // version can be null. Deleted payments, deleted documents and zero amounts are filtered out
    // here.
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
        // The row is checked before its node is added. The error text names the document as
        // "A-12", or as "12" when it has no prefix.
        loader::RequireFiniteAmounts(*rs, "del pago al documento " + Str(rs->Value("FolioPrefix")) +
                                              (Str(rs->Value("FolioPrefix")).empty() ? "" : "-") +
                                              Str(rs->Value("Folio")));
        // Keyed by payment row, not by document, so two payment rows for the same document give
        // two nodes.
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
        // Uses the MonedaP and TipoCambioP that LoadPaymentNode has already adjusted, so a peso
        // payment enters with rate 1.
        dr->TipoCambioDR = RelatedRate(dr->MonedaDR, pago.MonedaP, pago.TipoCambioP,
                                       PaymentRowRate(engine, rs->Value("Rate"), dr->DocumentID), amount,
                                       doc.NumDecimalesMoneda, engine,
                                       load.profile.maxRateRaises, load.profile.sameCurrencyRate);

        dr->MetodoDePagoDR = Str(rs->Value("MetodoPago"));
        const std::string version = Str(rs->Value("Anexo20Ver"));
        // The legend decides only when no method is stored and the version is not 3.3, nor 4.0 if
        // the profile relies on stored methods from 4.0 on. A 3.2 document with this legend
        // becomes PUE; a 3.3 document without a method falls through to PPD.
        if (dr->MetodoDePagoDR.empty() && version != "3.3" && (version != "4.0" || !load.profile.methodStoredFrom40) &&
            Str(rs->Value("Legend")) == "PAGO EN UNA SOLA EXHIBICION")
            dr->MetodoDePagoDR = "PUE";
        if (dr->MetodoDePagoDR.empty()) dr->MetodoDePagoDR = "PPD";

        dr->NumParcialidad = static_cast<int16_t>(CInt(Variant(engine.GetValue(rs->Value("PartialityNumber")))));
        // A missing partiality counts as the first one.
        if (dr->NumParcialidad == 0) dr->NumParcialidad = 1;
        dr->SaldoAnterior = engine.GetValue(rs->Value("SaldoAnterior"));
        dr->SaldoInsoluto = engine.GetValue(rs->Value("SaldoInsoluto"));
        // With a double node the full total is kept; otherwise the profile may take the customer's
        // credit notes off it. If neither applies, TotalDocumento is not set here. The second loop
        // compares it with the amount applied, so this choice decides what counts as payment in
        // full.
        if (load.customerDoubleNode || load.supplierDoubleNode) dr->TotalDocumento = engine.GetValue(rs->Value("Total"));
        else if (load.profile.creditNotesOffTotal)
            dr->TotalDocumento =
                engine.GetValue(rs->Value("Total")) - CustomerCreditNotesOf(engine, operation, dr->IdDocumento);
        dr->MontoAplicado = amount;
        dr->MontoPagadoAnteriormente = load.isSupplierPayment
                                           ? PaidBeforeBySupplier(engine, operation, dr->DocumentID)
                                           : PaidBeforeByCustomer(engine, op, dr->DocumentID);
    }
    dl->Dispose(rs);

    // Balance before, amount paid and the balance that is left: the balance
    // left is always the balance before less the amount paid.
    for (int32_t i = 1; i <= docs->Count(); ++i) {
        // The collection is indexed from 1, hence the loop bounds.
        auto dr = docs->Item(Variant(i));
        dr->ImpSaldoAntRequerido = true;
        // One payment covers the whole total, so the stored balance is ignored and the partiality
        // goes back to 1. With a total of 1000, credit notes of 200 taken off and 800 paid, the
        // balance before is 800 and nothing is left.
        if (dr->MontoAplicado == dr->TotalDocumento) {
            dr->ImpSaldoAnt = engine.GetValue(Variant(dr->MontoAplicado), decimals);
            dr->NumParcialidad = 1;
        } else {
            dr->ImpSaldoAnt = engine.GetValue(Variant(dr->SaldoAnterior), decimals);
        }
        dr->ImpPagadoRequerido = true;
        dr->ImpPagado = engine.GetValue(Variant(dr->MontoAplicado), decimals);
        dr->ImpSaldoInsolutoRequerido = true;
        // Computed from the two values just set, not from the stored SaldoInsoluto, so the three
        // figures agree with each other. A balance of 600 with 250 paid leaves 350.
        dr->ImpSaldoInsoluto = engine.GetValue(Variant(dr->ImpSaldoAnt - dr->ImpPagado), decimals);
    }
}

} // namespace fiscora::payments
