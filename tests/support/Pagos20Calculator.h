#pragma once
// The amounts of a Pagos 2.0 receipt computed by the authority's published
// rules from the documents it pays, written apart from the code under test:
//  - each paid document: ImpSaldoAnt - ImpPagado = ImpSaldoInsoluto, and its
//    taxes are the invoice's taxes in the proportion ImpPagado / Total
//    (BaseDR = base x proportion, ImporteDR = BaseDR x rate);
//  - each payment's taxes: per tax, factor and rate, the sum of its paid
//    documents' bases and amounts, each divided by its EquivalenciaDR;
//  - the receipt's totals: the payments' IVA 16 %, 8 %, 0 % and exempt bases
//    and amounts, and the withholdings, in pesos (times TipoCambioP), and
//    MontoTotalPagos the sum of Monto x TipoCambioP.
// An invoice is described by its total and its tax lines (summed per tax,
// factor and rate); the check reads the receipt's written attributes.
#include <map>
#include <string>
#include <vector>

namespace fiscora::test {

struct Pagos20TaxLine {
    std::string impuesto;   // "001" ISR, "002" IVA, "003" IEPS
    std::string tipoFactor; // "Tasa", "Cuota", "Exento"
    double tasa = 0;        // as a fraction: 0.16
    bool retention = false;
    double base = 0;        // in the invoice's currency
};

struct Pagos20Invoice {
    double total = 0;
    std::vector<Pagos20TaxLine> taxes;
};

// The invoices of the receipt by their UUID.
using Pagos20Invoices = std::map<std::string, Pagos20Invoice>;

// What the authority's rules expect of the receipt's totals, from the payments
// and paid documents the receipt states (amount paid, equivalence, payment rate).
struct Pagos20Totals {
    double montoTotalPagos = 0;
    double trasladosBaseIVA16 = 0, trasladosImpuestoIVA16 = 0;
    double trasladosBaseIVA8 = 0, trasladosImpuestoIVA8 = 0;
    double trasladosBaseIVA0 = 0, trasladosImpuestoIVA0 = 0;
    double trasladosBaseIVAExento = 0;
    double retencionesIVA = 0, retencionesISR = 0, retencionesIEPS = 0;
};

// The rules the receipt breaks, one line each; empty when it keeps them all.
// Every related document must name an invoice of `invoices`.
std::vector<std::string> CheckPagos20(const std::string& xml, const Pagos20Invoices& invoices,
                                      Pagos20Totals* expected = nullptr);

} // namespace fiscora::test
