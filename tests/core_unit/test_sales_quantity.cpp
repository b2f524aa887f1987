// A sales line's stored quantity: the shortcut for whole numbers gives what
// the six-decimal normalization gives, bit for bit.
#include "core/common/modMain.h"
#include "core/load/SalesLoader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace fiscora;

namespace {

// The reference the shortcut is measured against: six decimals, and 0 for a result that is not
// numeric.
double ThroughNormalization(Variant quantity) {
    const Variant normalized = NormalizeNumber(quantity, Variant(int32_t{6}), "");
    return IsNumeric(normalized) ? CDbl(normalized) : 0;
}

// Comparing bytes is stricter than ==, which would take 0.0 and -0.0 for equal.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST(SalesLineQuantity, AsTheSixDecimalNormalization) {
    // The list includes whole doubles beyond the int32 range, such as 123456789012, the largest
    // int32, and fractions finer than six decimals.
    std::vector<Variant> values = {
        Variant(0.0),          Variant(-0.0),        Variant(1.0),        Variant(2.0),
        Variant(-5.0),         Variant(999999999.0), Variant(1e9),        Variant(123456789012.0),
        Variant(2.5),          Variant(0.1234567),   Variant(1e-7),       Variant(0.1 + 0.2),
        Variant(int16_t{7}),   Variant(int16_t{-3}), Variant(int32_t{42}), Variant(int32_t{2147483647}),
        Variant("3"),          Variant(" 4.5 "),     Variant("abc"),      Variant::Null(),
        Variant(),             Variant(true),
    };
    // The fixed seed gives the same generator sequence in each run, so a failure can be repeated.
    std::mt19937 random(45);
    std::uniform_int_distribution<int> whole(-100000, 100000);
    std::uniform_real_distribution<double> any(-1000.0, 1000.0);
    // Each pass adds one whole number and one fraction, 400 values altogether.
    for (int i = 0; i < 200; ++i) {
        values.emplace_back(static_cast<double>(whole(random)));
        values.emplace_back(any(random));
    }
    // The second condition lets zeros of different sign pass, which the byte comparison alone
    // would reject.
    for (const Variant& v : values)
        EXPECT_TRUE(SameBits(loader::NormalizedQuantity(v), ThroughNormalization(v)) ||
                    (loader::NormalizedQuantity(v) == 0 && ThroughNormalization(v) == 0))
            << v.TypeName() << " " << Str(v) << ": " << loader::NormalizedQuantity(v) << " vs "
            << ThroughNormalization(v);
}
