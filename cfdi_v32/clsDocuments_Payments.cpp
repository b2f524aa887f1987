// The 3.2 payment receipt loader: one receipt per customer payment of the
// host's view vwCFDFinancialOperation (one row per paid invoice, the
// payment's columns repeated), with the payment's header, issuer, bank
// account and receiver from its first row, and a concept per paid invoice
// with its VAT, the receipt's VAT entry and totals, XML and target name
// derived again after every row. A payment that fails is marked failed and
// told; the others load.
#include "cfdi_v32/clsDocuments.h"

#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/load/LoaderSteps.h"
#include "model/clsDocumentItems.h"
#include "platform/db/Recordset.h"
#include "platform/engine/DocTaxes.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"


namespace fiscora {

namespace {

// Turns rows of paid invoices into receipts by watching the payment id change from row to row. The
// first row of a payment adds a document and fills its header and receiver, and then that same
// row, like those after it, adds a concept. Running VAT lives in the document itself, so every
// concept step reads what the one before it left there. Errors raised inside these steps are
// caught per payment, and the loop drops that payment's document pointer to skip the rest of its
// rows.
const char* const kPaymentKind = "COBRO_CLIENTE";

// A column converted without a Null guard: a Null ends the load.
Variant PaymentsRequired(Recordset& rs, const char* column) {
    const Variant v = rs.Value(column);
    // Raised while a header or receiver is being filled, this error ends that payment only,
    // because both steps run inside LoadOneOfBatch.
    if (v.IsNull()) RaiseError(vberr::InvalidUseOfNull, std::string("La columna ") + column + " no tiene valor");
    return v;
}

// Hands NormalizeNumber a copy, so the caller's value cannot change; without a second argument an
// empty Variant goes through as the decimals.
double PaymentsNormalized(const Variant& value, const Variant& decimals = Variant()) {
    Variant v = value;
    return CDbl(NormalizeNumber(v, decimals));
}

// Shared by the account number and the payment method, so both show the same text when they are
// unknown. The host's configured default comes before the fixed one.
std::string PaymentsFallback(IHostEngine& engine) {
    const std::string text = Str(engine.GetDefaultValue("MetodoDePagoNoIdentificado"));
    return text.empty() ? std::string("No Identificado") : text;
}

// The last four characters of the ordering account ("0012" for 12).
std::string PaymentsAccount(IHostEngine& engine, int32_t operationId) {
    // The ordering account is reached through the payment's bank transfer; a payment with no
    // transfer finds no entity here and ends with the fallback text.
    const Variant entity =
        engine.Dlookupvalue("FinancialEntityID", "docBankTransfer", "FinancialOperationID=" + std::to_string(operationId));
    std::string account;
    // The order of the tests matters: CDbl runs only on a value already known to be numeric. Empty
    // is tested separately because IsNumeric is true for it in Visual Basic.
    if (IsNumeric(entity) && !entity.IsEmpty() && CDbl(entity) > 0)
        account = Trim(Str(engine.DataLayer()->DLookup("FinancialEntityNumber", "orgFinancialEntity",
                                                       "FinancialEntityID=" + std::to_string(CLng(entity)))));
    // "00123456" is cut to "3456", "12" is padded to "0012", and a short text with letters such as
    // "AB1" stays as it is.
    if (Len(account) > 4) account = Right(account, 4);
    else if (!account.empty() && IsNumeric(Variant(account))) account = Format(Variant(CDbl(Variant(account))), "0000");
    return account.empty() ? PaymentsFallback(engine) : account;
}

} // namespace

// Loads the payments of a comma-separated id list into this collection, one document each, and
// tells the user about failures and unknown ids once the loop has ended.
void clsDocuments::LoadFinancialOperations(std::string& IDs, const Variant&) {
    if (Trim(IDs).empty()) return;
    auto engine = RequireQuindleLib();
    const std::string missing = loader::CheckIdList(IDs, "docFinancialOperation", "FinancialOperationID");
    auto dl = engine->DataLayer();
    // The sort is required: the loop takes a new id as the start of a new payment, so scattered
    // rows of one payment would find its key already taken and be skipped.
    auto rs = dl->GetRecordset("SELECT * FROM vwCFDFinancialOperation WHERE FinancialOperationID in(" + IDs +
                               ") ORDER BY FinancialOperationID");
    // Speaks only when some listed payment exists but the view has no rows. For "7,9" with "7"
    // missing, 1 < 3 holds and the message appears; when all are missing, the last message below
    // tells it.
    if (rs->Eof() && missing.size() < Trim(IDs).size())
        MsgBox("No se puede timbrar o cancelar este pago porque debe de haber una relación entre el cobro y algún "
               "documento.",
               vbInformation, "Validación");

    // A payment whose rows cannot be read is marked failed, its later rows
    // skipped; the next payment loads: one bad receipt stops only itself.
    std::string firstFailure;
    // Null means that rows of the payment at hand are to be skipped, either because it was already
    // loaded or because it failed.
    std::shared_ptr<clsDocument> current;
    int32_t currentPayment = 0;
    for (; !rs->Eof(); rs->MoveNext()) {
        const int32_t payment = CLng(rs->Value("FinancialOperationID"));
        // Rows with ids 5, 5, 8 pass here twice, at the first 5 and at the 8.
        if (payment != currentPayment) {
            currentPayment = payment;
            const std::string key = "ID" + std::to_string(payment);
            // A payment the collection already holds keeps its document
            // as it was; its rows go to no other payment's document.
            current = Item(Variant(key)) ? nullptr : Add(key);
            if (current && !loader::LoadOneOfBatch(*current, firstFailure, [&] {
                    loader::RequireFiniteAmounts(*rs, "del cobro");
                    LoadPaymentHeader(*engine, *rs, *current);
                    LoadPaymentReceiver(*engine, *rs, *current);
                }))
                current = nullptr;
        }
        // Runs for the first row too, right after its header and receiver, so the first invoice is
        // not lost. The document stays in the collection when this fails; only the pointer is
        // cleared.
        if (current && !loader::LoadOneOfBatch(*current, firstFailure, [&] {
                loader::RequireFiniteAmounts(*rs, "del cobro");
                AddPaidInvoice(*engine, *rs, *current);
            }))
            current = nullptr;
    }
    dl->Dispose(rs);
    // Shown after the loop so that a batch with several failed payments opens one box, with the
    // first failure's text.
    if (!firstFailure.empty()) MsgBox(firstFailure, vbInformation, "Carga de documentos");
    if (!missing.empty()) MsgBox("No existe el pago " + missing, vbInformation, "Carga de documentos");
}

void clsDocuments::LoadPaymentHeader(IHostEngine& engine, Recordset& row, clsDocument& doc) {
    // Set first because PaymentsAccount below, and later the payment method look-up of
    // LoadPaymentReceiver, search by this id.
    doc.FinancialOperationID = CLng(row.Value("FinancialOperationID"));
    doc.DocumentType = 31;
    LoadReceiptHeader(row, row, doc, ReceiptColumns{"CFDCancelledStatusID", "Serial", "DocumentNumber"});
    doc.TipoDeComprobanteSAT = LCase(Str(PaymentsRequired(row, "TipoDeComprobanteSAT")));
    doc.TipoDeComprobante = kPaymentKind;
    doc.NumCtaPago = PaymentsAccount(engine, doc.FinancialOperationID);
    doc.CantidadCuentas = CInt(Variant(PaymentsNormalized(row.Value("CantidadCuentas"))));
}

// Must follow LoadPaymentHeader, whose FinancialOperationID it uses, and come before
// AddPaidInvoice, which reads TotalesTotal back as a number.
void clsDocuments::LoadPaymentReceiver(IHostEngine& engine, Recordset& row, clsDocument& doc) {
    doc.CdgPaisReceptor = Str(row.Value("CdgPaisReceptor"));
    LoadReceiptReceiver(row, doc);
    doc.MostrarDireccionEntrega = CInt(Variant(PaymentsNormalized(row.Value("MostrarDireccionEntrega"))));
    doc.TotalesMoneda = "MXN";
    doc.TotalesTipoDeCambioVenta = CDbl(PaymentsRequired(row, "TotalesTipoDeCambioVenta"));
    // Both subtotals are starting values that AddPaidInvoice replaces with the total less VAT. A
    // Null in either column still fails the payment.
    doc.TotalesSubTotalBruto = CStr(PaymentsRequired(row, "TotalesSubTotalBruto"));
    doc.TotalesSubTotal = CStr(PaymentsRequired(row, "TotalesSubTotal"));
    // The two discount columns are optional in the view, so each is looked for before it is read.
    if (row.HasField("TotalesDescuentoMonto"))
        doc.TotalesDescuentoMonto = Str(Variant(PaymentsNormalized(row.Value("TotalesDescuentoMonto"))));
    if (row.HasField("TotalDescuentoServicio"))
        doc.TotalDescuentoServicio = Str(Variant(PaymentsNormalized(row.Value("TotalDescuentoServicio"))));
    doc.TotalesTotal = Str(Variant(PaymentsNormalized(row.Value("TotalesTotal"))));
    // The amount in words is made once, from the payment's whole total; the concept steps reformat
    // that total but do not change what it is based on.
    doc.TotalesTotalEnLetra = engine.GetTotalLetter(Variant(doc.TotalesTotal), 3, 3);
    doc.TotalesFormaDePago = Str(row.Value("TotalesFormaDePago"));
    doc.ComprobanteExTextoDeCabecera = Str(row.Value("ComprobanteExTextoDeCabecera"));
    doc.Sucursal = Str(row.Value("Sucursal"));
    if (doc.Sucursal.empty()) doc.Sucursal = "BODEGA";
    doc.ComprobanteExTerminosDePago = Str(row.Value("ComprobanteExTerminosDePago"));
    doc.ComprobanteExTextoDePie = Str(row.Value("ComprobanteExTextoDePie"));
    const double method = engine.GetValue(engine.Dlookupvalue(
        "PaymentMethodID", "docFinancialoperation", "FinancialOperationID=" + std::to_string(doc.FinancialOperationID)));
    // The method id becomes a two-digit code, 3 giving "03"; with no method the fallback text
    // takes its place.
    doc.ComprobanteExMetodoDePago = method > 0 ? Format(Variant(method), "00") : PaymentsFallback(engine);
    doc.Comentarios = Str(row.Value("Comments"));
}

void clsDocuments::AddPaidInvoice(IHostEngine& engine, Recordset& row, clsDocument& doc) {
    // The paid invoice's concept: its amount without its VAT.
    auto line = doc.DocumentItems()->Add("IDNew");
    // One unit per invoice, so the unit price below can serve as the amount as well.
    line->ConceptoCantidad = 1;
    line->ConceptoUnidadDeMedida = "PARCIALIDAD";
    line->ConceptoCodigo.clear();
    const Variant date = row.Value("DocumentDateDocument");
    // An absent date leaves a gap in the description, since CDate is not called on an empty text.
    const std::string dateText = Str(date).empty() ? std::string() : FormatDate(CDate(date), "dd/mm/yyyy");
    line->ConceptoDescription = "PAGO FACTURA No.: " + Str(row.Value("DocumentSerial")) +
                                Str(row.Value("DocumentFolio")) + " DE FECHA: " + dateText +
                                " PARCIALIDAD: " + Str(row.Value("PartialityNumber")) +
                                " DEL UUID: " + Str(row.Value("DocumentUUID"));
    const Variant four(int32_t{4});
    // For a ValorUnitario of 1160 with an IVA of 160 the concept shows 1000; the tax goes to the
    // receipt's totals instead.
    line->ConceptoValorUnitario =
        engine.GetValue(Variant(engine.GetValue(row.Value("ValorUnitario")) - engine.GetValue(row.Value("IVA"))), four);
    line->ConceptoImporte = line->ConceptoValorUnitario;
    line->ConceptoExImporteLista = Format(line->ConceptoValorUnitario, "0.00");
    line->ConceptoExPrecioLista = Format(line->ConceptoValorUnitario, "0.00");

    // The receipt's VAT, all of it at 16 %.
    double vat = doc.TotalIVATrasladado + engine.GetValue(row.Value("IVA"), four);
    doc.TotalIVATrasladado = vat;
    doc.TotalesImpuestoIVABase16 = engine.GetValue(Variant(vat / 0.16), four);
    doc.TotalesImpuestoIVAMonto16 = vat;
    doc.TotalRetencionesFederales = 0;
    doc.TotalesImpuestoIVABase0 = 0;
    doc.TotalesImpuestoIVABase11 = 0;
    doc.TotalesImpuestoIVAMonto11 = 0;
    doc.TotalesImpuestoIEPSMonto = 0;
    doc.TotalesImpuestoIEPSTasa = 0;
    doc.TotalesImpuestoTrasladoLocalMonto = 0;
    doc.TotalesImpuestoTrasladoLocalTasa = 0;
    doc.TotalRetencionesFederales = PaymentsNormalized(Variant(doc.TotalRetencionesFederales), four);
    doc.TotalTrasladosFederales = PaymentsNormalized(Variant(vat), four);
    // The two-decimal figure is stored and read back, so the VAT entry and the subtotal below
    // agree with it, and the next row adds to it. The base and the transferred total above were
    // taken before this step.
    doc.TotalIVATrasladado = PaymentsNormalized(Variant(vat), Variant(int32_t{2}));
    vat = doc.TotalIVATrasladado;
    doc.TotalImpuestosRetenidos = Str(Variant(doc.TotalRetencionesFederales));
    doc.TotalImpuestosTrasladados = Format(doc.TotalTrasladosFederales, "0.00");
    auto taxes = doc.ImpuestosTrasladados();
    // One entry under "IVA" serves the whole receipt: later rows find it and overwrite its amount
    // with the running sum, so adding here would count earlier rows twice. A receipt without VAT
    // gets no entry.
    if (vat > 0) {
        auto entry = taxes->Item(Variant(std::string("IVA")));
        if (!entry) entry = taxes->Add(std::string("IVA"));
        entry->SetValue("ImpuestoTrasladadoTasa", Variant(std::string("16.000000")));
        entry->SetValue("ImpuestoTrasladadoMonto", Variant(Format(vat, "0.000000")));
        entry->SetValue("ImpuestoTrasladadoNombre", Variant(std::string("IVA")));
    }
    doc.CountImpuestosTrasladados = static_cast<int16_t>(taxes->Count());

    // The receipt's totals.
    const double total = CDbl(Variant(doc.TotalesTotal));
    doc.TotalesSubTotalBruto = Format(total - vat, "0.00");
    doc.TotalesSubTotal = doc.TotalesSubTotalBruto;
    doc.TotalesTotal = Format(total, "0.00");

    // Has to stay last, after the concept, taxes and totals are in place, so that the final row's
    // call sees the complete receipt.
    FinishDocument(doc);
}

} // namespace fiscora
