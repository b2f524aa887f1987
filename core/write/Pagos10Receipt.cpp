// The currency lookups of the Pagos 1.0 receipt.
#include "core/write/Pagos10Receipt.h"

#include "core/write/WriterChecks.h"
#include "platform/db/Sql.h"
#include "platform/runtime/ComError.h"

namespace fiscora::pagos10 {

namespace {

[[noreturn]] void RefusePagos10Currency(const std::string& text) {
    RaiseError(kRefusedDocumentField, text, "GetXMLPago");
}

// Code and decimals of the host currency `currencyId`; `owner` names whose
// currency it is in the error.
CurrencyOfAmounts Pagos10CatalogueCurrency(IHostEngine& eng, const Variant& currencyId, const std::string& owner) {
    CurrencyOfAmounts c;
    c.code = Str(eng.DataLayer()->DLookup("IntlSymbol", "engRefCurrency",
                                          "CurrencyID=" + PaymentReceiptText::IdText(currencyId)));
    const Variant decimals = eng.DLookup("Decimales", "vwcboAnexo20v33_Moneda", "Clave=" + SqlQuote(c.code));
    // Without its catalogue row the amounts have no decimals to be written with.
    if (decimals.IsNull())
        RefusePagos10Currency("La moneda \"" + c.code + "\" de " + owner +
                              " no est\xC3\xA1 en el cat\xC3\xA1logo de monedas: no se conocen sus decimales.");
    c.decimals = CInt(decimals);
    return c;
}

// The host's Dlookupvalue answers 0 where no row matched; host ids start at 1.
bool Pagos10KnownId(const Variant& id) { return !id.IsNull() && !id.IsEmpty() && CDbl(id) != 0; }

} // namespace

CurrencyOfAmounts PaymentCurrency(IHostEngine& eng, int32_t financialOperationId) {
    const Variant currencyId = eng.Dlookupvalue("CurrencyID", "docFinancialOperation",
                                                "FinancialOperationID=" + std::to_string(financialOperationId));
    if (!Pagos10KnownId(currencyId)) RefusePagos10Currency("El pago " + std::to_string(financialOperationId) +
                                                   " no est\xC3\xA1 en el sistema o no tiene moneda.");
    return Pagos10CatalogueCurrency(eng, currencyId, "el pago " + std::to_string(financialOperationId));
}

CurrencyOfAmounts PaidDocumentCurrency(IHostEngine& eng, const std::string& uuid) {
    const Variant documentId = eng.Dlookupvalue("DocumentID", "DocDocumentCFD", "CFDIFolioFiscal=" + SqlQuote(uuid));
    if (!Pagos10KnownId(documentId))
        RefusePagos10Currency("El documento pagado " + uuid +
                              " (IdDocumento) no es un CFDI del sistema: no se conoce su moneda.");
    const Variant currencyId = eng.Dlookupvalue("CurrencyID", "docDocument",
                                                "DocumentID=" + PaymentReceiptText::IdText(documentId));
    if (!Pagos10KnownId(currencyId))
        RefusePagos10Currency("El documento pagado " + uuid + " no est\xC3\xA1 en el sistema o no tiene moneda.");
    return Pagos10CatalogueCurrency(eng, currencyId, "el documento pagado " + uuid);
}

} // namespace fiscora::pagos10
