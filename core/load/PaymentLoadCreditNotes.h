// Credit notes applied within a payment, for counterparts that want every
// invoice a credit note settled shown twice: a further payment node per form
// of payment of the credit notes, one related document per application, and
// the previous balances lowered by what credit notes settled in other
// operations. Customers and suppliers take the same step on their own view.
#pragma once
#include "core/load/PaymentLoad.h"

#include "core/common/AmountFormat.h"
#include "core/load/LoaderSteps.h"
#include "model/clsDoctoRelacionado.h"
#include "model/clsDoctoRelacionados.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/runtime/ComError.h"

#include <algorithm>
#include <map>
#include <vector>

namespace fiscora::payments {

struct CreditNoteSide {
    const char* view;
    bool namesTheCreditNote;  // IdDocumentoNC on the related documents
};

inline constexpr CreditNoteSide kCustomerCreditNotes{"vwCFDRepClienteDobleNodo", true};
inline constexpr CreditNoteSide kSupplierCreditNotes{"vwCFDRepProveedorDobleNodo", false};

// One application of a credit note as read from the side's view, with its
// partiality number completed for the receipt.
struct CreditNoteRow {
    std::map<std::string, Variant> values;
    int16_t partiality = 0;
    Variant Value(const std::string& column) const {
        auto it = values.find(column);
        return it == values.end() ? Variant() : it->second;
    }
};
struct CreditNoteGroup {
    std::string form;
    int16_t smallest = 0;
    std::vector<const CreditNoteRow*> rows;
};

// The groups by form of payment, ordered by their smallest partiality
// number (ties in the order first met), each group's rows by partiality
// number, then UUID.
inline std::vector<CreditNoteGroup> CreditNoteGroups(const std::vector<CreditNoteRow>& applied) {
    std::vector<CreditNoteGroup> groups;
    for (const auto& row : applied) {
        const std::string form = Str(row.Value("NCFormaPago"));
        auto it = std::find_if(groups.begin(), groups.end(), [&](const CreditNoteGroup& g) { return g.form == form; });
        if (it == groups.end()) {
            groups.push_back({form, row.partiality, {}});
            it = groups.end() - 1;
        }
        it->smallest = std::min(it->smallest, row.partiality);
        it->rows.push_back(&row);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const CreditNoteGroup& a, const CreditNoteGroup& b) { return a.smallest < b.smallest; });
    for (auto& g : groups)
        std::stable_sort(g.rows.begin(), g.rows.end(), [](const CreditNoteRow* a, const CreditNoteRow* b) {
            if (a->partiality != b->partiality) return a->partiality < b->partiality;
            return Str(a->Value("CFDIFolioFiscal")) < Str(b->Value("CFDIFolioFiscal"));
        });
    return groups;
}

inline void CreditNotesLowerBalance(clsDoctoRelacionado& dr, double otherCreditNotes, int16_t decimals, IHostEngine& engine) {
    dr.MontoPagadoAnteriormente += otherCreditNotes;
    dr.ImpSaldoAnt -= otherCreditNotes;
    dr.ImpSaldoInsoluto = engine.GetValue(Variant(dr.ImpSaldoAnt - dr.ImpPagado), Variant(decimals));
}

template <class Doc>
void ApplyCreditNotes(const CreditNoteSide& side, PaymentLoad& load, Recordset& op, Doc& doc) {
    IHostEngine& engine = *load.engine;
    auto dl = engine.DataLayer();
    const std::string view = side.view;
    const std::string operation = std::to_string(loader::NormalizedLong(op.Value("FinancialOperationID")));
    const int16_t decimals = doc.NumDecimalesMoneda;

    // The partiality of each credit-note link that the host left without one,
    // taken from the link of the paid document. Loading writes nothing to the
    // host: the save of the receipt's stamp writes the numbers it used.
    std::map<std::string, int16_t> partialities;
    auto rs = dl->GetRecordset("SELECT " + view + ".NCDocumentPaymentID," + view + ".NCDocumentID, " + view +
                               ".PartialityNumber From " + view + " WHERE " + view + ".FinancialOperationID=" + operation);
    for (; !rs->Eof(); rs->MoveNext()) {
        if (engine.GetValue(rs->Value("PartialityNumber")) != 0) continue;
        const double found = engine.GetValue(engine.Dlookupvalue(
            "PartialityNumber", "docDocumentPayment",
            "DocumentID=" + std::to_string(load.paidDocumentId) + " AND PaymentWithDocumentID = " +
                Str(rs->Value("NCDocumentID"))));
        if (found > 0) partialities[Str(rs->Value("NCDocumentPaymentID"))] = static_cast<int16_t>(CInt(Variant(found)));
    }
    dl->Dispose(rs);

    // The applications of this operation, grouped by the credit notes' form
    // of payment: the groups by their smallest partiality number and the rows
    // of a group by theirs (then by UUID), each number as completed above.
    std::vector<CreditNoteRow> applications;
    rs = dl->GetRecordset("SELECT * FROM " + view + " WHERE MontoAplicado <> 0 AND AltID=0 AND FinancialOperationID = " +
                          operation);
    for (; !rs->Eof(); rs->MoveNext()) {
        loader::RequireFiniteAmounts(*rs, "de la nota de cr\xC3\xA9" "dito aplicada");
        CreditNoteRow row;
        for (const auto& f : rs->GetFields()->All()) row.values[f->Name()] = f->Value();
        const std::string link = Str(row.Value("NCDocumentPaymentID"));
        row.partiality = static_cast<int16_t>(CInt(Variant(engine.GetValue(row.Value("PartialityNumber")))));
        if (row.partiality == 0 && partialities.count(link)) row.partiality = partialities[link];
        applications.push_back(std::move(row));
    }
    dl->Dispose(rs);
    const auto groups = CreditNoteGroups(applications);

    if (groups.empty()) {
        // No credit note in this operation: the balances account for those
        // of other operations, leaving out the links this operation also
        // lists. Customers and suppliers, Jet and SQL Server alike, take one
        // query with a sub-select: a work table made and dropped in the host
        // database (or a temporary-table batch) gives the same sum, but a
        // shared table is a race between two users or threads, and one left
        // behind by an error breaks the next call.
        auto pagos = doc.Pagos();
        for (int32_t p = pagos->Count(); p >= 1; --p) {
            auto docs = pagos->Item(Variant(p))->DoctoRelacionados();
            for (int32_t i = docs->Count(); i >= 1; --i) {
                auto dr = docs->Item(Variant(i));
                const std::string uuid = SqlQuote(dr->IdDocumento);
                const double others = engine.GetValue(dl->ExecuteScalar(
                    "select sum(MontoAplicado) as MontoNC from " + view + " where CFDIFolioFiscal = " + uuid +
                    " and FinancialOperationID <> " + operation + " and " + view + ".NCDocumentPaymentID not in ( select " +
                    view + ".NCDocumentPaymentID from " + view + " where " + view + ".CFDIFolioFiscal=" + uuid + " and " +
                    view + ".FinancialOperationID = " + operation + ")"));
                CreditNotesLowerBalance(*dr, others, decimals, engine);
            }
        }
        return;
    }

    for (const auto& group : groups) {
        const std::string& form = group.form;
        const CreditNoteRow& first = *group.rows.front();
        auto pago = doc.Pagos()->Add("ID" + operation + "-" + Str(first.Value("NCDocumentPaymentID")), "");
        load.currentPago = pago;
        pago->FechaPago = PaymentDate(op.Value("DateOperation"));
        pago->FinancialOperationID = loader::NormalizedLong(op.Value("FinancialOperationID"));
        pago->FormaDePagoP = form;
        if (pago->FormaDePagoP.empty()) throw CreditNoteWithoutForm();
        pago->MonedaP = Str(dl->DLookup("IntlSymbol", "engRefCurrency", "CurrencyID=" + Str(first.Value("MonedaPCurrencyID"))));
        pago->TipoCambioP = SixDecimalExchangeRate(engine.GetValue(first.Value("RateNC")));
        if (pago->TipoCambioP == 1) pago->TipoCambioP = 0;
        if (pago->MonedaP == kNationalCurrency) pago->TipoCambioP = 1;
        pago->Monto = engine.GetValue(engine.Dlookupvalue("Sum(MontoAplicado) as Total", view,
                                                          "AltID=0 AND FinancialOperationID = " + operation +
                                                              " AND NCFormaPago=" + SqlQuote(form)),
                                      Variant(decimals));

        for (const CreditNoteRow* row : group.rows) {
            const std::string uuid = Str(row->Value("CFDIFolioFiscal"));
            std::shared_ptr<PaymentRecord> foundPago;
            auto pagos = doc.Pagos();
            for (int32_t p = pagos->Count(); p >= 1 && !foundPago; --p) {
                auto docs = pagos->Item(Variant(p))->DoctoRelacionados();
                for (int32_t i = docs->Count(); i >= 1; --i)
                    if (docs->Item(Variant(i))->IdDocumento == uuid) {
                        foundPago = pagos->Item(Variant(p));
                        break;
                    }
            }
            auto dr = pago->DoctoRelacionados()->Add("ID" + Str(row->Value("NCDocumentPaymentID")), "");
            dr->IdDocumento = uuid;
            if (side.namesTheCreditNote && !load.profile.multiPayment) dr->IdDocumentoNC = Str(row->Value("NCFolioFiscal"));
            if (!foundPago) continue;
            std::shared_ptr<clsDoctoRelacionado> found;
            auto docs = foundPago->DoctoRelacionados();
            for (int32_t i = docs->Count(); i >= 1 && !found; --i) {
                auto candidate = docs->Item(Variant(i));
                if (candidate->IdDocumento == uuid && candidate->ImpPagado > 0) found = candidate;
            }
            if (!found) continue;

            dr->Serie = found->Serie;
            dr->Folio = found->Folio;
            dr->MetodoDePagoDR = found->MetodoDePagoDR;
            dr->MonedaDR = found->MonedaDR;
            dr->NumParcialidad = row->partiality;
            // A link the host never numbered follows the document it continues.
            if (dr->NumParcialidad == 0) dr->NumParcialidad = static_cast<int16_t>(found->NumParcialidad + 1);
            // The host learns a number it left at 0 when the receipt's stamp is saved.
            if (engine.GetValue(row->Value("PartialityNumber")) == 0)
                doc.PartialitiesToStore[CLng(row->Value("NCDocumentPaymentID"))] = dr->NumParcialidad;

            // What other credit notes settled of the invoice in other operations.
            auto others = dl->GetRecordset("select max(MontoAplicado) as MontoNC from " + view +
                                           " where CFDIFolioFiscal = " + SqlQuote(uuid) + " and FinancialOperationID <> " +
                                           operation + " and NCDocumentID<> " + Str(row->Value("NCDocumentID")) +
                                           " group by NCDocumentID");
            double otherTotal = 0;
            for (; !others->Eof(); others->MoveNext()) otherTotal += engine.GetValue(others->Value("MontoNC"));
            dl->Dispose(others);
            CreditNotesLowerBalance(*found, engine.GetValue(Variant(otherTotal)), decimals, engine);

            const std::string criteria = "DocumentID=" + Str(row->Value("InvoiceDocumentID")) +
                                         " AND PaymentWithDocumentID=" + Str(row->Value("NCDocumentID"));
            const double rate = PaymentRowRate(engine, engine.Dlookupvalue("Rate", "docDocumentPayment", criteria),
                                               CLng(row->Value("InvoiceDocumentID")));
            if (rate == 0)
                RaiseError(vberr::DivisionByZero, "La aplicación de la nota de crédito a " + uuid + " no tiene tipo de cambio");
            dr->TipoCambioDR = engine.GetValue(Variant(1 / rate), Variant(int16_t{6}));
            const double applied = engine.GetValue(row->Value("MontoAplicado"));
            const double rateNC = engine.GetValue(row->Value("RateNC"));
            const int32_t currencyP = CLng(Variant(engine.GetValue(row->Value("MonedaPCurrencyID"))));
            const int32_t currencyDR = CLng(Variant(engine.GetValue(row->Value("MonedaDRCurrencyID"))));
            double paid = 0;
            if (currencyP == currencyDR) paid = applied;
            else if (currencyP == kNationalCurrencyId) paid = applied / rate;
            else if (currencyDR == kNationalCurrencyId) paid = applied * rateNC;
            else paid = applied * rateNC / rate;  // two foreign currencies, through both rates
            dr->ImpPagado = engine.GetValue(Variant(paid), Variant(decimals));
            if (load.profile.balancesFromSource) {
                // Several credit notes on one invoice chain from the balance the previous one left.
                dr->ImpSaldoAnt = found->ImpSaldoInsoluto;
                dr->ImpSaldoInsoluto = dr->ImpSaldoAnt - dr->ImpPagado;
            } else {
                dr->ImpSaldoAnt = CDbl(engine.Dlookupvalue("SaldoAnterior", "docDocumentPayment", criteria));
                dr->ImpSaldoInsoluto = engine.GetValue(Variant(dr->ImpSaldoAnt - dr->ImpPagado), Variant(decimals));
            }
            dr->ImpSaldoAntRequerido = found->ImpSaldoAntRequerido;
            dr->ImpSaldoInsolutoRequerido = found->ImpSaldoInsolutoRequerido;
            dr->ImpPagadoRequerido =
                pago->DoctoRelacionados()->Count() > 1 || pago->DoctoRelacionados()->AlgunTipoCambioDRExiste();
            dr->PaymentWithDocumentID = CLng(row->Value("NCDocumentID"));
            dr->DocumentID = CLng(row->Value("InvoiceDocumentID"));

            if (dr->MonedaDR == pago->MonedaP) dr->TipoCambioDR = 0;
            for (int raises = 0; dr->TipoCambioDR != 0 && dr->ImpPagado / dr->TipoCambioDR > pago->Monto; ++raises) {
                if (raises >= load.profile.maxRateRaises)
                    RaiseError(vberr::ObjectErrorBase + 0x1607,
                               "No se pudo calcular el tipo de cambio de la nota de crédito aplicada a " + uuid);
                dr->TipoCambioDR += 0.000001;
            }
            if (dr->TipoCambioDR == 1) dr->TipoCambioDR = 0;
        }
    }
}

// Customers and suppliers with the double node: credit notes applied in the
// payment as further payment nodes, balances lowered by other operations' ones.
template <class Doc>
void LoadCreditNotes(PaymentLoad& load, Recordset& op, Doc& doc) {
    if (!load.isSupplierPayment && load.customerDoubleNode) ApplyCreditNotes(kCustomerCreditNotes, load, op, doc);
    else if (load.isSupplierPayment && load.supplierDoubleNode) ApplyCreditNotes(kSupplierCreditNotes, load, op, doc);
}

} // namespace fiscora::payments
