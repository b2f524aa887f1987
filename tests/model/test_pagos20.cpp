// Pagos 2.0: the aggregation of related documents' tax lines into the
// payment's lines and the payment's tax totals in MXN, on worked cases. The
// conversion rates are rounded by the reference host engine's GetValue.
#include "model/clsDoctoRelacionados.h"
#include "model/clsPagos20.h"
#include "tests/model/ModelTestHost.h"
#include "tests/support/ErrOf.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscora {
namespace {

using fiscora::test::ErrOf;

clsImpuesto40 Tax(const char* impuesto, const char* factor, const char* rate, double base, double importe,
                  double equivalencia = 1.0, const char* moneda = "MXN", double paymentRate = 1.0,
                  int16_t decimals = 2) {
    clsImpuesto40 t;
    t.Impuesto = impuesto;
    t.TipoFactor = factor;
    t.TasaOCuota = rate;
    t.Base = base;
    t.Importe = importe;
    t.EquivalenciaDR = equivalencia;
    t.MonedaDR = moneda;
    t.PaymentRate = paymentRate;
    t.DocumentRate = 1.0;
    t.NumDecimalesDR = decimals;
    return t;
}

class Pagos20Test : public ModelHostTest {};

TEST_F(Pagos20Test, SameCurrencyRetentionsArePlainSums) {
    clsDoctoRelacionados docs;
    docs.AgregarRetencion(Tax("002", "Tasa", "0.106667", 100, 10.6667));
    docs.AgregarRetencion(Tax("002", "Tasa", "0.106667", 200, 21.3333));
    auto p = docs.ImpuestosRetenidosP();
    ASSERT_EQ(p->Count(), 1);
    auto agg = p->Item("IR1");
    ASSERT_NE(agg, nullptr);
    EXPECT_DOUBLE_EQ(agg->Base, 300);
    EXPECT_DOUBLE_EQ(agg->Importe, 32.0);
    EXPECT_EQ(agg->NumDecimalesDR, 0) << "retentions do not copy the decimals";
    EXPECT_EQ(agg->Impuesto, "002");
    EXPECT_EQ(agg->TasaOCuota, "0.106667");
}

TEST_F(Pagos20Test, SameCurrencyTransfersMixTheirRoundings) {
    // The first line's amount is rounded to its currency's decimals with
    // halves to even (2.5 -> 2); every further line is rounded to 6 decimals
    // by the host (2.5 stays, 1.00000049 -> 1.0).
    clsDoctoRelacionados docs;
    docs.AgregarTraslado(Tax("002", "Tasa", "0.160000", 15.625, 2.5, 1.0, "MXN", 1.0, 0));
    docs.AgregarTraslado(Tax("002", "Tasa", "0.160000", 15.625, 2.5, 1.0, "MXN", 1.0, 0));
    docs.AgregarTraslado(Tax("002", "Tasa", "0.160000", 6.2500004, 1.00000049, 1.0, "MXN", 1.0, 0));
    auto agg = docs.ImpuestosTrasladadosP()->Item("IT1");
    ASSERT_NE(agg, nullptr);
    EXPECT_EQ(docs.ImpuestosTrasladadosP()->Count(), 1);
    EXPECT_DOUBLE_EQ(agg->Importe, 2.0 + 2.5 + 1.0);
    EXPECT_DOUBLE_EQ(agg->Base, 15.625 + 15.625 + 6.25);
    EXPECT_EQ(agg->NumDecimalesDR, 0);

    // Half-even on the first line: 3.5 -> 4.
    clsDoctoRelacionados other;
    other.AgregarTraslado(Tax("002", "Tasa", "0.160000", 21.875, 3.5, 1.0, "MXN", 1.0, 0));
    EXPECT_DOUBLE_EQ(other.ImpuestosTrasladadosP()->Item(1)->Importe, 4.0);
}

TEST_F(Pagos20Test, RatesWrittenDifferentlyDoNotMatch) {
    clsDoctoRelacionados docs;
    docs.AgregarTraslado(Tax("002", "Tasa", "0.160000", 100, 16));
    docs.AgregarTraslado(Tax("002", "Tasa", "0.16", 100, 16));
    docs.AgregarTraslado(Tax("002", "tasa", "0.160000", 100, 16));
    auto p = docs.ImpuestosTrasladadosP();
    ASSERT_EQ(p->Count(), 3);
    EXPECT_NE(p->Item("IT2"), nullptr);
    EXPECT_NE(p->Item("IT3"), nullptr);
}

TEST_F(Pagos20Test, ConversionCases) {
    struct Case {
        const char* what;
        double equivalencia;
        const char* moneda;
        double paymentRate;
        double base, importe;        // of the document's line
        double aggBase, aggImporte;  // of the new aggregate
        double totalBase, totalImporte;  // TotalTrasladosBaseIVAP / ImporteIVAP
    };
    const Case cases[] = {
        // Document in USD paid in MXN: divided by the equivalence (0.05 USD per MXN).
        {"USD document, MXN payment", 0.05, "USD", 1.0, 100, 16, 2000, 320, 2000, 320},
        // Document in MXN paid in USD: divided by the payment rate; totals back
        // to MXN by the equivalence.
        {"MXN document, USD payment", 20, "MXN", 20, 2000, 320, 100, 16, 2000, 320},
        // Document in EUR paid in USD: multiplied by the payment rate.
        {"EUR document, USD payment", 1.1, "EUR", 2, 50, 8, 100, 16, 110, 17.6},
        // Both in USD: kept; totals converted by the payment rate.
        {"USD document, USD payment", 1, "USD", 20, 100, 16, 100, 16, 2000, 320},
    };
    for (const auto& c : cases) {
        clsDoctoRelacionados docs;
        docs.AgregarTraslado(Tax("002", "Tasa", "0.160000", c.base, c.importe, c.equivalencia, c.moneda,
                                 c.paymentRate, 2));
        auto agg = docs.ImpuestosTrasladadosP()->Item(1);
        EXPECT_NEAR(agg->Base, c.aggBase, 1e-9) << c.what;
        EXPECT_NEAR(agg->Importe, c.aggImporte, 1e-9) << c.what;
        EXPECT_EQ(agg->EquivalenciaDR, c.equivalencia) << c.what;
        EXPECT_EQ(agg->MonedaDR, c.moneda) << c.what;
        docs.CalcularTotales();
        EXPECT_NEAR(docs.TotalTrasladosBaseIVAP, c.totalBase, 1e-9) << c.what;
        EXPECT_NEAR(docs.TotalTrasladosImporteIVAP, c.totalImporte, 1e-9) << c.what;
    }
}

TEST_F(Pagos20Test, AMatchIsConvertedByTheAggregatesEquivalence) {
    // The first document (MXN paid in USD) makes an aggregate with equivalence
    // 20; a second matching line is converted by that case with its own rates.
    clsDoctoRelacionados docs;
    docs.AgregarRetencion(Tax("001", "Tasa", "0.100000", 2000, 200, 20, "MXN", 20));
    docs.AgregarRetencion(Tax("001", "Tasa", "0.100000", 50, 5, 1.0, "EUR", 2));
    auto agg = docs.ImpuestosRetenidosP()->Item("IR1");
    EXPECT_NEAR(agg->Base, 100 + 2 * 50, 1e-9) << "PaymentRate x Base for a non-MXN line";
    EXPECT_NEAR(agg->Importe, 10 + 2 * 5, 1e-9);

    docs.AgregarRetencion(Tax("001", "Tasa", "0.100000", 400, 40, 1.0, "MXN", 40));
    EXPECT_NEAR(agg->Base, 200 + 400.0 / 40, 1e-9) << "an MXN line is divided by its payment rate";
}

TEST_F(Pagos20Test, ForeignDocumentsPaidInPesosAddTheirOwnConversion) {
    // Both lines divide by their own equivalence (the aggregate's is below 1).
    clsDoctoRelacionados docs;
    docs.AgregarTraslado(Tax("002", "Tasa", "0.160000", 100, 16, 0.05, "USD"));
    docs.AgregarTraslado(Tax("002", "Tasa", "0.160000", 10, 1.6, 0.1, "EUR"));
    auto agg = docs.ImpuestosTrasladadosP()->Item("IT1");
    EXPECT_NEAR(agg->Base, 2000 + 100, 1e-9);
    EXPECT_NEAR(agg->Importe, 320 + 16, 1e-9);
    EXPECT_EQ(agg->MonedaDR, "USD") << "the aggregate keeps the rates of the line that created it";
    EXPECT_EQ(agg->EquivalenciaDR, 0.05);
}

TEST_F(Pagos20Test, RatesAreRoundedToTenDecimalsByTheHost) {
    clsDoctoRelacionados docs;
    // 0.04999999999996 rounds to 0.05 at 10 decimals.
    docs.AgregarRetencion(Tax("002", "Tasa", "0.106667", 100, 10, 0.04999999999996, "USD"));
    EXPECT_DOUBLE_EQ(docs.ImpuestosRetenidosP()->Item(1)->Base, 2000);
}

TEST_F(Pagos20Test, TotalsByTaxFactorAndRate) {
    clsDoctoRelacionados docs;
    docs.AgregarTraslado(Tax("002", "Tasa", "0.160000", 100, 16));
    docs.AgregarTraslado(Tax("002", "Tasa", "0.080000", 50, 4));
    docs.AgregarTraslado(Tax("002", "Tasa", "0.000000", 30, 0));
    docs.AgregarTraslado(Tax("002", "Exento", "", 20, 0));
    docs.AgregarTraslado(Tax("003", "Tasa", "0.265000", 10, 2.65));
    docs.AgregarTraslado(Tax("003", "Cuota", "1.500000", 7, 10.5));
    docs.AgregarTraslado(Tax("003", "Exento", "", 99, 0));
    docs.AgregarTraslado(Tax("001", "Tasa", "0.100000", 99, 9.9));
    docs.AgregarRetencion(Tax("001", "Tasa", "0.100000", 100, 10));
    docs.AgregarRetencion(Tax("002", "Tasa", "0.106667", 100, 10.67));
    docs.AgregarRetencion(Tax("003", "Tasa", "0.080000", 100, 8));
    docs.AgregarRetencion(Tax("002", "Exento", "", 100, 0));

    docs.CalcularTotales();
    const struct {
        const char* name;
        double actual, expected;
    } totals[] = {
        {"TotalTrasladosBaseIVAP", docs.TotalTrasladosBaseIVAP, 100},
        {"TotalTrasladosImporteIVAP", docs.TotalTrasladosImporteIVAP, 16},
        {"TotalTrasladosBaseIVA8P", docs.TotalTrasladosBaseIVA8P, 50},
        {"TotalTrasladosImporteIVA8P", docs.TotalTrasladosImporteIVA8P, 4},
        {"TotalTrasladosBaseIVA0P", docs.TotalTrasladosBaseIVA0P, 30},
        {"TotalTrasladosImporteIVA0P", docs.TotalTrasladosImporteIVA0P, 0},
        {"TotalTrasladosBasePExento", docs.TotalTrasladosBasePExento, 20},
        {"TotalTrasladosBaseIEPSP", docs.TotalTrasladosBaseIEPSP, 10},
        {"TotalTrasladosImporteIEPSP", docs.TotalTrasladosImporteIEPSP, 2.65},
        {"TotalTrasladosBaseCuotaIEPSP", docs.TotalTrasladosBaseCuotaIEPSP, 7},
        {"TotalTrasladosImporteCuotaIEPSP", docs.TotalTrasladosImporteCuotaIEPSP, 10.5},
        {"TotalRetencionesBaseISRP", docs.TotalRetencionesBaseISRP, 100},
        {"TotalRetencionesImporteISRP", docs.TotalRetencionesImporteISRP, 10},
        {"TotalRetencionesBaseIVAP", docs.TotalRetencionesBaseIVAP, 100},
        {"TotalRetencionesImporteIVAP", docs.TotalRetencionesImporteIVAP, 10.67},
        {"TotalRetencionesBaseIEPSP", docs.TotalRetencionesBaseIEPSP, 100},
        {"TotalRetencionesImporteIEPSP", docs.TotalRetencionesImporteIEPSP, 8},
    };
    for (const auto& t : totals) EXPECT_NEAR(t.actual, t.expected, 1e-9) << t.name;

    // A second call starts afresh and gives the same totals.
    docs.CalcularTotales();
    EXPECT_NEAR(docs.TotalTrasladosBaseIVAP, 100, 1e-9);
    EXPECT_NEAR(docs.TotalRetencionesImporteISRP, 10, 1e-9);

    clsDoctoRelacionados empty;
    empty.TotalTrasladosBaseIVAP = 5;
    empty.CalcularTotales();
    EXPECT_EQ(empty.TotalTrasladosBaseIVAP, 0);
}

TEST_F(Pagos20Test, Failures) {
    // An equivalence of 0 divides by zero; the new aggregate stays with 0.
    clsDoctoRelacionados docs;
    EXPECT_EQ(ErrOf([&] { docs.AgregarTraslado(Tax("002", "Tasa", "0.160000", 100, 16, 0.0, "USD")); }),
              vberr::DivisionByZero);
    ASSERT_EQ(docs.ImpuestosTrasladadosP()->Count(), 1);
    EXPECT_EQ(docs.ImpuestosTrasladadosP()->Item(1)->Base, 0);

    // An IVA transfer whose rate is not a number fails the totals.
    clsDoctoRelacionados bad;
    bad.AgregarTraslado(Tax("002", "Tasa", "dieciseis", 100, 16));
    EXPECT_EQ(ErrOf([&] { bad.CalcularTotales(); }), vberr::TypeMismatch);
}

TEST_F(Pagos20Test, ExchangeRateTestAndPayments) {
    clsPagos20 pagos;
    auto pago = pagos.Add("P1");
    auto docs = pago->DoctoRelacionados();
    EXPECT_FALSE(docs->AlgunTipoCambioDRExiste());
    docs->Add("A")->TipoCambioDR = 0;
    EXPECT_FALSE(docs->AlgunTipoCambioDRExiste());
    docs->Add("B")->TipoCambioDR = 18.5;
    EXPECT_TRUE(docs->AlgunTipoCambioDRExiste());
    EXPECT_EQ(pago->DoctoRelacionados(), docs);
    EXPECT_EQ(ErrOf([&] { pagos.Item(2); }), vberr::SubscriptOutOfRange);
}

} // namespace
} // namespace fiscora
