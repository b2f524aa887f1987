/*
 * Supplies the parts of the CFDI writer that do not depend on the document class: the settings of
 * each version's layout, the last step that parses the finished text, and the tax helpers. The
 * helpers split local taxes from federal ones, so that the writer templates put only the federal
 * ones in cfdi:Impuestos.
 */
#include "core/write/ComprobanteWriter.h"

#include "core/common/modMain.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"

namespace fiscora {

ComprobanteLayout Cfdi40Layout() {
    ComprobanteLayout opt;
    opt.cfdi40 = true;
    opt.version = "4.0";
    opt.cfdiNamespace = "http://www.sat.gob.mx/cfd/4";
    opt.schemaLocation = "http://www.sat.gob.mx/cfd/4 http://www.sat.gob.mx/sitio_internet/cfd/4/cfdv40.xsd";
    opt.foreignTradeMarker = "xmlns:cce20";
    return opt;
}

ComprobanteLayout Cfdi33Layout() {
    ComprobanteLayout opt;
    opt.cfdi40 = false;
    opt.version = "3.3";
    opt.cfdiNamespace = "http://www.sat.gob.mx/cfd/3";
    opt.schemaLocation = "http://www.sat.gob.mx/cfd/3 http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd";
    opt.foreignTradeMarker = "xmlns:cce11";
    opt.carryLineTaxDecimals = false;
    return opt;
}

std::string FinishCfdiText(const std::string& text, std::string& xmlField, KeptParse* kept) {
    auto dom = KeptParse::TakeOrParse(nullptr, text);
    if (dom) {
        // Kept before the field changes: `text` may be the field itself.
        std::string written = dom->xml();
        // `written` is copied here because the field still needs it below.
        if (kept) kept->Keep(std::move(dom), text, written);
        xmlField = std::move(written);
        return text;
    }
    // A character XML cannot carry is named with its field, never logged.
    RequireWritableXmlText(text);
    LogActivity(text, false);
    MsgBox("No se pudo cargar el XML para generar el CFDI", vbInformation, "CFDI");
    return {};
}

namespace cfdiwriter {

std::string RateText(double rate) { return FormatFixed(rate, 6); }

// A positive RegionalTaxID is enough, even when LocalTax() is 0.
bool IsLocalTaxEntry(const DocTax& t) { return t.LocalTax() != 0 || t.RegionalTaxID() > 0; }

// The list shares the collection's entries, so a change made through it, such as the writer's
// SetBase on a transfer without a base, reaches the document's own tax.
TaxList FederalTaxEntries(const DocTaxes& taxes) {
    TaxList out;
    for (const auto& t : taxes)
        if (!IsLocalTaxEntry(*t)) out.push_back(t);
    return out;
}

// Right only while TotalAmount counts the local entries' Importe as well: 190 with a local tax of
// 30 gives 160.
double FederalTaxTotal(const DocTaxes& taxes) {
    double total = taxes.TotalAmount();
    for (const auto& t : taxes)
        if (IsLocalTaxEntry(*t)) total -= t->Importe();
    return total;
}

// From start 0, an Importe needing 3 decimals and a Base needing 7 give 7, cut to 6. A start of 4
// stays 4 when the entries need fewer.
int16_t LineTaxDecimals(const TaxList& taxes, int16_t start) {
    int16_t d = start;
    for (const auto& t : taxes) {
        d = std::max(d, DecimalsNeeded(t->Importe()));
        d = std::max(d, DecimalsNeeded(t->Base()));
    }
    if (d == 0) d = 2;
    if (d > 6) d = 6;
    return d;
}

} // namespace cfdiwriter
} // namespace fiscora
