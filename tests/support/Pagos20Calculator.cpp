/*
 * Recomputes a receipt's taxes and totals from the invoices it pays and reports the written
 * figures that stray too far. For each payment, the documents' shares of their invoices' taxes are
 * checked against the written DR lines and summed in the payment's currency; those sums are
 * checked against the payment's own summary, then turned into pesos and added to the running
 * totals. Totales is compared last, once the payments have been added up. Sums pass unrounded from
 * level to level, and the tolerances absorb the rounding of the written figures.
 */
#include "tests/support/Pagos20Calculator.h"

#include "platform/runtime/Variant.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace fiscora::test {

namespace {

// An attribute that is absent, empty or not a string reads as 0; `present` lets the caller tell
// that from a written 0.
double Num(const XmlNodeRef& node, const char* name, bool* present = nullptr) {
    const Variant v = node->getAttribute(name);
    const bool has = v.IsString() && !v.AsString().empty();
    if (present) *present = has;
    return has ? std::strtod(v.AsString().c_str(), nullptr) : 0.0;
}

std::string Text(const XmlNodeRef& node, const char* name) {
    const Variant v = node->getAttribute(name);
    return v.IsString() ? v.AsString() : std::string();
}

std::shared_ptr<XmlNodeList> Children(const XmlNodeRef& node, const std::string& local) {
    return node->selectNodes("./*[local-name()='" + local + "']");
}
std::shared_ptr<XmlNodeList> Below(const XmlNodeRef& node, const std::string& path) { return node->selectNodes(path); }

// The nudge, away from zero, makes up for halves that fall just short in binary: 1.005 * 100 comes
// out slightly under 100.5 and would round to 1.00, but with 1e-9 added it gives 1.01.
double Round2(double v) { return std::round(v * 100.0 + (v >= 0 ? 1e-9 : -1e-9)) / 100.0; }

struct Sum {
    double base = 0, importe = 0;
};

// The rate goes in as whole millionths, so equal rates meet in one map entry however they were
// written: "0.16" and "0.160000" both give 002|Tasa|160000.
std::string Key(const std::string& impuesto, const std::string& factor, double tasa) {
    std::ostringstream s;
    s << impuesto << "|" << factor << "|" << std::llround(tasa * 1000000.0);
    return s.str();
}

// The extra 1e-9 lets a difference of exactly the tolerance pass despite binary error.
void Expect(std::vector<std::string>& out, const std::string& what, double written, double expected, double tolerance) {
    if (std::fabs(written - expected) > tolerance + 1e-9) {
        std::ostringstream s;
        s.precision(10);
        s << what << ": written " << written << ", the rules give " << expected;
        out.push_back(s.str());
    }
}

} // namespace

std::vector<std::string> CheckPagos20(const std::string& xml, const Pagos20Invoices& invoices,
                                      Pagos20Totals* expectedOut) {
    std::vector<std::string> out;
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return {"the receipt is not XML"};
    auto pagos = dom->selectNodes("//*[local-name()='Pagos']/*[local-name()='Pago']");
    Pagos20Totals totals;
    for (long p = 0; p < pagos->length(); ++p) {
        auto pago = pagos->item(p);
        const std::string where = "Pago " + std::to_string(p + 1);
        bool hasRate = false;
        double tipoCambioP = Num(pago, "TipoCambioP", &hasRate);
        // A payment without a TipoCambioP is taken at a rate of one, so its amounts enter the peso
        // totals unchanged.
        if (!hasRate) tipoCambioP = 1;
        totals.montoTotalPagos += Num(pago, "Monto") * tipoCambioP;

        std::map<std::string, Sum> transfers;
        // Keyed by tax code alone, with no factor or rate, to match how the RetencionP lines are
        // gathered below.
        std::map<std::string, double> withholdings;
        double paidInPaymentCurrency = 0;
        auto docs = Children(pago, "DoctoRelacionado");
        for (long d = 0; d < docs->length(); ++d) {
            auto dr = docs->item(d);
            const std::string uuid = Text(dr, "IdDocumento");
            const std::string at = where + ", " + uuid;
            const double saldoAnt = Num(dr, "ImpSaldoAnt"), pagado = Num(dr, "ImpPagado"),
                         insoluto = Num(dr, "ImpSaldoInsoluto");
            Expect(out, at + " ImpSaldoInsoluto", insoluto, saldoAnt - pagado, 0.000001);
            bool hasEq = false;
            double eq = Num(dr, "EquivalenciaDR", &hasEq);
            // An absent or zero equivalence counts as one, since the amounts below are divided by
            // it.
            if (!hasEq || eq == 0) eq = 1;
            // Added before the invoice lookup, so a document with an unknown UUID still counts
            // against Monto.
            paidInPaymentCurrency += pagado / eq;

            auto found = invoices.find(uuid);
            if (found == invoices.end()) {
                out.push_back(at + ": not an invoice of the case");
                continue;
            }
            const Pagos20Invoice& inv = found->second;
            // The share of the invoice this payment settles: 580 paid of 1160 gives 0.5, so a base
            // of 1000 at 0.16 becomes a base of 500 and a tax of 80. An invoice total of zero
            // gives no share instead of a division by zero.
            const double proportion = inv.total == 0 ? 0 : pagado / inv.total;
            // The document's own taxes, as written, against the proportional ones.
            for (const auto& line : inv.taxes) {
                const double base = line.base * proportion;
                const double importe = line.tipoFactor == "Exento" ? 0 : base * line.tasa;
                const std::string key = Key(line.impuesto, line.tipoFactor, line.tasa);
                if (line.retention) {
                    withholdings[line.impuesto] += importe / eq;
                } else {
                    transfers[key].base += base / eq;
                    transfers[key].importe += importe / eq;
                }
                // The written DR tax of this line.
                const char* group = line.retention ? "RetencionDR" : "TrasladoDR";
                auto written = dr->selectNodes(".//*[local-name()='" + std::string(group) + "']");
                bool matched = false;
                for (long t = 0; t < written->length(); ++t) {
                    auto tax = written->item(t);
                    if (Text(tax, "ImpuestoDR") != line.impuesto || Text(tax, "TipoFactorDR") != line.tipoFactor)
                        continue;
                    if (line.tipoFactor != "Exento" && std::fabs(Num(tax, "TasaOCuotaDR") - line.tasa) > 1e-6) continue;
                    // The search goes on after a match, so a second written line for the same tax
                    // is compared too.
                    matched = true;
                    // DR amounts are written in the document's currency, so they are compared with
                    // the values before the division by eq.
                    Expect(out, at + " BaseDR " + key, Num(tax, "BaseDR"), base, 0.01);
                    if (line.tipoFactor != "Exento")
                        Expect(out, at + " ImporteDR " + key, Num(tax, "ImporteDR"), importe, 0.01);
                }
                if (!matched) out.push_back(at + ": no " + group + " " + key);
            }
        }
        // Expect looks both ways, and the max makes it one-sided: with Monto 100 and documents of
        // 90 it compares 100 with 100, while documents of 105 leave a difference of 5 to report.
        Expect(out, where + " Monto covers its documents", std::max(Num(pago, "Monto"), paidInPaymentCurrency),
               Num(pago, "Monto"), 0.01 * (docs->length() + 1));

        // The payment's own tax summary.
        auto writtenT = Below(pago, "./*[local-name()='ImpuestosP']//*[local-name()='TrasladoP']");
        std::map<std::string, Sum> writtenTransfers;
        for (long t = 0; t < writtenT->length(); ++t) {
            auto tax = writtenT->item(t);
            const std::string factor = Text(tax, "TipoFactorP");
            // Lines that share a key are added together. An exempt one is keyed at rate 0, where
            // an invoice line with its default tasa also lands.
            auto& s = writtenTransfers[Key(Text(tax, "ImpuestoP"), factor, factor == "Exento" ? 0 : Num(tax, "TasaOCuotaP"))];
            s.base += Num(tax, "BaseP");
            s.importe += Num(tax, "ImporteP");
        }
        const double tol = 0.01 * (docs->length() + 1);
        for (const auto& [key, s] : transfers) {
            // Indexing creates a zero entry for a tax the summary lacks, so it is reported unless
            // the expected amount is within tolerance of zero. Keys added this way are in
            // `transfers`, so the loop after this one does not report them.
            Expect(out, where + " BaseP " + key, writtenTransfers[key].base, s.base, tol);
            Expect(out, where + " ImporteP " + key, writtenTransfers[key].importe, s.importe, tol);
        }
        for (const auto& [key, s] : writtenTransfers)
            if (!transfers.count(key)) out.push_back(where + ": TrasladoP " + key + " has no document behind it");
        auto writtenR = Below(pago, "./*[local-name()='ImpuestosP']//*[local-name()='RetencionP']");
        std::map<std::string, double> writtenWithholdings;
        for (long t = 0; t < writtenR->length(); ++t)
            writtenWithholdings[Text(writtenR->item(t), "ImpuestoP")] += Num(writtenR->item(t), "ImporteP");
        for (const auto& [key, v] : withholdings) Expect(out, where + " RetencionP " + key, writtenWithholdings[key], v, tol);

        // Receipt totals, in pesos.
        for (const auto& [key, s] : transfers) {
            const double base = s.base * tipoCambioP, importe = s.importe * tipoCambioP;
            // Matching on keys avoids comparing rates as doubles. A transfer with another tax,
            // factor or rate adds to none of these totals.
            if (key == Key("002", "Tasa", 0.16)) {
                totals.trasladosBaseIVA16 += base;
                totals.trasladosImpuestoIVA16 += importe;
            } else if (key == Key("002", "Tasa", 0.08)) {
                totals.trasladosBaseIVA8 += base;
                totals.trasladosImpuestoIVA8 += importe;
            } else if (key == Key("002", "Tasa", 0)) {
                totals.trasladosBaseIVA0 += base;
            } else if (key == Key("002", "Exento", 0)) {
                totals.trasladosBaseIVAExento += base;
            }
        }
        // Indexing gives 0 for a tax the payment does not withhold.
        totals.retencionesIVA += withholdings["002"] * tipoCambioP;
        totals.retencionesISR += withholdings["001"] * tipoCambioP;
        totals.retencionesIEPS += withholdings["003"] * tipoCambioP;
    }

    auto tot = dom->selectSingleNode("//*[local-name()='Pagos']/*[local-name()='Totales']");
    if (!tot) {
        out.push_back("no Totales");
    } else {
        const double tol = 0.01 * (pagos->length() + 1);
        // An attribute missing from Totales reads as 0, so it passes when about nothing is
        // expected and is reported otherwise. The tolerance grows by a cent with each payment.
        Expect(out, "MontoTotalPagos", Num(tot, "MontoTotalPagos"), Round2(totals.montoTotalPagos), tol);
        Expect(out, "TotalTrasladosBaseIVA16", Num(tot, "TotalTrasladosBaseIVA16"), totals.trasladosBaseIVA16, tol);
        Expect(out, "TotalTrasladosImpuestoIVA16", Num(tot, "TotalTrasladosImpuestoIVA16"), totals.trasladosImpuestoIVA16, tol);
        Expect(out, "TotalTrasladosBaseIVA8", Num(tot, "TotalTrasladosBaseIVA8"), totals.trasladosBaseIVA8, tol);
        Expect(out, "TotalTrasladosImpuestoIVA8", Num(tot, "TotalTrasladosImpuestoIVA8"), totals.trasladosImpuestoIVA8, tol);
        Expect(out, "TotalTrasladosBaseIVA0", Num(tot, "TotalTrasladosBaseIVA0"), totals.trasladosBaseIVA0, tol);
        Expect(out, "TotalTrasladosBaseIVAExento", Num(tot, "TotalTrasladosBaseIVAExento"), totals.trasladosBaseIVAExento, tol);
        Expect(out, "TotalRetencionesIVA", Num(tot, "TotalRetencionesIVA"), totals.retencionesIVA, tol);
        Expect(out, "TotalRetencionesISR", Num(tot, "TotalRetencionesISR"), totals.retencionesISR, tol);
        Expect(out, "TotalRetencionesIEPS", Num(tot, "TotalRetencionesIEPS"), totals.retencionesIEPS, tol);
    }
    // Filled even when problems were found, with unrounded sums. XML that does not parse returns
    // earlier and leaves the caller's struct untouched.
    if (expectedOut) *expectedOut = totals;
    return out;
}

} // namespace fiscora::test
