// Number texts of the CFDI writers.
#include "core/common/AmountFormat.h"

#include "platform/runtime/ComError.h"

#include <gtest/gtest.h>

#include <list>
#include <vector>

namespace fiscora {
namespace {

// The second argument is a ceiling on decimals, not a fixed count: the value is rounded to n, then
// trailing zeros go until two decimals are left, so 1.5 at 4 gives "1.50" and 2.125 stays whole.
// Below n = 2 the two-decimal floor gives way, as 2 at 0 gives "2". Halves go up by the decimal
// reading: 1.005 at 2 gives "1.01", though the stored double lies slightly under 1.005. A negative
// that rounds to zero loses its sign.
TEST(V40aAmountFormat, FormatDecimalAmount) {
    struct Case {
        double value;
        int16_t n;
        const char* expected;
    } cases[] = {
        {1.5, 4, "1.50"},       {2.125, 4, "2.125"},     {1.23456, 4, "1.2346"}, {1.5, 1, "1.5"},
        {2, 0, "2"},            {2.5, 0, "3"},           {17.5, 6, "17.50"},     {17.123456, 6, "17.123456"},
        {160, 6, "160.00"},     {0, 6, "0.00"},          {2.1234567, 6, "2.123457"}, {1234.5, 2, "1234.50"},
        {0.1, 6, "0.10"},       {1.005, 2, "1.01"},      {0.000001, 6, "0.000001"}, {-2.5, 2, "-2.50"},
        {-0.001, 2, "0.00"},    {123456789012.345, 2, "123456789012.35"}, {1e-7, 6, "0.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDecimalAmount(c.value, c.n), c.expected) << c.value << " n=" << c.n;
    // A negative count of decimals is refused with an exception, not treated as zero.
    EXPECT_THROW(FormatDecimalAmount(1.0, -1), ComError);
}

// Unlike amounts, rates have no two-decimal floor: 20.5 stays "20.5", and 0.9999996 rounds to
// 1.000000 and is written as "1".
TEST(V40aAmountFormat, ExchangeRatesTakeAtMostSixDecimals) {
    const std::pair<double, const char*> cases[] = {
        {19.1234567, "19.123457"}, {17.0201, "17.0201"}, {20.5, "20.5"},     {1, "1"},
        {0.9999996, "1"},          {0.0571428, "0.057143"}, {0.0000005, "0.000001"}, {18.12345649, "18.123456"},
    };
    for (const auto& [rate, text] : cases) {
        EXPECT_EQ(ExchangeRateText(rate), text) << rate;
        // What the loader keeps is what the writer writes.
        EXPECT_EQ(ExchangeRateText(SixDecimalExchangeRate(rate)), text) << rate;
    }
}

TEST(V40aAmountFormat, DecimalPlacesAndMasks) {
    EXPECT_EQ(GetDecimalPlaces("1000"), 2);
    EXPECT_EQ(GetDecimalPlaces("1000.5"), 2);
    EXPECT_EQ(GetDecimalPlaces("0.125"), 3);
    EXPECT_EQ(GetDecimalPlaces("1.1234567"), 7);
    // Takes the number itself, where GetDecimalPlaces takes its text and never reports fewer than
    // 2 here.
    EXPECT_EQ(DecimalsNeeded(10.125), 3);
    EXPECT_EQ(DecimalsNeeded(0.000001), 6);  // never an exponent form
    // A mask keeps one decimal place even when none is asked for.
    EXPECT_EQ(BuildDecimalMask(0), "0.0");
    EXPECT_EQ(BuildDecimalMask(1), "0.0");
    EXPECT_EQ(BuildDecimalMask(6), "0.000000");
    EXPECT_EQ(PlainNumberText(1500), "1500");
    EXPECT_EQ(PlainNumberText(1234.5), "1234.5");
    EXPECT_EQ(PlainNumberText(0.000001), "0.000001");
    EXPECT_EQ(PlainNumberText(1e16), "10000000000000000");
    // The double sum is 0.30000000000000004; the text must hide that tail while still giving 1e16
    // all its digits.
    EXPECT_EQ(PlainNumberText(0.1 + 0.2), "0.3");
    // The third argument pads the integer part with zeros; text that is no number comes back
    // unchanged.
    EXPECT_EQ(FormatTextNumber("2", 0, 2), "02");
    EXPECT_EQ(FormatTextNumber("1.5", 4), "1.5000");
    EXPECT_EQ(FormatTextNumber("abc", 4), "abc");
    EXPECT_EQ(FormatFixed(0.16, 6), "0.160000");
}

TEST(V40aAmountFormat, ComputeTaxAmountDR) {
    EXPECT_DOUBLE_EQ(ComputeTaxAmountDR(1000, 0.16), 160.0);
    EXPECT_DOUBLE_EQ(ComputeTaxAmountDR(1234.5678, 0.16), 197.5309);
    EXPECT_DOUBLE_EQ(ComputeTaxAmountDR(100.25, 0.16), 16.04);
    EXPECT_DOUBLE_EQ(ComputeTaxAmountDR(500, 0), 0.0);
    // A tie goes to the even digit, so 0.125 falls to 0.12, whereas FormatDecimalAmount takes 2.5
    // up to "3".
    EXPECT_DOUBLE_EQ(RoundHalfEven(0.125, 2), 0.12);
    EXPECT_DOUBLE_EQ(RoundHalfEven(0.135, 2), 0.14);
}

TEST(V40aAmountFormat, CollectionExistKey) {
    std::vector<std::string> codes{"001", "002"};
    EXPECT_TRUE(CollectionExistKey(codes, "002"));
    EXPECT_FALSE(CollectionExistKey(codes, "003"));
    EXPECT_FALSE(CollectionExistKey(std::vector<std::string>{}, "002"));
    // Elements are compared by their text, so the integer 2 answers to "2". The Null comes last so
    // that the failed search for "002x" has to get past it without matching or throwing.
    std::list<Variant> mixed{Variant("001"), Variant(int32_t{2}), Variant::Null()};
    EXPECT_TRUE(CollectionExistKey(mixed, "001"));
    EXPECT_TRUE(CollectionExistKey(mixed, "2"));
    EXPECT_FALSE(CollectionExistKey(mixed, "002x"));
}

} // namespace
} // namespace fiscora
