/*
 * Recomputes the amounts of a CFDI from its attributes and returns a line of text for each figure
 * that does not fit. Attr reads a number with its written decimals, the bounds helpers judge
 * products and Near judges sums. Each checker walks the concepts before the document's tax
 * summary, and the summary's sums then enter the expected Total. The gtest wrappers turn an empty
 * list into success and otherwise print the list followed by the document.
 */
#include "tests/support/AmountsChecker.h"

#include "platform/runtime/Variant.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>

namespace fiscora::test {

namespace {

// A written decimal number: its value and how many decimals it was written with.
struct Amount {
    // False for a missing or empty attribute. Value and decimals then stay 0, so sums can add it
    // without a check.
    bool present = false;
    double value = 0;
    int decimals = 0;
};

// Decimals are counted from the text, because a double cannot tell 10.50 from 10.5: "10.50" gives
// 10.5 with 2 decimals, "10" gives 10 with none. Text that strtod cannot read counts as present
// with value 0.
Amount Attr(const XmlNodeRef& node, const char* name) {
    Amount a;
    Variant v = node->getAttribute(name);
    if (v.IsNull() || v.IsEmpty()) return a;
    const std::string text = Str(v);
    if (text.empty()) return a;
    a.present = true;
    a.value = std::strtod(text.c_str(), nullptr);
    const auto dot = text.find('.');
    a.decimals = dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
    return a;
}

std::string Text(const XmlNodeRef& node, const char* name) { return Str(node->getAttribute(name)); }

// Half a unit of the last written place, the furthest that rounding to nearest can have moved a
// number: 0.005 for 2 decimals, 0.5 for none.
double Half(int decimals) { return std::pow(10.0, -decimals) / 2; }

// Cut down / raised up to `decimals` (with a hair of slack for binary doubles).
double Down(double x, int decimals) {
    const double f = std::pow(10.0, decimals);
    // The slack keeps a product that lands just under a whole unit from losing one: 0.29 x 100 is
    // 28.999999999999996 as a double, which floor alone would cut to 28.
    return std::floor(x * f + 1e-7) / f;
}
double Up(double x, int decimals) {
    const double f = std::pow(10.0, decimals);
    // The same guard from above: 0.07 x 100 comes out as 7.000000000000001, which ceil alone would
    // raise to 8.
    return std::ceil(x * f - 1e-7) / f;
}

// At 2 decimals 100.00 matches 100.004 but not 100.006. The extra 1e-9 lets a difference of half a
// unit pass in spite of binary error.
bool Near(double a, double b, int decimals) { return std::fabs(a - b) <= Half(decimals) + 1e-9; }

// Twelve significant digits keep binary noise out of the messages: 0.1 + 0.2 prints as 0.3.
std::string Fmt(double d) {
    std::ostringstream s;
    s.precision(12);
    s << d;
    return s.str();
}

// Importe of a product of two written numbers, within the authority's bounds.
bool ProductInBounds(const Amount& a, const Amount& b, const Amount& result) {
    // Either factor may be off by half a unit of its last place, so the extremes are low x low and
    // high x high, as long as the lows are not negative. Cantidad 2.5 x ValorUnitario 10.00 gives
    // 2.45 x 9.995 = 24.48775 and 2.55 x 10.005 = 25.51275, so an Importe with 2 decimals may lie
    // from 24.48 to 25.52.
    const double low = Down((a.value - Half(a.decimals)) * (b.value - Half(b.decimals)), result.decimals);
    const double high = Up((a.value + Half(a.decimals)) * (b.value + Half(b.decimals)), result.decimals);
    return result.value >= low - 1e-9 && result.value <= high + 1e-9;
}

// Importe of a tax, Base x rate, within the bounds of the written Base.
bool TaxInBounds(const Amount& base, double rate, const Amount& result) {
    // The rate is taken as exact; only Base gets the half unit. Base 100.00 at 0.16 gives 15.9992
    // to 16.0008, so an Importe from 15.99 to 16.01 passes.
    const double low = Down((base.value - Half(base.decimals)) * rate, result.decimals);
    const double high = Up((base.value + Half(base.decimals)) * rate, result.decimals);
    return result.value >= low - 1e-9 && result.value <= high + 1e-9;
}

// A null list yields an empty vector, so callers can loop without a check. A path that starts with
// // searches the whole document of `from`, not just what lies under it.
std::vector<XmlNodeRef> Nodes(const XmlNodeRef& from, const std::string& path) {
    std::vector<XmlNodeRef> out;
    auto list = from->selectNodes(path);
    for (long i = 0; list && i < list->length(); ++i) out.push_back(list->item(i));
    return out;
}

} // namespace

// Unreadable text or a missing root ends the check with that single line; later mismatches are
// gathered, so one run shows them together. The concept loop fills `transfers` and `withholdings`,
// the summary loops erase what they match, and what remains is tested as missing from the summary.
std::vector<std::string> CheckCfdiAmounts(const std::string& cfdiXml, const std::string& localTaxesXml) {
    std::vector<std::string> problems;
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(cfdiXml)) return {"the text is not XML"};
    auto root = dom->selectSingleNode("/cfdi:Comprobante");
    if (!root) return {"no cfdi:Comprobante"};
    const Amount subTotal = Attr(root, "SubTotal");
    const Amount total = Attr(root, "Total");
    const Amount discount = Attr(root, "Descuento");
    // SubTotal's written decimals set the tolerance of the sum checks below, Total's included:
    // 1000.00 allows 0.005, 1000 allows 0.5.
    const int currencyDecimals = subTotal.decimals;

    double conceptSum = 0, discountSum = 0;
    using GroupKey = std::tuple<std::string, std::string, std::string>;  // Impuesto, TipoFactor, TasaOCuota
    // Rates are grouped as text, so 0.16 and 0.160000 are two groups and the summary has to write
    // a rate just as the concepts do.
    std::map<GroupKey, std::pair<double, double>> transfers;             // base, importe
    std::map<std::string, double> withholdings;
    int index = 0;
    for (const auto& c : Nodes(root, "cfdi:Conceptos/cfdi:Concepto")) {
        ++index;
        const std::string where = "concept " + std::to_string(index) + " (" + Text(c, "Descripcion") + ")";
        const Amount qty = Attr(c, "Cantidad"), price = Attr(c, "ValorUnitario"), amount = Attr(c, "Importe");
        const Amount off = Attr(c, "Descuento");
        if (!ProductInBounds(qty, price, amount))
            problems.push_back(where + ": Importe " + Fmt(amount.value) + " is not Cantidad " + Fmt(qty.value) +
                               " x ValorUnitario " + Fmt(price.value));
        if (off.value > amount.value + 1e-9) problems.push_back(where + ": Descuento above Importe");
        conceptSum += amount.value;
        discountSum += off.value;
        for (const char* kind : {"Traslado", "Retencion"}) {
            const bool transfer = std::string(kind) == "Traslado";
            const std::string path = transfer ? "cfdi:Impuestos/cfdi:Traslados/cfdi:Traslado"
                                              : "cfdi:Impuestos/cfdi:Retenciones/cfdi:Retencion";
            for (const auto& t : Nodes(c, path)) {
                const std::string factor = Text(t, "TipoFactor");
                // An exempt tax has no rate to multiply by, so it skips the bounds check. A
                // transfer's Base still goes into a group with an empty rate and an Importe of 0,
                // for the summary to match.
                if (factor == "Exento") {
                    if (transfer) transfers[{Text(t, "Impuesto"), factor, ""}].first += Attr(t, "Base").value;
                    continue;
                }
                const Amount base = Attr(t, "Base"), rate = Attr(t, "TasaOCuota"), importe = Attr(t, "Importe");
                if (!TaxInBounds(base, rate.value, importe))
                    problems.push_back(where + ": " + kind + " " + Text(t, "Impuesto") + " Importe " +
                                       Fmt(importe.value) + " is not Base " + Fmt(base.value) + " x " +
                                       Fmt(rate.value));
                if (transfer) {
                    auto& g = transfers[{Text(t, "Impuesto"), factor, Text(t, "TasaOCuota")}];
                    g.first += base.value;
                    g.second += importe.value;
                } else {
                    withholdings[Text(t, "Impuesto")] += importe.value;
                }
            }
        }
    }
    if (!Near(subTotal.value, conceptSum, currencyDecimals))
        problems.push_back("SubTotal " + Fmt(subTotal.value) + " is not the sum of the concepts " + Fmt(conceptSum));
    if (!Near(discount.value, discountSum, currencyDecimals))
        problems.push_back("Descuento " + Fmt(discount.value) + " is not the sum of the concepts' " + Fmt(discountSum));

    // The document's tax summary.
    double transferred = 0, withheld = 0;
    auto taxes = dom->selectSingleNode("/cfdi:Comprobante/cfdi:Impuestos");
    if (taxes) {
        for (const auto& t : Nodes(taxes, "cfdi:Traslados/cfdi:Traslado")) {
            const std::string factor = Text(t, "TipoFactor");
            // An exempt entry gets the empty rate under which the concept loop stored it;
            // otherwise the lookup would miss.
            const GroupKey key{Text(t, "Impuesto"), factor, factor == "Exento" ? "" : Text(t, "TasaOCuota")};
            auto it = transfers.find(key);
            const double importe = Attr(t, "Importe").value;
            if (it == transfers.end()) {
                problems.push_back("document transfer " + std::get<0>(key) + " " + std::get<2>(key) +
                                   " has no concept transfer");
                continue;
            }
            if (Attr(t, "Base").present && !Near(Attr(t, "Base").value, it->second.first, currencyDecimals))
                problems.push_back("document transfer " + std::get<0>(key) + " " + std::get<2>(key) + ": Base " +
                                   Fmt(Attr(t, "Base").value) + " is not the concepts' " + Fmt(it->second.first));
            if (!Near(importe, it->second.second, currencyDecimals))
                problems.push_back("document transfer " + std::get<0>(key) + " " + std::get<2>(key) + ": Importe " +
                                   Fmt(importe) + " is not the concepts' " + Fmt(it->second.second));
            // A matched group is removed, so those left are the ones the summary lacks. A second
            // summary element with the same key finds no group and is reported.
            transfers.erase(it);
            transferred += importe;
        }
        for (const auto& t : Nodes(taxes, "cfdi:Retenciones/cfdi:Retencion")) {
            const std::string tax = Text(t, "Impuesto");
            const double importe = Attr(t, "Importe").value;
            // Indexing creates a 0 for a tax that no concept withholds, so an Importe beyond the
            // tolerance is reported without a separate branch.
            if (!Near(importe, withholdings[tax], currencyDecimals))
                problems.push_back("document withholding " + tax + ": Importe " + Fmt(importe) +
                                   " is not the concepts' " + Fmt(withholdings[tax]));
            withholdings.erase(tax);
            withheld += importe;
        }
        const Amount totalTransferred = Attr(taxes, "TotalImpuestosTrasladados");
        const Amount totalWithheld = Attr(taxes, "TotalImpuestosRetenidos");
        if (totalTransferred.present && !Near(totalTransferred.value, transferred, currencyDecimals))
            problems.push_back("TotalImpuestosTrasladados " + Fmt(totalTransferred.value) + " is not " + Fmt(transferred));
        if (totalWithheld.present && !Near(totalWithheld.value, withheld, currencyDecimals))
            problems.push_back("TotalImpuestosRetenidos " + Fmt(totalWithheld.value) + " is not " + Fmt(withheld));
    }
    // CFDI 3.3 sums up only the transfers with a rate: an exempt one stays on its concept.
    const bool exemptStaysOnConcepts = Text(root, "Version") == "3.3";
    // No summary element matched these groups. One with an Importe is a problem even when the
    // document has no Impuestos element; one that sums to 0, such as a zero rate, is a problem
    // only when it has one.
    for (const auto& [key, sums] : transfers)
        if ((sums.second != 0 || taxes) && !(exemptStaysOnConcepts && std::get<1>(key) == "Exento"))
            problems.push_back("concept transfers " + std::get<0>(key) + " " + std::get<2>(key) +
                               " are missing from the document's summary");
    for (const auto& [tax, sum] : withholdings)
        if (sum != 0) problems.push_back("concept withholdings " + tax + " are missing from the document's summary");

    // Local taxes: in the text's complement, or given apart.
    double local = 0;
    // `local` is captured by reference, so both calls below add to one sum. A complement given
    // both in the text and apart would count twice.
    auto addLocal = [&](const XmlNodeRef& from) {
        for (const auto& t : Nodes(from, "//implocal:TrasladosLocales")) local += Attr(t, "Importe").value;
        for (const auto& t : Nodes(from, "//implocal:RetencionesLocales")) local -= Attr(t, "Importe").value;
    };
    addLocal(root);
    if (!localTaxesXml.empty()) {
        auto extra = XmlDocument::Create();
        // The wrapper declares the implocal prefix for a fragment that may not do so itself, and
        // gives several top-level elements the single root that XML needs.
        if (extra->loadXML("<x xmlns:implocal=\"http://www.sat.gob.mx/implocal\">" + localTaxesXml + "</x>"))
            addLocal(extra->documentElement());
        else
            problems.push_back("the local-tax complement is not XML");
    }
    // Taxes come from the summary's sums, not the concepts'. With no local taxes, 1000.00 - 100.00
    // + 144.00 - 90.00 expects 954.00.
    const double expected = subTotal.value - discount.value + transferred - withheld + local;
    if (!Near(total.value, expected, currencyDecimals))
        problems.push_back("Total " + Fmt(total.value) + " is not SubTotal - Descuento + transferred - withheld" +
                           (local != 0 ? " + local" : "") + " = " + Fmt(expected));
    return problems;
}

// Works like CheckCfdiAmounts but without tax groups: the concepts' taxes are not read, so the
// summary's elements are only added up and compared with the written totals.
std::vector<std::string> CheckCfdi32Amounts(const std::string& cfdiXml) {
    std::vector<std::string> problems;
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(cfdiXml)) return {"the text is not XML"};
    auto root = dom->selectSingleNode("/cfdi:Comprobante");
    if (!root) return {"no cfdi:Comprobante"};
    const Amount subTotal = Attr(root, "subTotal");
    const Amount total = Attr(root, "total");
    const Amount discount = Attr(root, "descuento");
    const int decimals = subTotal.decimals;

    double conceptSum = 0;
    int index = 0;
    for (const auto& c : Nodes(root, "cfdi:Conceptos/cfdi:Concepto")) {
        ++index;
        const Amount qty = Attr(c, "cantidad"), price = Attr(c, "valorUnitario"), amount = Attr(c, "importe");
        if (!ProductInBounds(qty, price, amount))
            problems.push_back("concept " + std::to_string(index) + " (" + Text(c, "descripcion") + "): importe " +
                               Fmt(amount.value) + " is not cantidad " + Fmt(qty.value) + " x valorUnitario " +
                               Fmt(price.value));
        conceptSum += amount.value;
    }
    if (!Near(subTotal.value, conceptSum, decimals))
        problems.push_back("subTotal " + Fmt(subTotal.value) + " is not the sum of the concepts " + Fmt(conceptSum));
    // Concept discounts are not read here, so subTotal is the only bound. A missing descuento
    // counts as 0.
    if (discount.value > subTotal.value + 1e-9) problems.push_back("descuento above subTotal");

    double transferred = 0, withheld = 0;
    if (auto taxes = dom->selectSingleNode("/cfdi:Comprobante/cfdi:Impuestos")) {
        for (const auto& t : Nodes(taxes, "cfdi:Traslados/cfdi:Traslado")) transferred += Attr(t, "importe").value;
        for (const auto& t : Nodes(taxes, "cfdi:Retenciones/cfdi:Retencion")) withheld += Attr(t, "importe").value;
        const Amount totalTransferred = Attr(taxes, "totalImpuestosTrasladados");
        const Amount totalWithheld = Attr(taxes, "totalImpuestosRetenidos");
        if (totalTransferred.present && !Near(totalTransferred.value, transferred, decimals))
            problems.push_back("totalImpuestosTrasladados " + Fmt(totalTransferred.value) + " is not " + Fmt(transferred));
        if (totalWithheld.present && !Near(totalWithheld.value, withheld, decimals))
            problems.push_back("totalImpuestosRetenidos " + Fmt(totalWithheld.value) + " is not " + Fmt(withheld));
    }
    double local = 0;
    // Importe keeps its capital here, because the implocal complement has attribute names of its
    // own.
    for (const auto& t : Nodes(root, "//implocal:TrasladosLocales")) local += Attr(t, "Importe").value;
    for (const auto& t : Nodes(root, "//implocal:RetencionesLocales")) local -= Attr(t, "Importe").value;
    const double expected = subTotal.value - discount.value + transferred - withheld + local;
    if (!Near(total.value, expected, decimals))
        problems.push_back("total " + Fmt(total.value) + " is not subTotal - descuento + transferred - withheld = " +
                           Fmt(expected));
    return problems;
}

::testing::AssertionResult Amounts32AreConsistent(const std::string& cfdiXml) {
    const auto problems = CheckCfdi32Amounts(cfdiXml);
    if (problems.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& p : problems) failure << p << "\n";
    return failure << cfdiXml;
}

::testing::AssertionResult AmountsAreConsistent(const std::string& cfdiXml, const std::string& localTaxesXml) {
    const auto problems = CheckCfdiAmounts(cfdiXml, localTaxesXml);
    if (problems.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& p : problems) failure << p << "\n";
    return failure << cfdiXml;
}

} // namespace fiscora::test
