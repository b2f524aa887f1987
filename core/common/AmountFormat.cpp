// Number texts of the CFDI writers (see AmountFormat.h).
#include "core/common/AmountFormat.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fiscora {

namespace {

// A finite double as its decimal form of 15 significant digits, split into
// sign, integer digits and fraction digits (no trailing zeros in the fraction).
struct DecimalText {
    bool negative = false;
    // Stays "0" rather than empty when there is no integer part; IsZero compares against exactly
    // that text.
    std::string integer = "0";
    std::string fraction;
};

// Splits the exponent form by moving the point: 1234.5 has exponent 3, so four digits go to the
// integer part, leaving "1234" and "5" once trailing zeros are dropped. Infinities and NaN raise
// Overflow.
DecimalText ToDecimalText(double value) {
    DecimalText d;
    if (!std::isfinite(value)) RaiseError(vberr::Overflow);
    if (value == 0.0) return d;
    const std::string s = ExponentText(value, 14);
    size_t pos = 0;
    if (s[0] == '-') { d.negative = true; pos = 1; }
    size_t e = s.find('e');
    std::string digits;
    for (size_t i = pos; i < e; ++i)
        if (s[i] != '.') digits += s[i];
    int exponent = std::atoi(s.c_str() + e + 1);
    int intDigits = exponent + 1;  // digits before the point
    // Values below 1 need zeros after the point first: 0.00123 has exponent -3, so intDigits is -2
    // and the fraction becomes "00123".
    if (intDigits <= 0) {
        d.integer = "0";
        d.fraction = std::string(static_cast<size_t>(-intDigits), '0') + digits;
    } else if (static_cast<size_t>(intDigits) >= digits.size()) {
        // The value has more integer digits than significant ones, so zeros fill the gap: 1e20
        // needs 21 digits and gets six zeros.
        d.integer = digits + std::string(static_cast<size_t>(intDigits) - digits.size(), '0');
    } else {
        d.integer = digits.substr(0, static_cast<size_t>(intDigits));
        d.fraction = digits.substr(static_cast<size_t>(intDigits));
    }
    while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.pop_back();
    return d;
}

enum class Rounding { HalfAwayFromZero, HalfEven };

// Rounds the decimal form to n fraction digits (exactly n digits kept).
void RoundDecimal(DecimalText& d, int n, Rounding mode) {
    std::string frac = d.fraction;
    // Nothing to round off; padding keeps the promise of exactly n digits.
    if (static_cast<int>(frac.size()) <= n) {
        d.fraction = frac + std::string(static_cast<size_t>(n) - frac.size(), '0');
        return;
    }
    char next = frac[static_cast<size_t>(n)];
    // Tells an exact half from anything above it: 2.3451 goes up in both modes.
    bool restNonZero = frac.find_first_not_of('0', static_cast<size_t>(n) + 1) != std::string::npos;
    // Integer and kept digits are joined so that a carry can cross the point: 9.996 with n = 2
    // goes from "999" to "1000", split again as "10" and "00".
    std::string all = d.integer + frac.substr(0, static_cast<size_t>(n));
    bool up = false;
    if (next > '5') up = true;
    else if (next == '5') {
        if (mode == Rounding::HalfAwayFromZero || restNonZero) up = true;
        else up = ((all.back() - '0') % 2) == 1;
    }
    if (up) {
        int i = static_cast<int>(all.size()) - 1;
        while (i >= 0) {
            if (all[static_cast<size_t>(i)] == '9') { all[static_cast<size_t>(i)] = '0'; --i; }
            else { ++all[static_cast<size_t>(i)]; break; }
        }
        // The carry ran past the first digit, which happens only when all digits were nines.
        if (i < 0) all.insert(all.begin(), '1');
    }
    // Counted from the right, because a carry may have lengthened the integer part.
    size_t intLen = all.size() - static_cast<size_t>(n);
    d.integer = all.substr(0, intLen);
    d.fraction = all.substr(intLen);
    size_t nz = d.integer.find_first_not_of('0');
    d.integer = nz == std::string::npos ? "0" : d.integer.substr(nz);
}

bool IsZero(const DecimalText& d) {
    return d.integer == "0" && d.fraction.find_first_not_of('0') == std::string::npos;
}

std::string Join(const DecimalText& d) {
    std::string out;
    // The sign is decided after rounding, so -0.004 with two decimals gives "0.00".
    if (d.negative && !IsZero(d)) out += '-';
    out += d.integer;
    if (!d.fraction.empty()) {
        out += '.';
        out += d.fraction;
    }
    return out;
}

} // namespace

std::string FormatFixed(double value, int decimals) {
    // RoundDecimal converts the count to an unsigned size, so a negative one must stop here.
    if (decimals < 0) RaiseError(vberr::InvalidProcedureCall);
    DecimalText d = ToDecimalText(value);
    RoundDecimal(d, decimals, Rounding::HalfAwayFromZero);
    return Join(d);
}

std::string PlainNumberText(double value) { return Join(ToDecimalText(value)); }

int16_t GetDecimalPlaces(std::string_view numberText) {
    size_t dot = numberText.find('.');
    if (dot == std::string_view::npos) return 2;
    size_t n = numberText.size() - dot - 1;
    if (n < 2) return 2;
    return n > 32767 ? int16_t(32767) : static_cast<int16_t>(n);
}

int16_t DecimalsNeeded(double value) { return GetDecimalPlaces(PlainNumberText(value)); }

// A count of 0 does not survive the round trip: its mask "0.0" reads back through MaskDecimals as
// 1.
std::string BuildDecimalMask(int16_t n) {
    if (n <= 1) return "0.0";
    return "0." + std::string(static_cast<size_t>(n), '0');
}

int MaskDecimals(std::string_view mask) {
    size_t dot = mask.find('.');
    return dot == std::string_view::npos ? 0 : static_cast<int>(mask.size() - dot - 1);
}

std::string FormatDecimalAmount(double value, int16_t n) {
    if (n < 0) RaiseError(vberr::InvalidProcedureCall);
    if (n == 0) return FormatFixed(value, 0);
    // Zeros are only removed, never added to reach two decimals: with n = 1, 17.5 stays "17.5".
    std::string v = FormatFixed(value, n);
    size_t dot = v.find('.');
    if (dot == std::string::npos) return FormatFixed(value, 2);
    while (v.size() - dot - 1 > 2 && v.back() == '0') v.pop_back();
    return v;
}

std::string FormatTextNumber(const std::string& value, int decimals, int minIntegerDigits) {
    double x = 0.0;
    if (!TryParseNumber(value, x)) return value;
    std::string t = FormatFixed(x, decimals);
    // The sign is set aside so that padding goes behind it: "-5" with no decimals and two integer
    // digits gives "-05".
    bool neg = !t.empty() && t[0] == '-';
    std::string body = neg ? t.substr(1) : t;
    size_t dot = body.find('.');
    size_t intLen = dot == std::string::npos ? body.size() : dot;
    if (static_cast<int>(intLen) < minIntegerDigits)
        body.insert(0, static_cast<size_t>(minIntegerDigits) - intLen, '0');
    return neg ? "-" + body : body;
}

// Rounds the decimal digits and reads the text back, so ties are judged as written: with two
// decimals 2.675 gives 2.68 and 2.665 gives 2.66.
double RoundHalfEven(double value, int decimals) {
    DecimalText d = ToDecimalText(value);
    RoundDecimal(d, decimals, Rounding::HalfEven);
    return std::strtod(Join(d).c_str(), nullptr);
}

std::string ExchangeRateText(double rate) {
    DecimalText d = ToDecimalText(rate);
    RoundDecimal(d, 6, Rounding::HalfAwayFromZero);
    while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.pop_back();
    return Join(d);
}

// Reading the written text back keeps number and text on one rounding.
double SixDecimalExchangeRate(double rate) { return std::strtod(ExchangeRateText(rate).c_str(), nullptr); }

double ComputeTaxAmountDR(double base, double rate) {
    int16_t d = DecimalsNeeded(base);
    // Raising the base by almost half a unit of its last decimal can change the result: base 0.28
    // at 0.16 gives about 0.0456, so 0.05, where the plain product 0.0448 would give 0.04.
    double x = (base + std::pow(10.0, -d) / 2.0 - 1e-12) * rate;
    return RoundHalfEven(x, d);
}

bool ItemEqualsKey(const Variant& item, const std::string& key) {
    if (item.IsNull() || item.IsObject()) return false;
    if (item.IsString()) return item.AsString() == key;
    // Settled before the numeric comparison, so an Empty item does not match "0".
    if (item.IsEmpty()) return key.empty();
    // A number compares with a text by value, as a loose VB comparison does.
    double k = 0.0;
    if (!TryParseNumber(key, k)) return false;
    // The number 3 matches the key "3.0", while the text item "3" matches only "3".
    return CDbl(item) == k;
}

} // namespace fiscora
