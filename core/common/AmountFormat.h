#pragma once
// Number texts of the CFDI writers, shared by every version's writers and
// the document collections: decimal amounts, decimals needed by a value,
// format masks, the tax amount of a related document and the list
// membership test.
//
// All texts use "." as the decimal separator and no thousands separator,
// whatever the machine's regional settings. Masks round half away from zero
// on the value's decimal form of 15 significant digits (1.005 with two
// decimals gives 1.01).
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace fiscora {

// The value with exactly `decimals` decimals (mask "0.00..."; "0" for 0).
// A value that rounds to zero is written without a minus sign.
std::string FormatFixed(double value, int decimals);

// The value in positional notation (never an exponent), at most 15
// significant digits, no trailing zeros: 1500, 1234.5, 0.000001.
std::string PlainNumberText(double value);

// Decimals of a number written as text: the characters after the first ".",
// at least 2; 2 when there is no ".".
int16_t GetDecimalPlaces(std::string_view numberText);

// Decimals needed by a value: GetDecimalPlaces of its shortest text.
int16_t DecimalsNeeded(double value);

// "0." followed by n zeros; "0.0" for n of 1 or less.
std::string BuildDecimalMask(int16_t n);

// Decimals in a mask such as "0.000000" (0 for "0").
int MaskDecimals(std::string_view mask);

// The value with n decimals, then trailing zeros removed while more than two
// decimals remain (n = 6: 17.5 -> "17.50", 2.1234567 -> "2.123457"); n = 0
// gives an integer text. A negative n raises error 5.
std::string FormatDecimalAmount(double value, int16_t n);

// A number written with a mask: `value` is text; when it is a number it is
// written with `decimals` decimals and at least `minIntegerDigits` integer
// digits (the masks "0.0000", "00"); any other text comes back unchanged.
std::string FormatTextNumber(const std::string& value, int decimals, int minIntegerDigits = 1);

// Tax amount of a related document: with d the decimals of the base,
// (base + 10^-d / 2 - 10^-12) * rate rounded to d decimals, halves to even.
double ComputeTaxAmountDR(double base, double rate);

// Round to `decimals` decimals, halves to even on the decimal form of 15
// significant digits.
double RoundHalfEven(double value, int decimals);

// An exchange rate as the schemas take it (TipoCambio, TipoCambioP,
// TipoCambioDR: at most six decimals): rounded once to six decimals, halves
// away from zero, then written without trailing zeros (19.1234567 ->
// "19.123457", 20.5 -> "20.5", 1 -> "1").
std::string ExchangeRateText(double rate);
// The rate ExchangeRateText writes, as a number: what a loader keeps, so that the
// amounts it converts use the rate the document states.
double SixDecimalExchangeRate(double rate);

// True when an item of the list equals `key` (items are compared, not the
// keys they were filed under; texts compare exactly). Works on any range of
// texts or Variants.
inline bool ItemEqualsKey(const std::string& item, const std::string& key) { return item == key; }
inline bool ItemEqualsKey(const char* item, const std::string& key) { return key == item; }
bool ItemEqualsKey(const Variant& item, const std::string& key);

template <class Range>
bool CollectionExistKey(const Range& list, const std::string& key) {
    for (const auto& item : list)
        if (ItemEqualsKey(item, key)) return true;
    return false;
}

} // namespace fiscora
