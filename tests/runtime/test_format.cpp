/*
 * Pins the exact text Format gives for numbers, dates and Variants under a mask, and the digits
 * ExponentText gives for a double. The first cases pass plain doubles and a date through tables of
 * masks; the later ones vary what the Variant holds, since that decides which path a mask takes.
 * The last test compares ExponentText with the C library, because the rounding cases depend on
 * those digits. The tests share no state, so they can run in any order.
 */
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace fiscora;

TEST(Format, NumberMasks) {
    struct Case { double v; const char* mask; const char* out; };
    // 2.675 is stored as 2.67499999999999982..., so rounding the binary value would give 2.67.
    // Taken to 15 digits first it is 2.67500000000000, and the half then rounds away from zero to
    // 2.68. A comma after the last digit place divides by a thousand: 1234567 under "#," is
    // 1234.567, shown as 1235.
    const Case cases[] = {
        // rounding half away from zero on the 15-digit decimal form
        {2.675, "0.00", "2.68"},       {0.125, "0.00", "0.13"},       {-0.125, "0.00", "-0.13"},
        {1.005, "0.00", "1.01"},       {2.5, "0", "3"},               {-2.5, "0", "-3"},
        {0.5, "0", "1"},               {1.4999999, "0", "1"},         {0.1 + 0.2, "0.000000000000000", "0.300000000000000"},
        {1234.5678, "0.000000000000000", "1234.567800000000000"},
        {99.995, "0.00", "100.00"},    {9.9999999, "0.000000", "10.000000"},
        // leading zeros
        {7, "0", "7"},                 {7, "00", "07"},               {7, "000", "007"},
        {7, "0000", "0007"},           {42, "000000", "000042"},      {123456, "000", "123456"},
        {123, "0000000000", "0000000123"},
        // decimals
        {3.14159, "0.000", "3.142"},   {3.14159, "0.0000", "3.1416"}, {0.16, "0.000000", "0.160000"},
        {3, "0.", "3."},               {3.6, "0.", "4."},             {12.5, "0.0", "12.5"},
        {-1.5, "0.00", "-1.50"},       {0, "0.00", "0.00"},           {1e-20, "0.00", "0.00"},
        // optional decimals
        {1, "0.00####", "1.00"},       {1.5, "0.00####", "1.50"},     {1.123456789, "0.00####", "1.123457"},
        {1.1234, "0.00####", "1.1234"}, {1.2, "0.00##", "1.20"},      {1.23456, "0.00##", "1.2346"},
        {5, "#.##", "5."},             {0.5, "#.##", ".5"},           {0, "#", ""},
        {1.2345, "#0.0000000000", "1.2345000000"},
        {1234.5, "0000000000.000000", "0000001234.500000"},
        // grouping, percent, literals
        {1234567.891, "#,##0.00", "1,234,567.89"}, {12.5, "#,##0.00", "12.50"},
        {-1234.5, "#,##0.00", "-1,234.50"},        {0.256, "0.0%", "25.6%"},
        {1234567, "#,", "1235"},                   {5, "\"$\"0.00", "$5.00"},
        {5, "0\\x", "5x"},
        // a negative value that rounds to zero carries no sign
        {-0.001, "0.00", "0.00"},
        // sections
        {-5, "0;(0)", "(5)"},          {0, "0;(0);\"cero\"", "cero"}, {5, "0;(0);\"cero\"", "5"},
        // named formats
        {1234.567, "Fixed", "1234.57"}, {1234.567, "fixed", "1234.57"}, {1234.567, "Standard", "1,234.57"},
        {0.5, "Percent", "50.00%"},     {0.1 + 0.2, "General Number", "0.3"}, {2, "Yes/No", "Yes"},
        // large values keep 15 significant digits
        {1234567890123456789.0, "0", "1234567890123460000"},
    };
    for (const auto& c : cases) EXPECT_EQ(Format(c.v, c.mask), c.out) << c.v << " with " << c.mask;
}

// A mask with no digit place prints its separator alone: the zero itself is not shown, whether it
// comes as numeric text or as a double.
TEST(Format, DecimalSeparatorMask) {
    EXPECT_EQ(Format(Variant("0"), "."), ".");
    EXPECT_EQ(Format(0.0, "."), ".");
}

TEST(Format, DateMasks) {
    // Month, day, minute and second have one digit, so padded and unpadded masks differ, and hour
    // 14 tells the 24-hour form from the 12-hour one.
    DateValue d = MakeDate({2024, 3, 7, 14, 5, 9});
    struct Case { const char* mask; const char* out; };
    // "mm" is the month, 03, unless it follows the hours: in "hh:mm" it is the minutes, 05. "nn"
    // is the minutes wherever it stands.
    const Case cases[] = {
        {"YYYY-MM-DD HH:NN:SS", "2024-03-07 14:05:09"}, {"yyyy-MM-ddTHH:nn:ss", "2024-03-07T14:05:09"},
        {"YYYY-MM-DDThh:nn:ss", "2024-03-07T14:05:09"}, {"yyyyMMdd", "20240307"},
        {"YYYYMMDD", "20240307"},                       {"YYMMDD", "240307"},
        {"dd/MM/yyyy", "07/03/2024"},                   {"dd/mm/YYYY", "07/03/2024"},
        {"hh:nn:ss", "14:05:09"},                       {"HH:NN:SS", "14:05:09"},
        {"YYYYMMDDHHNNSS", "20240307140509"},           {"YYYY-MM-DD hh:nn", "2024-03-07 14:05"},
        {"mm", "03"},                                   {"nn", "05"},
        {"hh:mm:ss", "14:05:09"},                       {"hh:mm", "14:05"},
        {"d/m/yy", "7/3/24"},                           {"h:n:s", "14:5:9"},
        {"hh:nn AM/PM", "02:05 PM"},                    {"h a/p", "2 p"},
        {"dddd d \"de\" mmmm", "jueves 7 de marzo"},    {"q", "1"},
        {"Short Date", "07/03/2024"},                   {"Long Time", "14:05:09"},
        {"General Date", "2024-03-07 14:05:09"},        {"YYYY-MM-DDT23:59:59", "2024-03-07T23:59:59"},
        {"YYYY-MM-DDT00:00:00", "2024-03-07T00:00:00"}, {"Medium Date", "07-mar-24"},
    };
    for (const auto& c : cases) EXPECT_EQ(Format(Variant(d), c.mask), c.out) << c.mask;
    // midnight and the first hour in 12-hour form
    EXPECT_EQ(Format(Variant(MakeDate({2024, 1, 1, 0, 0, 0})), "hh:nn AM/PM"), "12:00 AM");
}

TEST(Format, VariantDispatch) {
    EXPECT_EQ(Format(Variant("2.675"), "0.00"), "2.68");          // numeric text
    EXPECT_EQ(Format(Variant("abc"), "0.00"), "abc");             // other text unchanged
    EXPECT_EQ(Format(Variant("2024-05-01 10:20:30"), "yyyyMMdd"), "20240501");
    EXPECT_EQ(Format(Variant::Null(), "0.00"), "");
    // Null takes the fourth section when the mask has one; with a single section, as above, it
    // gives empty text.
    EXPECT_EQ(Format(Variant::Null(), "0;-0;0;\"nada\""), "nada");
    // An empty Variant formats as zero, unlike Null.
    EXPECT_EQ(Format(Variant(), "0.00"), "0.00");
    EXPECT_EQ(Format(Variant(int16_t{7}), "000"), "007");
    // True counts as -1, so a numeric mask shows the sign.
    EXPECT_EQ(Format(Variant(true), "0"), "-1");
    EXPECT_EQ(Format(true, "0"), "-1");
    // Day 45292 is 2024-01-01 and the fraction .5 is noon.
    EXPECT_EQ(Format(Variant(45292.5), "YYYY-MM-DD HH:NN:SS"), "2024-01-01 12:00:00");  // number as date
    EXPECT_EQ(Format(Variant(0.1 + 0.2)), "0.3");                // no mask: plain text
    // The reverse of the number read as a date: 45292 plus 59 days is 45351.
    EXPECT_EQ(Format(Variant(DateSerial(2024, 2, 29)), "0"), "45351");
    // An object reference holding nothing has no value to format, so it raises an error instead of
    // giving empty text.
    EXPECT_THROW(Format(Variant::Nothing(), "0"), ComError);
}

// The exponent form every amount's digits are read from is printf's, digit for digit.
TEST(Format, ExponentTextIsPrintfExponentForm) {
    // Includes the smallest and largest doubles, for three-digit exponents, and negative zero,
    // whose sign printf keeps.
    const double values[] = {1.0,          -1.0,     0.1,      2.675,   1.005,    99.995,   1234.5678,
                             0.1 + 0.2,    1e-7,     -3.5e-12, 1e15,    123456789012345678.0,
                             5e-324,       1.7976931348623157e308,       0.5,      -0.0,     1.0 / 3.0};
    for (const double v : values) {
        // Precision counts digits after the point, so 14 gives the 15 significant digits the masks
        // round on, and 16 gives 17, enough to tell any two doubles apart.
        for (const int precision : {0, 1, 6, 14, 16}) {
            char expected[512];
            std::snprintf(expected, sizeof expected, "%.*e", precision, v);
            EXPECT_EQ(ExponentText(v, precision), expected) << v << " / " << precision;
        }
    }
}
