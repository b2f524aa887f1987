// The host tax entry under the 3.2 layouts' names: one stored value per name
// group, and the entry's CFDI values while none was stored.
#include "platform/engine/DocTaxes.h"

#include <gtest/gtest.h>

namespace fiscora::test {
namespace {

TEST(TaxEntry32, NamesOfTheLayoutsAreOneValueEach) {
    struct Case {
        const char* impuesto;
        const char* taxName;
        const char* nombre;
    };
    for (const Case& c : {Case{"002", "IVA 16%", "IVA"}, Case{"003", "IEPS 8%", "IEPS"}, Case{"001", "Retención ISR", "ISR"},
                          Case{"", "ISH 3%", "ISH 3%"}}) {
        SCOPED_TRACE(c.impuesto);
        MemoryDocTax t;
        t.SetImpuesto(c.impuesto);
        t.SetTaxName(c.taxName);
        t.SetTasaOCuota(0.16);
        t.SetImporte(32.5);
        t.SetBase(203.125);
        for (const char* name : {"Nombre", "ImpuestoTrasladadoNombre", "ImpuestoRetenidoNombre"})
            EXPECT_EQ(Str(t.Value(name)), c.nombre) << name;
        for (const char* name : {"Tasa", "ImpuestoTrasladadoTasa"}) EXPECT_DOUBLE_EQ(CDbl(t.Value(name)), 16) << name;
        for (const char* name : {"Monto", "ImpuestoTrasladadoMonto", "ImpuestoRetenidoMonto"})
            EXPECT_DOUBLE_EQ(CDbl(t.Value(name)), 32.5) << name;
        EXPECT_DOUBLE_EQ(CDbl(t.Value("TaxBase")), 203.125);
    }

    // Stored under one name, read under every name of its group.
    MemoryDocTax t;
    t.SetImporte(1);
    t.SetValue("ImpuestoRetenidoNombre", Variant(std::string("ISR")));
    t.SetValue("ImpuestoTrasladadoMonto", Variant(std::string("16.000000")));
    t.SetValue("tasa", Variant(std::string("16.000000")));
    EXPECT_EQ(Str(t.Value("ImpuestoTrasladadoNombre")), "ISR");
    EXPECT_EQ(Str(t.Value("ImpuestoRetenidoMonto")), "16.000000");
    EXPECT_EQ(Str(t.Value("ImpuestoTrasladadoTasa")), "16.000000");
    t.SetValue("TaxBase", Variant(5.0));
    EXPECT_DOUBLE_EQ(t.Base(), 5.0);
}

} // namespace
} // namespace fiscora::test
