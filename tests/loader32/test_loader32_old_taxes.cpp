// The older loaders' line taxes and totals, one table per stage: each row a
// small fixture (a tax type of given items, its lines, a customer who breaks
// IEPS out or not) loaded by LoadDocumentsOld or LoadDocumentsOld2, with the
// document's and the first line's tax entries and the totals it must give.
#include "tests/loader32/OldLoaderFixture.h"

#include <cmath>
#include <functional>
#include <limits>

namespace fiscora::test {
namespace {

// Runs the two older loading paths over tables of cases and compares the resulting taxes and
// totals with worked figures. Run takes a row, stores its tax type, stores a document of that type
// with the row's lines, and loads it by the id it got back. ExpectEntries then compares the tax
// collections of the document and of its first line, and the row's own callback checks the rest.
// The rows of one call share one fixture, so recorded messages are cleared after each row. The
// constant is a NaN, which equals nothing, itself included, so it is recognised with std::isnan.
constexpr double kAny = std::numeric_limits<double>::quiet_NaN();

// An entry as the layout reads it ("TaxBase" and "Tasa" unchecked when kAny).
struct Entry {
    // The collection key is normally the name joined to the rate, as in "IVA16"; a fixed amount of
    // 3 gives "IEPS3", and the withheld "ISR" has no number.
    const char* key;
    const char* nombre;
    // For a document entry fed by several lines this is the base of the last one, not their sum:
    // lines of 100 and 50 leave 50.
    double base;
    double tasa;
    // Compared as text because the format is part of the result: document entries read "32.00",
    // line entries "32" or "21.6".
    const char* monto;
};

// The rows fill this by position, so a field added or moved in the middle shifts the values of the
// rows that follow that order.
struct TaxCase {
    const char* label;
    bool second = false;
    bool breakOut = false;
    // The name is an input, not a mere label: with a zero rate, "IVA EXENTO" and "Tasa cero" give
    // different keys in the first loader.
    const char* typeName = "Tipo de prueba";
    std::vector<OldTaxItem> items;
    std::vector<OldLineSpec> lines;
    // A fraction, unlike the tax rates, which are percentages: 0.05 takes 5 % off, while 16 means
    // 16 %.
    double global = 0;
    std::vector<Entry> transferred, withheld;            // the document's, all of them in order
    // Left empty for a document without lines, where Run does not look at them.
    std::vector<Entry> lineTransferred, lineWithheld;    // the first line's
    // May be empty (nullptr in the rows); Run tests it before calling.
    std::function<void(clsDocument&, clsDocumentItem&)> more;
    // Only the rows for the second loader set these, since its totals start from the stored
    // amounts; for the others they stay 0.
    double storedSubTotal = 0, storedTotal = 0;
};

class OldTaxesTest : public OldLoaderTest {
protected:
    // Compares by position, so the order in which the loader files its entries is checked as well
    // as their content.
    void ExpectEntries(DocTaxes& taxes, const std::vector<Entry>& expected, const char* what) {
        SCOPED_TRACE(what);
        // Fatal, so that a short collection is not read past its end below; it leaves only this
        // helper, and Run goes on.
        ASSERT_EQ(taxes.Count(), static_cast<int32_t>(expected.size()));
        int32_t pos = 0;
        for (const auto& e : expected) {
            // The collection counts from 1, hence the increment before the read.
            auto entry = taxes.Item(Variant(++pos));
            EXPECT_EQ(entry->Key(), e.key);
            EXPECT_EQ(Text(entry, "Nombre"), e.nombre);
            // The property is not even read when the row leaves it open, so a line entry need not
            // have a base at all.
            if (!std::isnan(e.base)) {
                EXPECT_NEAR(Number(entry, "TaxBase"), e.base, 1e-9);
            }
            if (!std::isnan(e.tasa)) {
                EXPECT_NEAR(Number(entry, "Tasa"), e.tasa, 1e-9);
            }
            EXPECT_EQ(Text(entry, "Monto"), e.monto);
        }
    }

    // A failed ASSERT in here returns from the whole run and leaves the later rows untested, while
    // a failed EXPECT lets them go on.
    void Run(const std::vector<TaxCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            // The type has to be stored first, because the document refers to it by the id
            // returned here.
            const int32_t type = TaxType(c.typeName, c.items);
            const int32_t id = Document(type, c.lines, c.breakOut, c.global, c.storedSubTotal, c.storedTotal);
            auto d = LoadOld(id, c.second);
            ASSERT_TRUE(d);
            // The streamed text is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(Boxes().empty()) << Boxes().front();
            ASSERT_FALSE(d->LoadFailed) << d->RespuestaError;
            ExpectEntries(*d->ImpuestosTrasladados(), c.transferred, "document transferred");
            ExpectEntries(*d->ImpuestosRetenidos(), c.withheld, "document withheld");
            // The count is a field of its own beside the collection, so the two could drift apart;
            // it is 16 bits wide, hence the cast.
            EXPECT_EQ(d->CountImpuestosTrasladados, static_cast<int16_t>(c.transferred.size()));
            if (c.lines.empty()) {
                EXPECT_EQ(d->DocumentItems()->Count(), 0);
            } else {
                auto line = d->DocumentItems()->Item(Variant(int32_t{1}));
                ASSERT_TRUE(line);
                ExpectEntries(*line->ImpuestosTrasladados, c.lineTransferred, "line transferred");
                ExpectEntries(*line->ImpuestosRetenidos, c.lineWithheld, "line withheld");
                if (c.more) c.more(*d, *line);
            }
            // Without lines there is no first item to pass, so the callback gets a fresh one that
            // lives until the call ends and that it should ignore.
            if (c.lines.empty() && c.more) c.more(*d, *std::make_shared<clsDocumentItem>());
            // Otherwise a message of this row would fail the check for an empty list in the next
            // one.
            ui->ClearCalls();
        }
    }
};

// The members not given keep their defaults, so this IEPS has no ShowTaxID and the first loader
// keeps it inside the price even for a customer who breaks it out.
const OldTaxItem kIeps8{"IEPS", 8};
const OldTaxItem kIva16{"IVA", 16};

// The rows vary one thing at a time around 2 x 100 with IEPS 8 and IVA 16, then turn to exempt
// types, fixed amounts, withholdings and quotas. Much rests on whether an amount goes inside the
// unit price or gets an entry of its own, because it must be counted in one place only.
TEST_F(OldTaxesTest, TheIepsAndTaxStages) {
    Run({
        {"IEPS 8 inside the price, IVA 16 on the rest",
         false, false, "IEPS 8% e IVA 16%", {kIeps8, kIva16}, {{2, 100}}, 0,
         {{"IVA16", "IVA", 200, 16, "32.00"}}, {},
         {{"IVA16", "IVA", kAny, 16, "32"}}, {},
         [](clsDocument& d, clsDocumentItem& l) {
             // Per unit, not per line: 8 % of 100 is 8, which makes the unit value 108 and the
             // list amount 2 x 108 = 216.
             EXPECT_DOUBLE_EQ(l.ConceptoImporteIEPS, 8);
             EXPECT_DOUBLE_EQ(l.ConceptoValorUnitario, 108);
             EXPECT_EQ(l.ConceptoExImporteLista, "216.00");
             EXPECT_EQ(l.ConceptoExPrecioLista, "108.00");
             EXPECT_EQ(d.TotalesSubTotalBruto, "216.00");
             // The 16 of IEPS is missing here because it already sits in the 216; the total is 216
             // + 32 = 248.
             EXPECT_EQ(d.TotalImpuestosTrasladados, "32.00");
             EXPECT_EQ(d.TotalesTotal, "248.00");
         }},
        {"IVA over the IEPS",
         false, false, "IEPS 8% e IVA 16%", {{"IEPS", 8, 0, false, true}, kIva16}, {{2, 100}}, 0,
         {{"IVA16", "IVA", 216, 16, "34.56"}}, {},
         {{"IVA16", "IVA", kAny, 16, "34.56"}}, {}, nullptr},
        {"line discount 0.10 and global 0.05: the IEPS part is taken off undiscounted",
         false, false, "IEPS 8% e IVA 16%", {kIeps8, kIva16}, {{2, 100, 0.10}}, 0.05,
         {{"IVA16", "IVA", 0.9 * 216 * 0.95 - 16, 16, "26.99"}}, {},
         {{"IVA16", "IVA", kAny, 16, "26.99"}}, {},
         [](clsDocument& d, clsDocumentItem& l) {
             // The discounts compound instead of adding up: 1 - 0.9 x 0.95 = 0.145, so 14.5 and
             // not 15.
             EXPECT_NEAR(l.ConceptoExDescuentoTasa, 14.5, 1e-9);
             // Taken from the amount with the IEPS inside: 216 x 0.145 = 31.32. The IVA base is
             // the remaining 184.68 less the full 16 of IEPS, 168.68, whose 16 % rounds to 26.99.
             EXPECT_NEAR(l.ConceptoExDescuentoMonto, 31.32, 1e-9);
             EXPECT_DOUBLE_EQ(l.ConceptoValorUnitario, 108);
             EXPECT_EQ(d.TotalesDescuentoMonto, "31.32");
         }},
        {"a customer who breaks IEPS out, an IEPS with ShowTaxID",
         false, true, "IEPS 8% e IVA 16%", {{"IEPS", 8, 0, false, false, 0, 1}, kIva16}, {{2, 100}}, 0,
         {{"IEPS8", "IEPS", 200, 8, "16.00"}, {"IVA16", "IVA", 200, 16, "32.00"}}, {},
         {{"IEPS8", "IEPS", kAny, 8, "16"}, {"IVA16", "IVA", kAny, 16, "32"}}, {},
         [](clsDocument& d, clsDocumentItem& l) {
             // The IEPS now has its own entry, so it must not raise the unit value too.
             EXPECT_DOUBLE_EQ(l.ConceptoValorUnitario, 100);
             EXPECT_EQ(l.ConceptoExImporteLista, "200.00");
             // 200 + 16 + 32, the same total as with the IEPS inside the price: breaking it out
             // moves the amount without changing what is paid.
             EXPECT_EQ(d.TotalesTotal, "248.00");
         }},
        {"the same customer, an IEPS without ShowTaxID stays inside the price",
         false, true, "IEPS 8% e IVA 16%", {kIeps8, kIva16}, {{2, 100}}, 0,
         {{"IVA16", "IVA", 200, 16, "32.00"}}, {},
         {{"IVA16", "IVA", kAny, 16, "32"}}, {},
         [](clsDocument&, clsDocumentItem& l) { EXPECT_DOUBLE_EQ(l.ConceptoValorUnitario, 108); }},
        {"two lines of one rate: one document entry, the base of the second",
         false, false, "IVA 16%", {kIva16}, {{1, 100}, {1, 50}}, 0,
         {{"IVA16", "IVA", 50, 16, "24.00"}}, {},
         {{"IVA16", "IVA", kAny, 16, "16"}}, {}, nullptr},
        {"an exempt tax type (any case) gives IVAExento",
         false, false, "IVA EXENTO", {{"IVA", 0}}, {{1, 100}}, 0,
         {{"IVAExento", "IVA", 100, 0, "0.00"}}, {},
         {{"IVAExento", "IVA", kAny, 0, "0"}}, {}, nullptr},
        {"a zero-rate tax type gives IVA0",
         false, false, "Tasa cero", {{"IVA", 0}}, {{1, 100}}, 0,
         {{"IVA0", "IVA", 100, 0, "0.00"}}, {},
         {{"IVA0", "IVA", kAny, 0, "0"}}, {}, nullptr},
        {"a fixed amount per unit through the coefficient",
         false, true, "IEPS cuota fija", {{"IEPS", 0, 3, false, false, 0, 1}}, {{4, 25, 0, 0, false, false, 2}}, 0,
         {{"IEPS3", "IEPS", 100, 3, "24.00"}}, {},
         {{"IEPS3", "IEPS", kAny, 0, "24"}}, {}, nullptr},
        {"a 10 % withholding on 1000, twice",
         false, false, "IVA 16% y retención", {kIva16, {"ISR", 10, 0, true}}, {{1, 1000}, {1, 1000}}, 0,
         {{"IVA16", "IVA", 1000, 16, "320.00"}}, {{"ISR", "ISR", 1000, kAny, "200.00"}},
         {{"IVA16", "IVA", kAny, 16, "160"}}, {{"ISR", "ISR", kAny, kAny, "100"}},
         [](clsDocument& d, clsDocumentItem&) {
             EXPECT_EQ(d.TotalImpuestosRetenidos, "200.00");
             // Withheld tax is subtracted: 2000 + 320 - 200 = 2120.
             EXPECT_EQ(d.TotalesTotal, "2120.00");
         }},
        {"tax type 0: no entries, the quota still inside the price",
         false, false, "IVA 16%", {kIva16}, {{1, 100, 0, 1.5, false, true}}, 0, {}, {}, {}, {},
         [](clsDocument& d, clsDocumentItem& l) {
             // With no tax to decide otherwise the quota of 1.5 joins the price, 100 + 1.5, and
             // reaches the total without any entry.
             EXPECT_DOUBLE_EQ(l.ConceptoValorUnitario, 101.5);
             EXPECT_EQ(d.TotalesTotal, "101.50");
         }},
        {"a regional IEPS is no line tax but raises the IVA base",
         false, false, "IEPS local e IVA 16%", {{"IEPS", 8, 0, false, true, 1}, kIva16}, {{2, 100}}, 0,
         {{"IVA16", "IVA", 216, 16, "34.56"}}, {},
         {{"IVA16", "IVA", kAny, 16, "34.56"}}, {},
         [](clsDocument&, clsDocumentItem& l) { EXPECT_DOUBLE_EQ(l.ConceptoValorUnitario, 100); }},
        {"\"Iva\" is not IVA and \"ieps\" is taxed apart",
         false, false, "ieps e Iva", {{"ieps", 8, 0, false, true}, {"Iva", 16}}, {{2, 100}}, 0,
         {{"ieps8", "ieps", 200, 8, "16.00"}, {"Iva16", "Iva", 200, 16, "32.00"}}, {},
         {{"ieps8", "ieps", kAny, 8, "16"}, {"Iva16", "Iva", kAny, 16, "32"}}, {},
         [](clsDocument&, clsDocumentItem& l) { EXPECT_DOUBLE_EQ(l.ConceptoValorUnitario, 100); }},
        {"IVA over a quota the price carries",
         false, false, "IVA 16%", {kIva16}, {{10, 12, 0, 1.5, true}}, 0,
         {{"IVA16", "IVA", 135, 16, "21.60"}}, {},
         {{"IVA16", "IVA", kAny, 16, "21.6"}}, {},
         [](clsDocument&, clsDocumentItem& l) { EXPECT_DOUBLE_EQ(l.ConceptoValorUnitario, 13.5); }},
        // The first quota line of a document without discounts has a base (its
        // own amount) and is counted once: shown apart, not inside the price.
        {"a quota of 1.5 x 10 shown apart",
         false, true, "IVA 16% e IEPS 8%", {kIva16, {"IEPS", 8, 0, false, false, 0, 1}}, {{10, 12, 0, 1.5}}, 0,
         {{"IVA16", "IVA", 120, 16, "19.20"}, {"IEPS8", "IEPS", 120, 8, "9.60"}, {"CuotaIEPS", "IEPS", kAny, 12.5, "15"}},
         {}, {{"IVA16", "IVA", kAny, 16, "19.2"}, {"IEPS8", "IEPS", kAny, 8, "9.6"}}, {},
         [](clsDocument& d, clsDocumentItem& l) {
             // The quota stays out of the price here, so the line amount and the base of both
             // taxes are 10 x 12 = 120.
             EXPECT_DOUBLE_EQ(l.ConceptoValorUnitario, 12);
             EXPECT_DOUBLE_EQ(l.ConceptoImporteIEPS, 0);
             EXPECT_EQ(d.TotalImpuestosTrasladados, "43.80");
             EXPECT_EQ(d.TotalesTotal, "163.80");
         }},
        {"a second quota line makes it 30",
         false, true, "IVA 16% e IEPS 8%", {kIva16, {"IEPS", 8, 0, false, false, 0, 1}}, {{10, 12, 0, 1.5}, {10, 12, 0, 1.5}},
         0,
         {{"IVA16", "IVA", 120, 16, "38.40"}, {"IEPS8", "IEPS", 120, 8, "19.20"}, {"CuotaIEPS", "IEPS", kAny, 12.5, "30"}},
         {}, {{"IVA16", "IVA", kAny, 16, "19.2"}, {"IEPS8", "IEPS", kAny, 8, "9.6"}}, {}, nullptr},
        // Two catalogue taxes of one key on one line add into one line entry.
        {"a key twice on one line",
         false, false, "IVA 16% dos veces", {kIva16, kIva16}, {{2, 100}}, 0,
         {{"IVA16", "IVA", 200, 16, "64.00"}}, {},
         {{"IVA16", "IVA", kAny, 16, "64"}}, {}, nullptr},
        // A stored coefficient of 0 without a conversion is 1: the quota stays.
        {"a stored coefficient of 0 keeps its quota",
         false, false, "IVA 16%", {kIva16}, {{1, 100, 0, 1.5, false, false, 0}}, 0,
         {{"IVA16", "IVA", 100, 16, "16.00"}}, {},
         {{"IVA16", "IVA", kAny, 16, "16"}}, {},
         [](clsDocument&, clsDocumentItem& l) {
             // If the 0 were used as a factor the quota would vanish from the price; as 1 it
             // leaves 1.5 x 1 per unit.
             EXPECT_DOUBLE_EQ(l.CoefUnit, 1);
             EXPECT_DOUBLE_EQ(l.ConceptoImporteIEPS, 1.5);
         }},
    });
}

// What differs from the first loader: totals start from the stored amounts, unit values are net of
// discounts, fixed amounts are ignored, and a customer's break-out needs no ShowTaxID. The quota's
// rate is measured against the stored subtotal, 15 / 240 x 100 = 6.25, and is 0 when that leaves
// nothing to divide by.
TEST_F(OldTaxesTest, TheSecondLoadersVariants) {
    Run({
        {"IEPS inside the price", true, false, "IEPS 8% e IVA 16%", {kIeps8, kIva16}, {{2, 100}}, 0,
         {{"IVA16", "IVA", 200, 16, "32.00"}}, {},
         {{"IVA16", "IVA", kAny, 16, "32"}}, {},
         [](clsDocument& d, clsDocumentItem& l) {
             EXPECT_DOUBLE_EQ(l.ConceptoImporteIEPS, 8);
             EXPECT_EQ(l.ConceptoExImporteLista, "216.00");
             // The stored 200 plus the IEPS inside the price, 2 x 8.
             EXPECT_EQ(d.TotalesSubTotalBruto, "216.00");
             // This is the stored total as it stands; adding up the shown amounts, 216 + 32, would
             // give 248.
             EXPECT_EQ(d.TotalesTotal, "232.00");
             EXPECT_EQ(d.CFDFileXML, "");
         },
         200, 232},
        {"the customer breaks IEPS out: the row's total, the IEPS taxed", true, true, "IEPS 8% e IVA 16%",
         {kIeps8, kIva16}, {{2, 100}}, 0,
         {{"IEPS8", "IEPS", 200, 8, "16.00"}, {"IVA16", "IVA", 200, 16, "32.00"}}, {},
         {{"IEPS8", "IEPS", kAny, 8, "16"}, {"IVA16", "IVA", kAny, 16, "32"}}, {},
         [](clsDocument& d, clsDocumentItem& l) {
             // Broken out, the IEPS is no longer part of the price, so nothing is added to the
             // stored subtotal of 200.
             EXPECT_DOUBLE_EQ(l.ConceptoImporteIEPS, 0);
             EXPECT_EQ(l.ConceptoExImporteLista, "200.00");
             EXPECT_EQ(d.TotalesSubTotalBruto, "200.00");
         },
         200, 248},
        {"net unit values", true, false, "IVA 16%", {kIva16}, {{2, 100, 0.10}}, 0.05,
         {{"IVA16", "IVA", 171, 16, "27.36"}}, {},
         {{"IVA16", "IVA", kAny, 16, "27.36"}}, {},
         [](clsDocument&, clsDocumentItem& l) {
             // Both discounts are already in the unit value, 100 x 0.9 x 0.95 = 85.5, and so in
             // the amount, 2 x 85.5 = 171.
             EXPECT_NEAR(l.ConceptoValorUnitario, 85.5, 1e-9);
             EXPECT_NEAR(l.ConceptoImporte, 171, 1e-9);
             // The list amount keeps the price before discounts, 2 x 100.
             EXPECT_EQ(l.ConceptoExImporteLista, "200.00");
         },
         200, 198.36},
        {"\"IVA Exento\" gives no entry", true, false, "IVA Exento", {{"IVA", 0}}, {{1, 100}}, 0, {}, {}, {}, {},
         nullptr, 100, 100},
        {"\"IVA exento\" is an ordinary tax", true, false, "IVA exento", {{"IVA", 0}}, {{1, 100}}, 0,
         {{"IVA0", "IVA", 100, 0, "0.00"}}, {},
         {{"IVA0", "IVA", kAny, 0, "0"}}, {}, nullptr, 100, 100},
        {"no fixed amounts", true, false, "IEPS cuota fija", {{"IEPS", 0, 3}, kIva16}, {{4, 25}}, 0,
         {{"IVA16", "IVA", 100, 16, "16.00"}}, {},
         {{"IVA16", "IVA", kAny, 16, "16"}}, {},
         [](clsDocument&, clsDocumentItem& l) { EXPECT_DOUBLE_EQ(l.ConceptoImporteIEPS, 0); }, 100, 116},
        {"a quota over the stored subtotal", true, true, "IEPS 8% e IVA 16%", {kIeps8, kIva16}, {{10, 12, 0, 1.5}}, 0,
         {{"IEPS8", "IEPS", 120, 8, "9.60"}, {"IVA16", "IVA", 120, 16, "19.20"},
          {"CuotaIEPS", "IEPS", kAny, 6.25, "15"}},
         {}, {{"IEPS8", "IEPS", kAny, 8, "9.6"}, {"IVA16", "IVA", kAny, 16, "19.2"}}, {}, nullptr, 240, 300},
        {"a stored subtotal equal to the discounts leaves the quota's rate at 0", true, true, "IVA 16%", {kIva16},
         {{10, 12, 0, 1.5}}, 0,
         {{"IVA16", "IVA", 120, 16, "19.20"}, {"CuotaIEPS", "IEPS", kAny, 0, "15"}},
         {}, {{"IVA16", "IVA", kAny, 16, "19.2"}}, {}, nullptr, 0, 0},
    });
}

// The first loader adds up the lines and formats the results; the second starts from the stored
// figures, which is why it shows amounts even for a document without lines.
TEST_F(OldTaxesTest, TheTotals) {
    Run({
        {"200, discounts 29, taxes 27.36", false, false, "IVA 16%", {kIva16}, {{2, 100, 0.10}}, 0.05,
         {{"IVA16", "IVA", 171, 16, "27.36"}}, {}, {{"IVA16", "IVA", kAny, 16, "27.36"}}, {},
         [](clsDocument& d, clsDocumentItem&) {
             EXPECT_EQ(d.TotalesSubTotalBruto, "200.00");
             // The net subtotal is 200 x 0.9 x 0.95 = 171, which leaves 29 of discount; with 27.36
             // of tax the total is 198.36.
             EXPECT_EQ(d.TotalesSubTotal, "171.00");
             EXPECT_EQ(d.TotalesDescuentoMonto, "29.00");
             EXPECT_EQ(d.TotalImpuestosRetenidos, "0.00");
             EXPECT_EQ(d.TotalImpuestosTrasladados, "27.36");
             EXPECT_EQ(d.TotalesTotal, "198.36");
         }},
        {"100.004 less 0.006", false, false, "IVA 16%", {}, {{1, 100.004, 0.006 / 100.004, 0, false, true}}, 0, {}, {},
         {}, {},
         [](clsDocument& d, clsDocumentItem&) {
             EXPECT_EQ(d.TotalesSubTotalBruto, "100.00");
             EXPECT_EQ(d.TotalesSubTotal, "100.00");
             EXPECT_EQ(d.TotalesDescuentoMonto, "0.01");
             // Worked from the rounded figures, 100.00 - 0.01. The exact difference, 99.998, would
             // round to 100.00, so this pins the total to the amounts printed beside it.
             EXPECT_EQ(d.TotalesTotal, "99.99");
         }},
        {"no lines", false, false, "IVA 16%", {kIva16}, {}, 0, {}, {}, {}, {},
         [](clsDocument& d, clsDocumentItem&) {
             // Totals without lines must still be formatted zeros, not empty strings.
             for (const auto* total : {&d.TotalesSubTotalBruto, &d.TotalesSubTotal, &d.TotalesDescuentoMonto,
                                       &d.TotalImpuestosRetenidos, &d.TotalImpuestosTrasladados, &d.TotalesTotal})
                 EXPECT_EQ(*total, "0.00");
         }},
        {"no lines, stored amounts", true, false, "IVA 16%", {kIva16}, {}, 0, {}, {}, {}, {},
         [](clsDocument& d, clsDocumentItem&) {
             EXPECT_EQ(d.TotalesSubTotalBruto, "500.00");
             EXPECT_EQ(d.TotalesTotal, "580.00");
         },
         500, 580},
        {"stored 1000 and 80 of IEPS inside the prices", true, false, "IEPS 8% e IVA 16%", {kIeps8, kIva16},
         {{10, 100}}, 0, {{"IVA16", "IVA", 1000, 16, "160.00"}}, {}, {{"IVA16", "IVA", kAny, 16, "160"}}, {},
         [](clsDocument& d, clsDocumentItem&) { EXPECT_EQ(d.TotalesSubTotalBruto, "1080.00"); }, 1000, 1240},
        {"stored 1000, the IEPS broken out", true, true, "IEPS 8% e IVA 16%", {kIeps8, kIva16}, {{10, 100}}, 0,
         {{"IEPS8", "IEPS", 1000, 8, "80.00"}, {"IVA16", "IVA", 1000, 16, "160.00"}}, {},
         {{"IEPS8", "IEPS", kAny, 8, "80"}, {"IVA16", "IVA", kAny, 16, "160"}}, {},
         [](clsDocument& d, clsDocumentItem&) { EXPECT_EQ(d.TotalesSubTotalBruto, "1000.00"); }, 1000, 1240},
    });
}

// A line matched by no catalogue tax decides its quota alone: an earlier
// line's break-out does not carry over to it.
TEST_F(OldTaxesTest, NoBreakOutCarriesOverToALineWithoutTaxes) {
    // The IEPS with ShowTaxID makes the first line show its quota apart, which is the state that
    // must not leak into the second line.
    const int32_t type = TaxType("IVA 16% e IEPS 8%", {kIva16, {"IEPS", 8, 0, false, false, 0, 1}});
    // The last flag of the second line gives it tax type 0, so no catalogue tax matches it.
    const int32_t id = Document(type, {{10, 12, 0, 1.5}, {10, 12, 0, 1.5, false, true}}, true);
    auto d = LoadOld(id);
    ASSERT_TRUE(d);
    ASSERT_FALSE(d->LoadFailed) << d->RespuestaError;
    // Only the first line's 1.5 x 10; a carried-over break-out would make it 30.
    EXPECT_EQ(Text(d->ImpuestosTrasladados()->Item(Variant(std::string("CuotaIEPS"))), "Monto"), "15");
    // The second line's quota went into its price, 12 + 1.5; had it been shown apart the value
    // would be 12.
    EXPECT_DOUBLE_EQ(d->DocumentItems()->Item(Variant(int32_t{2}))->ConceptoValorUnitario, 13.5);
    EXPECT_TRUE(Amounts32AreConsistent(d->XML));
}

} // namespace
} // namespace fiscora::test
