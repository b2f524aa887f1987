// Factoring: invoices of a supplier settled within a payment against expense
// documents become further payment nodes (form of payment "17"), one per
// expense document and factoring rate, each with the invoices it settled.
#pragma once
#include "core/load/PaymentLoad.h"

#include "core/common/AmountFormat.h"
#include "core/load/LoaderSteps.h"
#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "platform/db/Recordset.h"
#include "platform/runtime/ComError.h"

namespace fiscora::payments {

// The related document of the receipt that holds `uuid`, searched from the
// last payment node to the first.
template <class Doc>
std::shared_ptr<clsDoctoRelacionado> FactoringFindRelated(Doc& doc, const std::string& uuid) {
    auto pagos = doc.Pagos();
    for (int32_t p = pagos->Count(); p >= 1; --p) {
        auto docs = pagos->Item(Variant(p))->DoctoRelacionados();
        for (int32_t i = 1; i <= docs->Count(); ++i) {
            auto dr = docs->Item(Variant(i));
            if (dr->IdDocumento == uuid) return dr;
        }
    }
    return nullptr;
}

// One factoring payment node made of `rows` (not empty): its fields from the
// first row, one related document per row whose invoice the receipt holds.
template <class Doc>
void AddFactoringNode(PaymentLoad& load, Recordset& op, Doc& doc, Recordset& rows) {
    IHostEngine& engine = *load.engine;
    auto dl = engine.DataLayer();
    const std::string operation = std::to_string(loader::NormalizedLong(op.Value("FinancialOperationID")));
    loader::RequireFiniteAmounts(rows, "del factoraje");

    auto pago = doc.Pagos()->Add("ID" + operation + "-" + Str(rows.Value("ExpenseDocumentID")), "");
    load.currentPago = pago;
    pago->FinancialOperationID = loader::NormalizedLong(op.Value("FinancialOperationID"));
    pago->FechaPago = PaymentDate(op.Value("DateOperation"));
    pago->FormaDePagoP = "17";
    pago->MonedaP = Str(dl->DLookup("IntlSymbol", "engRefCurrency", "CurrencyID=" + Str(rows.Value("MonedaPCurrencyID"))));
    pago->TipoCambioP = SixDecimalExchangeRate(engine.GetValue(rows.Value("RateGastoF")));
    if (pago->TipoCambioP == 1) pago->TipoCambioP = 0;
    if (pago->MonedaP == kNationalCurrency) pago->TipoCambioP = 1;
    pago->Monto = engine.GetValue(engine.Dlookupvalue("Sum(MontoAplicado) as Total", "vwCFDFactoraje",
                                                      "AltID=0 AND FinancialOperationID = " + operation),
                                  Variant(doc.NumDecimalesMoneda));

    for (; !rows.Eof(); rows.MoveNext()) {
        auto found = FactoringFindRelated(doc, Str(rows.Value("CFDIFolioFiscal")));
        if (!found) continue;
        auto dr = pago->DoctoRelacionados()->Add("ID" + Str(rows.Value("DocumentPaymentID")), "");
        dr->IdDocumento = Str(rows.Value("CFDIFolioFiscal"));
        dr->Serie = found->Serie;
        dr->Folio = found->Folio;
        dr->MetodoDePagoDR = found->MetodoDePagoDR;
        dr->MonedaDR = found->MonedaDR;
        dr->NumParcialidad = static_cast<int16_t>(CInt(rows.Value("PartialityNumber")));
        dr->DocumentID = CLng(rows.Value("InvoiceDocumentID"));

        const std::string link = "DocumentID=" + Str(rows.Value("InvoiceDocumentID")) +
                                 " AND PaymentWithDocumentID=" + Str(rows.Value("ExpenseDocumentID"));
        const double rate = PaymentRowRate(engine, engine.Dlookupvalue("Rate", "docDocumentPayment", link),
                                           CLng(rows.Value("InvoiceDocumentID")));
        if (rate == 0)
            RaiseError(vberr::DivisionByZero, "El pago por factoraje de " + dr->IdDocumento + " no tiene tipo de cambio");
        dr->TipoCambioDR = engine.GetValue(Variant(1 / rate), Variant(int16_t{6}));
        const double applied = engine.GetValue(rows.Value("MontoAplicado"));
        const int32_t currencyP = CLng(Variant(engine.GetValue(rows.Value("MonedaPCurrencyID"))));
        const int32_t currencyDR = CLng(Variant(engine.GetValue(rows.Value("MonedaDRCurrencyID"))));
        // The applied amount is in the payment's currency; it converts
        // against the national currency by the link's rate, and between two
        // foreign currencies through both rates against it.
        double paid = applied;
        if (currencyDR == currencyP) paid = applied;
        else if (currencyP == kNationalCurrencyId) paid = applied / rate;
        else if (currencyDR == kNationalCurrencyId) {
            paid = applied * rate;
            if (load.profile.factoringPesoInvoiceRate) dr->TipoCambioDR = 1;
        }
        else {
            // Between two foreign currencies the related rate goes through both
            // rates against the national currency too, as a paid document's does.
            const double rateP = engine.GetValue(rows.Value("RateGastoF"));
            paid = applied * rateP / rate;
            dr->TipoCambioDR = engine.GetValue(Variant(rateP / rate), Variant(int16_t{6}));
        }
        dr->ImpPagado = engine.GetValue(Variant(paid), Variant(doc.NumDecimalesMoneda));

        dr->ImpSaldoAntRequerido = found->ImpSaldoAntRequerido;
        dr->ImpSaldoInsolutoRequerido = found->ImpSaldoInsolutoRequerido;
        dr->ImpPagadoRequerido =
            pago->DoctoRelacionados()->Count() > 1 || pago->DoctoRelacionados()->AlgunTipoCambioDRExiste();
        if (load.profile.balancesFromSource) {
            // The application continues from the balance its invoice was left with.
            dr->ImpSaldoAnt = engine.GetValue(Variant(found->ImpSaldoInsoluto), Variant(int16_t{6}));
            dr->ImpSaldoInsoluto = dr->ImpSaldoAnt - dr->ImpPagado;
        } else {
            dr->ImpSaldoAnt = CDbl(engine.Dlookupvalue("SaldoAnterior", "docDocumentPayment", link));
            dr->ImpSaldoInsoluto = engine.GetValue(Variant(dr->ImpSaldoAnt)) - engine.GetValue(Variant(dr->ImpPagado));
        }

        if (dr->MonedaDR == pago->MonedaP) dr->TipoCambioDR = 0;
        if (dr->TipoCambioDR != 0)
            dr->TipoCambioDR = RaiseRate(dr->TipoCambioDR, dr->ImpPagado, rate, doc.NumDecimalesMoneda, engine,
                                         load.profile.maxRateRaises);
        if (dr->TipoCambioDR == 1) dr->TipoCambioDR = 0;
        if (load.profile.factoringPesoInvoiceRate && currencyDR == kNationalCurrencyId && dr->TipoCambioDR == 0 &&
            pago->TipoCambioP != 1)
            dr->TipoCambioDR = 1;
        dr->PaymentWithDocumentID = CLng(rows.Value("ExpenseDocumentID"));
    }
}

// Supplier payments: the invoices settled against expense documents, as
// further payment nodes.
template <class Doc>
void LoadFactoring(PaymentLoad& load, Recordset& op, Doc& doc) {
    if (!load.isSupplierPayment) return;
    auto dl = load.engine->DataLayer();
    const std::string operation = std::to_string(loader::NormalizedLong(op.Value("FinancialOperationID")));
    const std::string where =
        "SELECT * FROM vwCFDFactoraje WHERE MontoAplicado <> 0 AND AltID=0 AND FinancialOperationID = " + operation;

    if (load.profile.multiPayment || load.profile.factoringOneNode) {
        // One node holds all the operation's factoring rows, ungrouped.
        auto rows = dl->GetRecordset(where);
        if (!rows->Eof()) {
            AddFactoringNode(load, op, doc, *rows);
            dl->Dispose(rows);
        }
        return;
    }

    auto groups = dl->GetRecordset("SELECT ExpenseDocumentID,Factoraje_TipoCambioP FROM vwCFDFactoraje WHERE "
                                   "MontoAplicado <> 0 AND AltID=0 AND FinancialOperationID = " + operation +
                                       " group by Factoraje_TipoCambioP,ExpenseDocumentID",
                                   Variant(true), Variant(true));
    for (; !groups->Eof(); groups->MoveNext()) {
        auto rows = dl->GetRecordset(where + " AND ExpenseDocumentID=" + Str(groups->Value("ExpenseDocumentID")) +
                                         " AND Factoraje_TipoCambioP=" + Str(groups->Value("Factoraje_TipoCambioP")),
                                     Variant(true), Variant(true));
        if (rows->Eof()) continue;
        AddFactoringNode(load, op, doc, *rows);
        dl->Dispose(rows);
    }
}

} // namespace fiscora::payments
