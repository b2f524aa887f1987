// The earlier 3.3 sales loader's pricing of one line from the host's tax
// catalogue: unit price, discount, and every tax entry of the line and of
// the document, one row per line.
#include "cfdi_v33/OldSalesLines33.h"
#include "core/load/LineTaxes.h"
#include "platform/engine/DocTaxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>

namespace fiscora::test {

namespace {

// Rounds half away from zero at n decimals by scaling: 100.456 at 2 becomes 10045.6, then 10046,
// then 100.46. PriceLine takes this function as an argument, so the expected amounts below depend
// on its rule.
double OldPricingRound(double x, int16_t n) {
    const double scale = std::pow(10.0, n);
    return std::round(x * scale) / scale;
}

// Ten significant digits and no trailing zeros, so 27.36 prints as "27.36" and the binary noise of
// a product such as 171 x 0.16 stays out of the compared text.
std::string OldPricingNumber(double x) {
    std::ostringstream os;
    os << std::setprecision(10) << x;
    return os.str();
}

// "key base factor rate amount" per entry ("-" for no factor) ("key factor rate amount" for the
// document's, which carry no base), "; " between entries.
std::string OldPricingEntries(const DocTaxes& taxes, bool withBase) {
    // Entries come out in the collection's own order, so the expected texts pin that order too. An
    // empty collection gives "", which the row of tax type 0 relies on.
    std::string out;
    for (const auto& t : taxes) {
        if (!out.empty()) out += "; ";
        out += t->Key() + " " + (withBase ? OldPricingNumber(t->Base()) + " " : "") +
               (t->TipoFactor().empty() ? std::string("-") : t->TipoFactor()) + " " +
               OldPricingNumber(t->TasaOCuota()) + " " + OldPricingNumber(t->Importe());
    }
    return out;
}

// The entry always gets tax type 1, so a line of type 0 matches none of them. The rate is a
// percentage (16 shows as 0.16 in the entries) and fixed is an amount per unit: 0.5 on 4 units
// gives 2.
linetax::CatalogueTax OldPricingTax(const char* type, const char* name, double rate, double fixed = 0,
                                    bool retention = false, bool ivaOverIeps = false, int16_t show = 0) {
    linetax::CatalogueTax t;
    t.taxTypeID = 1;
    t.taxTypeName = type;
    t.taxName = name;
    t.rate = rate;
    t.fixedAmount = fixed;
    t.retention = retention;
    t.ivaOverIeps = ivaOverIeps;
    t.showTaxID = show;
    return t;
}

// Entries() gives PriceLine the four collections themselves and the tests read them back
// afterwards, so the object must outlive the call. Shared pointers let two lines point at the same
// document collections while each keeps its own line ones.
struct OldPricingTaxes {
    std::shared_ptr<DocTaxes> lineT = NewDocTaxes(), lineW = NewDocTaxes(), docT = NewDocTaxes(), docW = NewDocTaxes();
    oldsales33::TaxEntries Entries() { return {*lineT, *lineW, *docT, *docW}; }
};

} // namespace

TEST(OldSales33Pricing, EachLineKindGivesItsPriceDiscountAndEntries) {
    using linetax::Catalogue;
    const Catalogue iva = {OldPricingTax("IVA 16%", "IVA", 16)};
    // The flag on the IEPS puts it in the IVA base: 100 plus 8 % is 108, and 16 % of 108 is 17.28.
    const Catalogue iepsInside = {OldPricingTax("IEPS e IVA", "IEPS", 8, 0, false, true), OldPricingTax("IEPS e IVA", "IVA", 16)};
    // Without the flag the unit price still takes the IEPS in, 108, but the IVA is worked on 100
    // and gives 16.
    const Catalogue iepsNoIva = {OldPricingTax("IEPS e IVA", "IEPS", 8), OldPricingTax("IEPS e IVA", "IVA", 16)};
    // The last argument alone does not separate the IEPS; the line must also ask for breakOutIeps.
    // With both, the price stays 100 and the 8 gets its own entry; without the line's wish the
    // price is 108.
    const Catalogue iepsApart = {OldPricingTax("IEPS e IVA", "IEPS", 8, 0, false, true, 1), OldPricingTax("IEPS e IVA", "IVA", 16)};
    // For a tax by amount the entry's base is the quantity, not money: 4 units x 0.5 = 2 under
    // Cuota. The IVA stays on 4 x 20 = 80.
    const Catalogue quotaApart = {OldPricingTax("IEPS cuota", "IEPS", 0, 0.5, false, false, 1), OldPricingTax("IEPS cuota", "IVA", 16)};
    // Differs from the next catalogue only in the type name, and that name decides between an
    // Exento entry and a Tasa entry at 0.
    const Catalogue exempt = {OldPricingTax("IVA Exento", "IVA", 0)};
    const Catalogue zero = {OldPricingTax("IVA 0%", "IVA", 0)};
    // 10.6667 % gives the rate 0.106667 whatever the concept's decimals; only the amount follows
    // them: 106.67 at two, 106.667 at six.
    const Catalogue withholdings = {OldPricingTax("Honorarios", "IVA", 16), OldPricingTax("Honorarios", "ISR", 10, 0, true),
                                    OldPricingTax("Honorarios", "IVA", 10.6667, 0, true)};
    struct Row {
        const char* label;
        const Catalogue* catalogue;
        int taxType;
        // The discounts are fractions, 0.1 for 10 %, while the expected discountRate further down
        // is a percentage.
        double price, quantity, lineDiscount, globalDiscount;
        bool applyGlobal, breakOut;
        // An amount per unit: 1.2 x 10 units adds 12 to the IVA base of 150 only when ivaOverQuota
        // is set, giving 162. In neither case does it change the unit price or get an entry.
        double quota;
        bool ivaOverQuota;
        int16_t decimals;
        double unitPrice, discountRate, discount;
        const char* lineEntries;   // transfers, then withholdings after " | "
        const char* documentEntries;
    };
    // In the first row the discounts compound instead of adding up: 1 - 0.9 x 0.95 = 0.145, so
    // 14.5 % of 200 is 29, the IVA base is 171 and the tax 27.36. The second row turns the global
    // one off and keeps 10 %.
    const Row rows[] = {
        {"14.5 % combined", &iva, 1, 100, 2, 0.1, 0.05, true, false, 0, false, 2, 100, 14.5, 29, "IVA16 171 Tasa 0.16 27.36", "IVA16 Tasa 0.16 27.36"},
        {"no global discount", &iva, 1, 100, 2, 0.1, 0.05, false, false, 0, false, 2, 100, 10, 20, "IVA16 180 Tasa 0.16 28.8", "IVA16 Tasa 0.16 28.8"},
        {"IEPS inside, IVA on it", &iepsInside, 1, 100, 1, 0, 0, true, false, 0, false, 2, 108, 0, 0, "IVA16 108 Tasa 0.16 17.28", "IVA16 Tasa 0.16 17.28"},
        {"IEPS inside, no IVA on it", &iepsNoIva, 1, 100, 1, 0, 0, true, false, 0, false, 2, 108, 0, 0, "IVA16 100 Tasa 0.16 16", "IVA16 Tasa 0.16 16"},
        {"IEPS broken out", &iepsApart, 1, 100, 1, 0, 0, true, true, 0, false, 2, 100, 0, 0, "IEPS8 100 Tasa 0.08 8; IVA16 108 Tasa 0.16 17.28", "IEPS8 Tasa 0.08 8; IVA16 Tasa 0.16 17.28"},
        {"IEPS shown apart, customer keeps it inside", &iepsApart, 1, 100, 1, 0, 0, true, false, 0, false, 2, 108, 0, 0, "IVA16 108 Tasa 0.16 17.28", "IVA16 Tasa 0.16 17.28"},
        {"IEPS by amount broken out", &quotaApart, 1, 20, 4, 0, 0, true, true, 0, false, 2, 20, 0, 0, "IEPS0.5 4 Cuota 0.5 2; IVA16 80 Tasa 0.16 12.8", "IEPS0.5 Cuota 0.5 2; IVA16 Tasa 0.16 12.8"},
        {"quota with IVA on it", &iva, 1, 15, 10, 0, 0, true, false, 1.2, true, 2, 15, 0, 0, "IVA16 162 Tasa 0.16 25.92", "IVA16 Tasa 0.16 25.92"},
        {"quota without IVA on it", &iva, 1, 15, 10, 0, 0, true, false, 1.2, false, 2, 15, 0, 0, "IVA16 150 Tasa 0.16 24", "IVA16 Tasa 0.16 24"},
        {"tax type 0", &iva, 0, 100.456, 1, 0, 0, true, false, 0, false, 2, 100.46, 0, 0, "", ""},
        {"exempt", &exempt, 1, 50, 2, 0, 0, true, false, 0, false, 2, 50, 0, 0, "IVAExento 100 Exento 0 0", "IVAExento Exento 0 0"},
        {"rate 0", &zero, 1, 50, 2, 0, 0, true, false, 0, false, 2, 50, 0, 0, "IVA0 100 Tasa 0 0", "IVA0 Tasa 0 0"},
        // The withholding of two thirds of the IVA at its six decimals, not 0.11.
        {"withholdings, two decimals", &withholdings, 1, 1000, 1, 0, 0, true, false, 0, false, 2, 1000, 0, 0,
         "IVA16 1000 Tasa 0.16 160 | ISR 1000 Tasa 0.1 100; IVA 1000 Tasa 0.106667 106.67", "IVA16 Tasa 0.16 160 | ISR - 0 100; IVA - 0 106.67"},
        {"withholdings, six decimals", &withholdings, 1, 1000, 1, 0, 0, true, false, 0, false, 6, 1000, 0, 0,
         "IVA16 1000 Tasa 0.16 160 | ISR 1000 Tasa 0.1 100; IVA 1000 Tasa 0.106667 106.667", "IVA16 Tasa 0.16 160 | ISR - 0 100; IVA - 0 106.667"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        oldsales33::LineInput in;
        in.line.taxTypeID = r.taxType;
        in.line.unitPrice = r.price;
        in.line.quantity = r.quantity;
        in.line.quotaPerUnit = r.quota;
        in.line.ivaOverQuota = r.ivaOverQuota;
        in.line.breakOutIeps = r.breakOut;
        in.lineDiscount = r.lineDiscount;
        in.globalDiscount = r.globalDiscount;
        in.applyGlobal = r.applyGlobal;
        in.conceptDecimals = r.decimals;
        // New collections for each row; shared ones would add the earlier rows' amounts to the
        // document's entries.
        OldPricingTaxes t;
        const auto price = oldsales33::PriceLine(*r.catalogue, in, OldPricingRound, t.Entries());
        EXPECT_DOUBLE_EQ(price.unitPrice, r.unitPrice);
        // Compounding 0.1 and 0.05 is not exact in binary, so the rate gets a tolerance, whereas
        // the price and the discount come out rounded.
        EXPECT_NEAR(price.discountRate, r.discountRate, 1e-9);
        EXPECT_DOUBLE_EQ(price.discount, r.discount);
        auto joined = [](const std::string& transfers, const std::string& withholdings) {
            return withholdings.empty() ? transfers : transfers + " | " + withholdings;
        };
        EXPECT_EQ(joined(OldPricingEntries(*t.lineT, true), OldPricingEntries(*t.lineW, true)), r.lineEntries);
        EXPECT_EQ(joined(OldPricingEntries(*t.docT, false), OldPricingEntries(*t.docW, false)), r.documentEntries);
    }
}

TEST(OldSales33Pricing, LinesGatherIntoTheDocumentsEntries) {
    const linetax::Catalogue catalogue = {OldPricingTax("Honorarios", "IVA", 16), OldPricingTax("Honorarios", "ISR", 10, 0, true),
                                          OldPricingTax("Honorarios", "ISR", 1.25, 0, true)};
    OldPricingTaxes first, second;
    // Both lines now write into the same document collections, while lineT and lineW stay
    // separate.
    second.docT = first.docT;
    second.docW = first.docW;
    oldsales33::LineInput in;
    in.line.taxTypeID = 1;
    in.line.quantity = 1;
    in.line.unitPrice = 100;
    oldsales33::PriceLine(catalogue, in, OldPricingRound, first.Entries());
    in.line.unitPrice = 200;
    oldsales33::PriceLine(catalogue, in, OldPricingRound, second.Entries());
    // One IVA at 16 % for both lines; the document's withholdings of one tax
    // share one entry whatever their rates, while each line keeps one entry
    // per rate: the lines' entries add up to the document's.
    EXPECT_EQ(OldPricingEntries(*first.docT, false), "IVA16 Tasa 0.16 48");
    // 10 % and 1.25 % of 100 and of 200: 10 + 1.25 + 20 + 2.5 = 33.75. With several rates in one
    // entry, no factor or rate is given.
    EXPECT_EQ(OldPricingEntries(*first.docW, false), "ISR - 0 33.75");
    // The second rate of the same tax takes the key ISR-2, because keys within one line must
    // differ.
    EXPECT_EQ(OldPricingEntries(*first.lineW, true), "ISR 100 Tasa 0.1 10; ISR-2 100 Tasa 0.0125 1.25");
    EXPECT_EQ(OldPricingEntries(*second.lineW, true), "ISR 200 Tasa 0.1 20; ISR-2 200 Tasa 0.0125 2.5");
}

TEST(OldSales33Pricing, ATaxListedTwiceGivesTheLineTwoEntries) {
    // A tax type that lists the IVA twice: the document charges both, and the
    // line shows both instead of failing on the repeated key.
    const linetax::Catalogue twice = {OldPricingTax("IVA dos veces", "IVA", 16), OldPricingTax("IVA dos veces", "IVA", 16)};
    OldPricingTaxes t;
    oldsales33::LineInput in;
    in.line.taxTypeID = 1;
    in.line.quantity = 2;
    in.line.unitPrice = 100;
    oldsales33::PriceLine(twice, in, OldPricingRound, t.Entries());
    // 2 x 100 at 16 % is 32, charged twice; the document merges both into one entry of 64 where
    // the line keeps two.
    EXPECT_EQ(OldPricingEntries(*t.docT, false), "IVA16 Tasa 0.16 64");
    EXPECT_EQ(OldPricingEntries(*t.lineT, true), "IVA16 200 Tasa 0.16 32; IVA16-2 200 Tasa 0.16 32");
}

TEST(OldSales33Pricing, TaxCodes) {
    // The match is on the exact name: lower case or a longer name such as "IVA Exento" gives an
    // empty code, as does a tax outside the three.
    const std::pair<const char*, const char*> codes[] = {
        {"ISR", "001"}, {"IVA", "002"}, {"IEPS", "003"}, {"iva", ""}, {"IVA Exento", ""}, {"ISH", ""}, {"", ""}};
    for (const auto& [name, code] : codes) EXPECT_EQ(linetax::TaxCode(name), code) << name;
}

} // namespace fiscora::test
