/*
 * Reads a payment receipt's XML and returns one message for each broken rule, going from the
 * voucher to its concept, then to each payment and the documents under it. Attributes pass through
 * a small wrapper that turns a missing node or attribute into empty text, so the checks need no
 * null tests of their own. One lambda gathers the messages in a shared list, in the order of the
 * walk. Each payment adds up its documents in its own currency before the sum is compared with
 * Monto.
 */
#include "tests/support/Pagos10Checker.h"

#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"

#include <cmath>
#include <cstdlib>
#include <map>

namespace fiscora::test {

namespace {

// Holds a node that may be null, as when a lookup finds nothing. Without a Receptor,
// Text("UsoCFDI") is empty and the check reports UsoCFDI instead of reaching through a null node.
struct Node {
    XmlNodeRef node;
    bool Has(const char* name) const { return node && node->getAttributeNode(name) != nullptr; }
    std::string Text(const char* name) const {
        auto a = node ? node->getAttributeNode(name) : nullptr;
        return a ? a->text() : std::string();
    }
    double Number(const char* name) const { return std::strtod(Text(name).c_str(), nullptr); }
};

// The decimals the catalogue of currencies gives the demo's currencies.
int CurrencyDecimals(const std::string& code) {
    static const std::map<std::string, int> decimals{{"MXN", 2}, {"USD", 2}, {"EUR", 2}};
    auto it = decimals.find(code);
    // A code outside the table, an empty one included, counts as having two decimals.
    return it == decimals.end() ? 2 : it->second;
}

// Counts the characters written after the first point, trailing zeros included: "100.50" has size
// 6 and its point at 3, so 6 - 3 - 1 gives 2. The text is needed because a double no longer tells
// 100.5 from 100.50.
int DecimalsOf(const std::string& text) {
    const auto dot = text.find('.');
    return dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

} // namespace

std::vector<std::string> CheckPagos10(const std::string& xml) {
    std::vector<std::string> problems;
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return {"the receipt does not parse"};
    const Node root{dom->documentElement()};
    // Notes a broken rule and carries on, so one run can report several.
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) problems.push_back(what);
    };
    expect(root.Text("Version") == "3.3", "Version is not 3.3");
    expect(root.Text("TipoDeComprobante") == "P", "TipoDeComprobante is not P");
    expect(root.Text("Moneda") == "XXX", "Moneda is not XXX");
    // The comparison is on the text, so "0.00" is reported although its value is zero.
    expect(root.Text("SubTotal") == "0", "SubTotal is not 0");
    expect(root.Text("Total") == "0", "Total is not 0");
    for (const char* absent : {"FormaPago", "MetodoPago", "CondicionesDePago", "Descuento", "TipoCambio"})
        expect(!root.Has(absent), std::string("the voucher carries ") + absent);
    const Node receptor{dom->selectSingleNode("//*[local-name()='Receptor']")};
    expect(receptor.Text("UsoCFDI") == "P01", "UsoCFDI is not P01");
    auto concepts = dom->selectNodes("//*[local-name()='Conceptos']/*[local-name()='Concepto']");
    expect(concepts->length() == 1, "not exactly one concept");
    // With several concepts the first is still examined; with none there is no item 0 to read.
    if (concepts->length() >= 1) {
        const Node c{concepts->item(0)};
        expect(c.Text("ClaveProdServ") == "84111506" && c.Text("ClaveUnidad") == "ACT" &&
                   c.Text("Descripcion") == "Pago" && c.Text("Cantidad") == "1" && c.Text("ValorUnitario") == "0" &&
                   c.Text("Importe") == "0",
               "the concept is not the payment concept");
        expect(!c.Has("Unidad") && !c.Has("NoIdentificacion") && !c.Has("Descuento"), "the concept has extra data");
    }

    auto pagos = dom->selectNodes("//*[local-name()='Pagos']/*[local-name()='Pago']");
    expect(pagos->length() >= 1, "no payment");
    for (long p = 0; p < pagos->length(); ++p) {
        const Node pago{pagos->item(p)};
        const std::string at = "payment " + std::to_string(p + 1) + ": ";
        const std::string monedaP = pago.Text("MonedaP");
        expect(monedaP != "XXX" && !monedaP.empty(), at + "MonedaP " + monedaP);
        // Comparing two booleans catches both cases: a rate on a payment in MXN, and another
        // currency without one. An absent MonedaP reads as empty, so it too calls for a rate.
        expect(pago.Has("TipoCambioP") == (monedaP != "MXN"), at + "TipoCambioP present exactly when MonedaP is not MXN");
        if (pago.Has("TipoCambioP"))
            expect(DecimalsOf(pago.Text("TipoCambioP")) <= 6, at + "TipoCambioP has more than six decimals");
        const double monto = pago.Number("Monto");
        expect(monto > 0, at + "Monto not above 0");
        expect(DecimalsOf(pago.Text("Monto")) <= CurrencyDecimals(monedaP), at + "Monto has more decimals than its currency");
        const int chain = pago.Has("CertPago") + pago.Has("CadPago") + pago.Has("SelloPago") + pago.Has("TipoCadPago");
        expect(chain == 0 || chain == 4, at + "the payment chain is incomplete");

        // The relative path keeps to this payment's direct children; one starting with // would
        // gather the documents of other payments into the sum below.
        auto docs = pago.node->selectNodes("*[local-name()='DoctoRelacionado']");
        double inPaymentCurrency = 0;
        for (long d = 0; d < docs->length(); ++d) {
            const Node dr{docs->item(d)};
            const std::string where = at + "document " + dr.Text("IdDocumento") + ": ";
            const std::string monedaDR = dr.Text("MonedaDR");
            expect(monedaDR != "XXX" && !monedaDR.empty(), where + "MonedaDR " + monedaDR);
            expect(dr.Has("TipoCambioDR") == (monedaDR != monedaP), where + "TipoCambioDR present exactly when MonedaDR differs");
            if (dr.Has("TipoCambioDR")) {
                expect(DecimalsOf(dr.Text("TipoCambioDR")) <= 6, where + "TipoCambioDR has more than six decimals");
                // A rate of one (a document in pesos paid in another currency): "1", exactly.
                if (dr.Number("TipoCambioDR") == 1)
                    expect(dr.Text("TipoCambioDR") == "1", where + "TipoCambioDR of one is not written \"1\"");
            }
            const bool ppd = dr.Text("MetodoDePagoDR") == "PPD";
            if (ppd) {
                expect(dr.Has("NumParcialidad"), where + "PPD without NumParcialidad");
                expect(dr.Has("ImpSaldoAnt"), where + "PPD without ImpSaldoAnt");
                expect(dr.Has("ImpSaldoInsoluto"), where + "PPD without ImpSaldoInsoluto");
            }
            // A lone document without a rate may leave ImpPagado out; the sum further down then
            // takes the whole Monto as paid.
            if (docs->length() > 1 || dr.Has("TipoCambioDR")) expect(dr.Has("ImpPagado"), where + "ImpPagado missing");
            const int decimals = CurrencyDecimals(monedaDR);
            for (const char* amount : {"ImpSaldoAnt", "ImpPagado", "ImpSaldoInsoluto"})
                if (dr.Has(amount))
                    expect(DecimalsOf(dr.Text(amount)) <= decimals, where + amount + " has more decimals than its currency");
            if (dr.Has("ImpPagado")) expect(dr.Number("ImpPagado") > 0, where + "ImpPagado not above 0");
            if (dr.Has("ImpSaldoAnt")) expect(dr.Number("ImpSaldoAnt") > 0, where + "ImpSaldoAnt not above 0");
            if (dr.Has("ImpSaldoAnt") && dr.Has("ImpPagado") && dr.Has("ImpSaldoInsoluto")) {
                const double left = dr.Number("ImpSaldoAnt") - dr.Number("ImpPagado");
                // Decimal amounts are not exact in a double (0.3 - 0.1 is not quite 0.2), so
                // equality is taken within a margin far below a cent.
                expect(std::fabs(left - dr.Number("ImpSaldoInsoluto")) < 0.0000001,
                       where + "ImpSaldoInsoluto is not ImpSaldoAnt - ImpPagado");
                expect(dr.Number("ImpSaldoInsoluto") >= 0, where + "ImpSaldoInsoluto below 0");
            }
            const double paid = dr.Has("ImpPagado") ? dr.Number("ImpPagado") : monto;
            const double rate = dr.Has("TipoCambioDR") ? dr.Number("TipoCambioDR") : 1;
            // Dividing by the rate turns the document's currency into the payment's: 50 paid at a
            // TipoCambioDR of 0.05 adds 1000. A rate of zero or less adds nothing, which also
            // avoids a division by zero.
            if (rate > 0) inPaymentCurrency += paid / rate;
        }
        // The rounding the authority allows for each converted amount.
        const double allowance = 0.01 * static_cast<double>(docs->length());
        // Only an excess is reported, so Monto may be larger than its documents. Three documents
        // allow 0.03: against a Monto of 100, a sum of 100.02 passes and 100.05 does not.
        expect(inPaymentCurrency <= monto + allowance, at + "the related amounts exceed Monto");
    }
    return problems;
}

} // namespace fiscora::test
