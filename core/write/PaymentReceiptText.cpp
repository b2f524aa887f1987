// The pieces of the payment receipts that depend on no document class.
#include "core/write/PaymentReceiptText.h"

#include "core/common/ThreadSettings.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"

#include <cmath>

namespace fiscora {

HostEngineRef PaymentReceiptText::Engine() { return RequireQuindleLib(); }

// Rejects a fraction such as 12.5 instead of rounding it, because the digits go into a criteria
// text and a rounded number could select another row. Infinity needs its own test: floor returns
// it unchanged, so the comparison alone would let it through.
std::string PaymentReceiptText::IdText(const Variant& id) {
    if (id.IsNull()) RaiseError(vberr::InvalidUseOfNull);
    const double v = CDbl(id);
    if (!std::isfinite(v) || v != std::floor(v)) RaiseError(vberr::TypeMismatch);
    return PlainNumberText(v);
}

// Each piece brings its own leading blank, so callers append the result directly to the element
// name. A rate of 0.16 is written as "0.160000".
std::string PaymentReceiptText::TaxPieces(const DocTax& t) {
    return BuildDocumentAttribute("Base", Variant(PlainNumberText(t.Base()))) +
           BuildDocumentAttribute("Impuesto", Variant(t.Impuesto())) +
           BuildDocumentAttribute("TipoFactor", Variant(t.TipoFactor())) +
           BuildDocumentAttribute("TasaOCuota", Variant(Format(t.TasaOCuota(), "0.000000"))) +
           BuildDocumentAttribute("Importe", Variant(PlainNumberText(t.Importe())));
}

} // namespace fiscora
