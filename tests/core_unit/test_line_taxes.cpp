// The shared line-tax computation with the parts of a profile that the older
// 3.2 loaders leave unset: the discounts' share of the IEPS parts, rates
// rounded before they multiply, a rounded base. (The 3.2 profiles are tested
// through their loaders in tests/loader32.)
#include "core/load/LineTaxes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace fiscora;
using namespace fiscora::linetax;

namespace {

double Round(double x, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(x * scale) / scale;
}

CatalogueTax Tax(const char* name, double rate, double fixedAmount = 0, bool retention = false, int16_t show = 0) {
    CatalogueTax t;
    t.taxTypeID = 1;
    t.taxTypeName = "Tipo";
    t.taxName = name;
    t.rate = rate;
    t.fixedAmount = fixedAmount;
    t.retention = retention;
    t.showTaxID = show;
    return t;
}

Profile RoundedProfile(int conceptDecimals) {
    Profile p;
    p.roundTransferred = [=](double x) { return Round(x, conceptDecimals); };
    p.roundWithheld = p.roundTransferred;
    p.roundBase = p.roundTransferred;
    p.rateFraction = [=](double rate) { return Round(rate / 100, conceptDecimals); };
    return p;
}

TEST(LineTaxes, ProfilesThatRoundRatesAndShareTheDiscountWithTheIeps) {
    struct Case {
        const char* label;
        Catalogue catalogue;
        Line line;
        Amounts amounts;
        int decimals;
        const char* key;
        double base, amount;
    };
    Line plain;
    plain.taxTypeID = 1;
    plain.quantity = 2;
    plain.unitPrice = 100;
    Line apart = plain;
    apart.quantity = 4;
    apart.coefUnit = 2;
    apart.breakOutIeps = true;
    const Case cases[] = {
        // A 10 % discount leaves 0.9 of the IEPS inside the price to take off.
        {"IVA on a discounted line with IEPS inside", {Tax("IEPS", 8), Tax("IVA", 16)}, plain,
         {216, 194.4, 194.4, 8, 0.9}, 2, "IVA16", 180, 28.8},
        {"a withholding of 10.6667 % with two decimals", {Tax("IVA", 10.6667, 0, true)}, plain,
         {1000, 1000, 1000, 0, 1}, 2, "IVA", 1000, 110},
        {"the same with six decimals", {Tax("IVA", 10.6667, 0, true)}, plain, {1000, 1000, 1000, 0, 1}, 6, "IVA", 1000,
         106.667},
        {"a fixed amount shown apart, half left by the discounts", {Tax("IEPS", 0, 3, false, 1)}, apart,
         {100, 50, 50, 0, 0.5}, 2, "IEPS3", 50, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto shares = Shares(c.catalogue, c.line, c.amounts, RoundedProfile(c.decimals));
        ASSERT_EQ(shares.size(), 1u);
        EXPECT_EQ(shares[0].key, c.key);
        EXPECT_NEAR(shares[0].base, c.base, 1e-9);
        EXPECT_NEAR(shares[0].amount, c.amount, 1e-9);
    }
}

TEST(LineTaxes, TheFoldAndTheQuotaFollowTheProfile) {
    const Catalogue catalogue = {Tax("IEPS", 8, 0, false, 1), Tax("IEPS", 6), Tax("IVA", 16)};
    Line line;
    line.taxTypeID = 1;
    line.quantity = 1;
    line.unitPrice = 100;
    line.quotaPerUnit = 1.5;

    // Every IEPS not shown apart adds its part; the quota too.
    Profile adds;
    Fold fold = FoldIeps(catalogue, line, adds);
    EXPECT_DOUBLE_EQ(fold.iepsPerUnit, 15.5);
    EXPECT_DOUBLE_EQ(fold.unitPrice, 115.5);
    EXPECT_FALSE(fold.quotaApart);

    // The last IEPS replaces; the customer's flag alone shows IEPS apart.
    Profile replaces;
    replaces.foldAdds = false;
    replaces.breakOutByShowTax = false;
    replaces.foldQuota = false;
    fold = FoldIeps(catalogue, line, replaces);
    EXPECT_DOUBLE_EQ(fold.iepsPerUnit, 6);
    line.breakOutIeps = true;
    EXPECT_TRUE(QuotaShownApart(catalogue, line, replaces));
    fold = FoldIeps(catalogue, line, replaces);
    EXPECT_DOUBLE_EQ(fold.iepsPerUnit, 0);

    // By ShowTaxID the last matching tax decides: here the IVA, not shown apart.
    EXPECT_FALSE(QuotaShownApart(catalogue, line, adds));
    line.taxTypeID = 0;
    EXPECT_FALSE(QuotaShownApart(catalogue, line, adds));
    EXPECT_TRUE(Shares(catalogue, line, Amounts{}, adds).empty());
}

} // namespace
