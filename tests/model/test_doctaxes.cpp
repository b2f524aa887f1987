// The in-memory host tax collection that lines create when their tax fields
// are read unset, and that the reference host's calculation fills.
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/ComError.h"
#include "tests/support/ErrOf.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscora {
namespace {

using fiscora::test::ErrOf;

// With ID1 and ID3 held, the new key is ID4: the free ID2 is passed over. An unknown key gives a
// null pointer but a position past the end raises, so the two forms of Item need different
// handling by callers.
TEST(DocTaxes, KeysPositionsAndRemoval) {
    auto taxes = NewDocTaxes();
    std::string k1 = "IDNew", k2 = "IDNew";
    auto a = taxes->Add(k1);
    taxes->Add("ID3");
    auto b = taxes->Add(k2);
    EXPECT_EQ(k1, "ID1");
    EXPECT_EQ(k2, "ID4") << "ID3 is taken";
    EXPECT_EQ(taxes->Count(), 3);
    EXPECT_EQ(taxes->Item("id1"), a);
    EXPECT_EQ(taxes->Item(3), b);
    EXPECT_EQ(taxes->Item("missing"), nullptr);
    EXPECT_EQ(ErrOf([&] { taxes->Item(4); }), vberr::SubscriptOutOfRange);
    EXPECT_EQ(ErrOf([&] { taxes->Add("ID3"); }), vberr::KeyAlreadyAssociated);

    // Removing from the last position to the first, as the loaders drop the
    // local taxes, leaves the others in order.
    a->SetRegionalTaxID(2);
    // A removal shifts only the positions after i, which have been visited already; counting
    // upwards would skip the tax that follows a removed one. Here only position 1, the tax given
    // region 2, goes.
    for (int32_t i = taxes->Count(); i >= 1; --i) {
        auto t = taxes->Item(i);
        if (t->RegionalTaxID() > 0) taxes->Remove(t->Key());
    }
    ASSERT_EQ(taxes->Count(), 2);
    EXPECT_EQ(taxes->Item(1)->Key(), "ID3");
    EXPECT_EQ(ErrOf([&] { taxes->Remove("ID1"); }), vberr::InvalidProcedureCall);
}

// The full totals include the local tax, 16 + 3 = 19, while LocalTotal counts ISH alone.
TEST(DocTaxes, TotalsAndEnumeration) {
    auto taxes = NewDocTaxes();
    auto iva = taxes->Add("IVA");
    iva->SetImpuesto("002");
    iva->SetTipoFactor("Tasa");
    iva->SetTasaOCuota(0.16);
    iva->SetBase(100);
    iva->SetImporte(16);
    auto local = taxes->Add("ISH");
    local->SetLocalTax(1);
    local->SetImporte(3);
    local->SetLocalAmount(3);
    EXPECT_DOUBLE_EQ(taxes->TotalAmount(), 19);
    EXPECT_DOUBLE_EQ(taxes->Total(), 19);
    EXPECT_DOUBLE_EQ(taxes->LocalTotal(), 3);
    std::vector<std::string> keys;
    for (const auto& t : *taxes) keys.push_back(t->Key());
    EXPECT_EQ(keys, (std::vector<std::string>{"IVA", "ISH"}));
}

// Names match without regard to case, and the two Trasladado values keep their text, "16.00"
// included. RegionalTaxID comes back as a 16-bit integer, an unknown name reads as Empty without
// raising, and Base refuses text that is not a number.
TEST(DocTaxes, PropertiesByName) {
    MemoryDocTax t;
    t.SetValue("ImpuestoTrasladadoTasa", "16.00");
    t.SetValue("ImpuestoTrasladadoMonto", "1.60");
    t.SetValue("taxname", "IVA");
    t.SetValue("RegionalTaxID", 3);
    EXPECT_EQ(t.Value("IMPUESTOTRASLADADOTASA"), Variant("16.00"));
    EXPECT_EQ(t.Value("ImpuestoTrasladadoMonto"), Variant("1.60"));
    EXPECT_EQ(t.TaxName(), "IVA");
    EXPECT_EQ(t.RegionalTaxID(), 3);
    EXPECT_EQ(t.Value("RegionalTaxID"), Variant(int16_t{3}));
    EXPECT_TRUE(t.Value("Nothing here").IsEmpty());
    EXPECT_EQ(ErrOf([&] { t.SetValue("Base", "abc"); }), vberr::TypeMismatch);
}

} // namespace
} // namespace fiscora
