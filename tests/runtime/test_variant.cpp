/*
 * Checks the VB-style Variant: its type names, its conversions to numbers, text and dates, and the
 * rounding these use. ErrOf gives the number of the error raised, or 0 if there was none: 13 for a
 * type mismatch, 6 for overflow, 94 for a Null where a value is needed. Tables of cases pair each
 * input with its expected result.
 */
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Variant.h"
#include "tests/support/ErrOf.h"

#include <gtest/gtest.h>

using namespace fiscora;

namespace {
using fiscora::test::ErrOf;
} // namespace

TEST(Variant, SubtypesAndTypeNames) {
    EXPECT_EQ(Variant().TypeName(), "Empty");
    EXPECT_EQ(Variant::Null().TypeName(), "Null");
    EXPECT_EQ(Variant(true).TypeName(), "Boolean");
    EXPECT_EQ(Variant::Integer(3).TypeName(), "Integer");
    EXPECT_EQ(Variant(3).TypeName(), "Long");
    EXPECT_EQ(Variant(3.5).TypeName(), "Double");
    EXPECT_EQ(Variant("x").TypeName(), "String");
    EXPECT_EQ(Variant::Nothing().TypeName(), "Nothing");
    // 5000000000 does not fit the 32 bits of a Long, so the value is held as a Double.
    EXPECT_EQ(Variant(int64_t{5000000000}).Type(), VarType::Double);
}

TEST(Variant, IntegerConversionsRoundHalfToEvenAndOverflow) {
    struct Case { Variant in; int32_t lng; long err; };
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. True is -1. An Empty variant
    // converts to 0, but an empty string is a type mismatch.
    const Case cases[] = {
        {Variant(2.5), 2, 0},      {Variant(3.5), 4, 0},   {Variant(-2.5), -2, 0},
        {Variant("12"), 12, 0},    {Variant(" 7 "), 7, 0}, {Variant(true), -1, 0},
        {Variant(), 0, 0},         {Variant("abc"), 0, 13}, {Variant(""), 0, 13},
        {Variant::Null(), 0, 94},  {Variant(3e9), 0, 6},   {Variant("&HFF"), 255, 0},
    };
    for (const auto& c : cases) {
        int32_t got = 0;
        long err = ErrOf([&] { got = CLng(c.in); });
        // The label is the type name because CStr of the Null case would itself raise 94.
        EXPECT_EQ(err, c.err) << CStr(Variant(c.in.TypeName()));
        if (!c.err) {
            EXPECT_EQ(got, c.lng);
        }
    }
    // An Integer has 16 bits and ends at 32767.
    EXPECT_EQ(ErrOf([] { CInt(Variant(40000)); }), 6);
    EXPECT_EQ(CInt(Variant(12.5)), 12);
}

TEST(Variant, DoubleText) {
    struct Case { double in; const char* out; };
    // Text keeps 15 significant digits, which hides the tail of 0.1 + 0.2 (0.30000000000000004).
    // Exponents appear at 1E+15 and at 1E-07, while 0.000001 is still written out.
    const Case cases[] = {
        {0.1 + 0.2, "0.3"}, {1.0, "1"}, {-12.5, "-12.5"}, {1e15, "1E+15"},
        {123456789012345.0, "123456789012345"}, {0.000001, "0.000001"}, {1e-7, "1E-07"},
        {1.0 / 3.0, "0.333333333333333"}, {100.0, "100"}, {0.0, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(CStr(Variant(c.in)), c.out) << c.in;
}

TEST(Variant, SingleShowsItsSevenDigits) {
    // A Single shows 7 significant digits; the model hands it out as the
    // Double of that text, so no float noise reaches texts or roundings.
    struct Case { double stored; const char* text; const char* twoDecimals; };
    // 0.265 shows why the text comes first: the nearest Single is about 0.26499999, which would
    // round to 0.26, while the Double of "0.265" gives 0.27.
    const Case cases[] = {
        {0.16, "0.16", "0.16"}, {1.1, "1.1", "1.10"}, {0.265, "0.265", "0.27"},
        {12345678.0, "1.234568E+07", "12345680.00"}, {1234567.0, "1234567", "1234567.00"},
        {1e-7, "1E-07", "0.00"}, {-2.5, "-2.5", "-2.50"}, {0.0, "0", "0.00"},
    };
    for (const auto& c : cases) {
        const float single = CSng(Variant(c.stored));
        EXPECT_EQ(SingleToText(single), c.text) << c.stored;
        const Variant shown(SingleToDouble(single));
        if (c.stored == 12345678.0) continue;  // 8 digits do not fit a Single
        EXPECT_EQ(CStr(shown), c.text) << c.stored;
        EXPECT_EQ(Format(shown, "0.00"), c.twoDecimals) << c.stored;
    }
    EXPECT_EQ(SingleToDouble(CSng(Variant("0.16"))), 0.16);
    // The largest Single is about 3.4E+38.
    EXPECT_EQ(ErrOf([] { CSng(Variant(1e39)); }), 6);
    EXPECT_EQ(ErrOf([] { CSng(Variant("x")); }), 13);
    EXPECT_EQ(ErrOf([] { CSng(Variant::Null()); }), 94);
}

TEST(Variant, NullAndEmptyText) {
    EXPECT_EQ(Str(Variant::Null()), "");
    EXPECT_EQ(ErrOf([] { CStr(Variant::Null()); }), 94);
    EXPECT_EQ(CStr(Variant(true)), "True");
    EXPECT_FALSE(IsNumeric(Variant::Null()));
    // Empty counts as numeric, in line with its conversion to 0; Null does not.
    EXPECT_TRUE(IsNumeric(Variant()));
    EXPECT_TRUE(IsNumeric(Variant(" 1.5e3 ")));
    EXPECT_FALSE(IsNumeric(Variant("1,5")));
}

TEST(Variant, RoundHalvesToEven) {
    EXPECT_DOUBLE_EQ(Round(2.5), 2.0);
    // 0.125 is an exact half in binary, so it goes to the even digit, 2.
    EXPECT_DOUBLE_EQ(Round(0.125, 2), 0.12);
    EXPECT_DOUBLE_EQ(Round(0.135, 2), 0.14);
    EXPECT_DOUBLE_EQ(Round(-1.5), -2.0);
}

TEST(Variant, Dates) {
    DateValue d = MakeDate({2024, 2, 29, 13, 5, 9});
    DateParts p = SplitDate(d);
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.month, 2);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 13);
    EXPECT_EQ(p.second, 9);
    // Days are counted from 30 December 1899, which makes 1 January 1900 day 2.
    EXPECT_DOUBLE_EQ(DateSerial(1900, 1, 1).days, 2.0);
    EXPECT_EQ(CStr(Variant(d)), "2024-02-29 13:05:09");
    EXPECT_EQ(CDate(Variant("2024-02-29T13:05:09")), d);
    // 2023 has no 29 February: the date is refused, not moved to 1 March.
    EXPECT_EQ(ErrOf([] { CDate(Variant("2023-02-29")); }), 13);
}
