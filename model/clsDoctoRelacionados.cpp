/*
 * Adds up the tax lines of the documents paid by one payment, first per tax and rate in the
 * payment's currency, then as peso totals. Aggregate merges a line into the one with the same tax,
 * factor and rate, or files a new one. CalcularTotales then converts these aggregates to MXN and
 * sorts them into the totals, which are therefore current only when it runs after the last line
 * was added.
 */
#include "model/clsDoctoRelacionados.h"

#include "model/ModelHost.h"

#include <cmath>

namespace fiscora {

namespace {

// VB Double arithmetic: a zero divisor raises 11, a result out of range 6.
double Checked(double x) {
    if (!std::isfinite(x)) RaiseError(vberr::Overflow);
    return x;
}

double Divide(double a, double b) {
    // Tested before dividing, because a floating-point division by zero gives infinity or NaN,
    // which Checked would raise as an overflow.
    if (b == 0.0) RaiseError(vberr::DivisionByZero);
    return Checked(a / b);
}

} // namespace

std::shared_ptr<clsImpuestos40> clsDoctoRelacionados::ImpuestosRetenidosP() {
    if (!impuestosRetenidosP_) impuestosRetenidosP_ = std::make_shared<clsImpuestos40>();
    return impuestosRetenidosP_;
}

std::shared_ptr<clsImpuestos40> clsDoctoRelacionados::ImpuestosTrasladadosP() {
    if (!impuestosTrasladadosP_) impuestosTrasladadosP_ = std::make_shared<clsImpuestos40>();
    return impuestosTrasladadosP_;
}

bool clsDoctoRelacionados::AlgunTipoCambioDRExiste() const {
    for (const auto& d : *this)
        if (d->TipoCambioDR != 0.0) return true;
    return false;
}

void clsDoctoRelacionados::AgregarRetencion(const clsImpuesto40& ImpuestoRetenido) {
    Aggregate(*ImpuestosRetenidosP(), "IR", ImpuestoRetenido, false);
}

void clsDoctoRelacionados::AgregarTraslado(const clsImpuesto40& ImpuestoTrasladado) {
    Aggregate(*ImpuestosTrasladadosP(), "IT", ImpuestoTrasladado, true);
}

void clsDoctoRelacionados::Aggregate(clsImpuestos40& target, const char* keyPrefix, const clsImpuesto40& arg,
                                     bool transfer) {
    // Read the argument first: the caller may pass an aggregate line itself.
    const clsImpuesto40 in = arg;
    const int16_t rateDecimals = DecimalPlaces();

    std::shared_ptr<clsImpuesto40> match;
    // The rate is compared as text, so "0.16" and "0.160000" stay separate lines.
    for (const auto& agg : target) {
        if (agg->TasaOCuota == in.TasaOCuota && agg->TipoFactor == in.TipoFactor && agg->Impuesto == in.Impuesto) {
            match = agg;
            break;
        }
    }

    if (match) {
        // The case follows the matching aggregate's equivalence; the rates
        // come from the line passed in. Base is updated before Importe.
        const double eq = match->EquivalenciaDR;
        auto add = [&](double& total, double x) {
            // Below 1, the equivalence is the document currency per unit of payment currency: 100
            // USD paid in pesos at 0.05 adds 100 / 0.05 = 2000.
            if (eq < 1.0) {
                total = Checked(total + Divide(x, HostRound(in.EquivalenciaDR, rateDecimals)));
            } else if (eq == 1.0) {
                total = Checked(total + (transfer ? HostRound(x, 6) : x));
            } else if (in.MonedaDR == "MXN") {
                // A peso document paid in a foreign currency divides by the payment rate: 100 MXN
                // at 20 adds 5.
                total = Checked(total + Divide(x, HostRound(in.PaymentRate, rateDecimals)));
            } else {
                total = Checked(total + Checked(in.PaymentRate * x));
            }
        };
        add(match->Base, in.Base);
        add(match->Importe, in.Importe);
        return;
    }

    // A new aggregate line, filed before its amounts are computed.
    auto agg = target.Add(std::string(keyPrefix) + std::to_string(int64_t{target.Count()} + 1));
    // With no earlier line to follow, the new line's own equivalence picks the case. The aggregate
    // is already filed, so an error raised below leaves it in the collection incomplete.
    const double eq = in.EquivalenciaDR;
    auto convert = [&](double x) -> double {
        if (eq < 1.0) return Divide(x, HostRound(in.EquivalenciaDR, rateDecimals));
        if (in.MonedaDR == "MXN" && eq > 1.0) return Divide(x, HostRound(in.PaymentRate, rateDecimals));
        return Checked(in.PaymentRate * x);
    };
    if (eq == 1.0) {
        agg->Base = in.Base;
        // A transferred amount that starts a line is rounded to NumDecimalesDR decimals, while
        // those added later at equivalence 1 are rounded to 6.
        agg->Importe = transfer ? Round(in.Importe, in.NumDecimalesDR) : in.Importe;
    } else {
        agg->Base = convert(in.Base);
        agg->Importe = convert(in.Importe);
    }
    // Later lines are matched on these three texts; the equivalence, payment rate and currency
    // copied after them decide how CalcularTotales converts the line to pesos.
    agg->Impuesto = in.Impuesto;
    agg->TasaOCuota = in.TasaOCuota;
    agg->TipoFactor = in.TipoFactor;
    agg->EquivalenciaDR = in.EquivalenciaDR;
    agg->PaymentRate = in.PaymentRate;
    agg->DocumentRate = in.DocumentRate;
    agg->MonedaDR = in.MonedaDR;
    if (transfer) agg->NumDecimalesDR = in.NumDecimalesDR;
}

// A total that CalcularTotales adds to must be cleared here, or a second call would count the
// aggregates twice.
void clsDoctoRelacionados::ResetTotals() {
    TotalRetencionesBaseISRP = 0.0;
    TotalRetencionesImporteISRP = 0.0;
    TotalRetencionesBaseIVAP = 0.0;
    TotalRetencionesImporteIVAP = 0.0;
    TotalRetencionesBaseIEPSP = 0.0;
    TotalRetencionesImporteIEPSP = 0.0;
    TotalTrasladosBaseIVA8P = 0.0;
    TotalTrasladosImporteIVA8P = 0.0;
    TotalTrasladosBaseIVAP = 0.0;
    TotalTrasladosImporteIVAP = 0.0;
    TotalTrasladosBaseIEPSP = 0.0;
    TotalTrasladosImporteIEPSP = 0.0;
    TotalTrasladosBaseCuotaIEPSP = 0.0;
    TotalTrasladosImporteCuotaIEPSP = 0.0;
    TotalTrasladosBasePExento = 0.0;
    TotalTrasladosBaseIVA0P = 0.0;
    TotalTrasladosImporteIVA0P = 0.0;
}

void clsDoctoRelacionados::CalcularTotales() {
    ResetTotals();

    // The MXN base and amount of an aggregate line.
    auto toMxn = [](const clsImpuesto40& t, double& b, double& i) {
        // A payment in the document's own foreign currency: 100 USD at rate 20 gives 2000 MXN.
        if (t.EquivalenciaDR == 1.0 && t.MonedaDR != "MXN") {
            b = Checked(t.PaymentRate * t.Base);
            i = Checked(t.PaymentRate * t.Importe);
        } else if (t.EquivalenciaDR > 1.0) {
            // Aggregate divided the peso amounts, so multiplying restores them: 100 MXN became 5
            // at 20, and 5 * 20 = 100.
            b = Checked(t.EquivalenciaDR * t.Base);
            i = Checked(t.EquivalenciaDR * t.Importe);
        } else if (t.EquivalenciaDR < 1.0 && t.PaymentRate > 1.0) {
            // A foreign document paid in another foreign currency: the line is
            // in the payment's currency, which converts at the payment's rate.
            b = Checked(t.PaymentRate * t.Base);
            i = Checked(t.PaymentRate * t.Importe);
        } else {
            // The line is already in pesos, for instance 100 USD turned into 2000 by the
            // equivalence 0.05, with a payment rate of 1.
            b = t.Base;
            i = t.Importe;
        }
    };
    auto addTo = [](double& total, double x) { total = Checked(total + x); };

    for (const auto& t : *ImpuestosRetenidosP()) {
        if (t->TipoFactor == "Exento") continue;
        double b, i;
        toMxn(*t, b, i);
        if (t->Impuesto == "001") {
            addTo(TotalRetencionesBaseISRP, b);
            addTo(TotalRetencionesImporteISRP, i);
        } else if (t->Impuesto == "002") {
            addTo(TotalRetencionesBaseIVAP, b);
            addTo(TotalRetencionesImporteIVAP, i);
        } else {
            // Codes other than 001 and 002 are counted as IEPS here, whereas the transfers below
            // test for 003.
            addTo(TotalRetencionesBaseIEPSP, b);
            addTo(TotalRetencionesImporteIEPSP, i);
        }
    }

    for (const auto& t : *ImpuestosTrasladadosP()) {
        double b, i;
        toMxn(*t, b, i);
        if (t->TipoFactor != "Exento" && t->Impuesto == "002") {
            // The rate text must read back as a number (13 otherwise).
            const double rate = CDbl(Variant(t->TasaOCuota));
            // A rate text of "0.080000" reads as exactly 0.08, so it can be compared directly;
            // "0.160000" falls to the general IVA totals.
            if (rate <= 0.0) {
                addTo(TotalTrasladosBaseIVA0P, b);
                addTo(TotalTrasladosImporteIVA0P, i);
            } else if (rate == 0.08) {
                addTo(TotalTrasladosBaseIVA8P, b);
                addTo(TotalTrasladosImporteIVA8P, i);
            } else {
                addTo(TotalTrasladosBaseIVAP, b);
                addTo(TotalTrasladosImporteIVAP, i);
            }
        } else if (t->TipoFactor == "Tasa" && t->Impuesto == "003") {
            addTo(TotalTrasladosBaseIEPSP, b);
            addTo(TotalTrasladosImporteIEPSP, i);
        } else if (t->TipoFactor == "Cuota" && t->Impuesto == "003") {
            addTo(TotalTrasladosBaseCuotaIEPSP, b);
            addTo(TotalTrasladosImporteCuotaIEPSP, i);
        } else if (t->TipoFactor == "Exento" && t->Impuesto == "002") {
            // Only the base is totalled for exempt IVA; transfers that fit none of these branches
            // count nowhere.
            addTo(TotalTrasladosBasePExento, b);
        }
    }
}

} // namespace fiscora
