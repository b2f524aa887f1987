#pragma once
// VB Format(value, mask) with a fixed locale: "." is the decimal separator,
// there is no thousands separator unless the mask asks for grouping, and the
// date forms are invariant.
//
// Number masks: digit placeholders "0" (digit or zero), "#" (digit or
// nothing), "?" (digit or blank); the first "." is the decimal point (it is
// written even when no decimal follows: Format(3, "0.") is "3."); "," between
// integer placeholders groups thousands, "," just before the point scales by
// 1000; "%" multiplies by 100; "\x" and "..." are literals; up to four
// sections separated by ";" (positive; negative; zero; Null). Rounding is
// half away from zero on the value's 15-significant-digit decimal form, so
// Format(2.675, "0.00") is "2.68" and Format(0.125, "0.00") is "0.13".
//
// Date masks (tokens case-insensitive): yyyy yy y, mm m (month; minutes right
// after an hour or right before a second), mmm mmmm, dd d ddd dddd, hh h,
// nn n, ss s, AM/PM am/pm A/P a/p, w, q, ttttt, c. Other characters are
// literals ("T" in "yyyy-MM-ddTHH:nn:ss").
//
// Named formats: "General Number", "Fixed", "Standard", "Percent",
// "Yes/No", "True/False", "On/Off", "General Date", "Short Date",
// "Medium Date" (dd-mmm-yy),
// "Long Time", "Medium Time", "Short Time" (any case).
#include "platform/runtime/Variant.h"

#include <string>
#include <string_view>

namespace fiscora {

// Format(value, mask). An empty mask gives the value's plain text (CStr);
// Null gives "" (the Null section when the mask has four). A text is
// formatted as a number when it is numeric, as a date when it reads as a
// date and the mask is a date mask, and is returned unchanged otherwise.
std::string Format(const Variant& value, std::string_view mask = {});
std::string Format(double value, std::string_view mask);
// A Boolean formats as VB's -1 / 0 (not as the 1 a plain conversion gives).
inline std::string Format(bool value, std::string_view mask) { return Format(Variant(value), mask); }

// The number and date engines, for callers that already know the kind.
std::string FormatNumber(double value, std::string_view mask);
std::string FormatDate(DateValue date, std::string_view mask);

// True when the mask (after named-format expansion) is a date/time mask: it
// has date tokens and no number placeholder. A Date value (or a text that
// reads as a date) is formatted as a date whenever the mask has date tokens
// (HasDateTokens), so the digits of "YYYY-MM-DDT00:00:00" are literals.
bool IsDateMask(std::string_view mask);
bool HasDateTokens(std::string_view mask);

// printf's "%.<precision>e" of `value` ("1.50000000000000e+01"), written
// without the C library's formatting machinery (the digits of every amount
// pass through it).
std::string ExponentText(double value, int precision);

// The locale's decimal separator: what Format(0, ".") gives.
inline constexpr char kDecimalSeparator = '.';

} // namespace fiscora
