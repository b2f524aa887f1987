#pragma once
// VB string functions on UTF-8 texts. Positions and lengths count characters
// (code points), never bytes, and positions are 1-based as in VB. Invalid
// arguments raise VB's error 5 (invalid procedure call).
//
// Text comparison (vbTextCompare) folds case for ASCII, the Latin-1 letters
// (á é í ó ú ñ ü and the rest) and the Windows-1252 letters š œ ž ÿ; it does
// not fold accents (é and e differ, as they do in the Spanish locale).
#include "platform/runtime/Variant.h"

#include <string>
#include <string_view>
#include <vector>

namespace fiscora {

enum class CompareMethod { Binary = 0, Text = 1 };
inline constexpr CompareMethod vbBinaryCompare = CompareMethod::Binary;
inline constexpr CompareMethod vbTextCompare = CompareMethod::Text;

// Number of characters.
long Len(std::string_view s);
std::string Left(std::string_view s, long length);
std::string Right(std::string_view s, long length);
// Mid(s, start[, length]): start < 1 or length < 0 raise 5; a start past the
// end gives "".
std::string Mid(std::string_view s, long start);
std::string Mid(std::string_view s, long start, long length);

// InStr([start,] s1, s2[, compare]): the 1-based position of s2 in s1 at or
// after `start`, 0 when absent. "" in s1 gives 0; "" sought gives `start`
// (0 when start is past the end + 1). start < 1 raises 5.
long InStr(std::string_view s1, std::string_view s2);
long InStr(long start, std::string_view s1, std::string_view s2, CompareMethod compare = vbBinaryCompare);
// InStrRev(s1, s2[, start[, compare]]): search backwards from `start`
// (-1: the end). Found text must lie entirely at or before `start`.
long InStrRev(std::string_view s1, std::string_view s2, long start = -1, CompareMethod compare = vbBinaryCompare);

// Replace(expr, find, repl[, start[, count[, compare]]]): as in VB the result
// begins at `start` (the text before it is dropped); count -1 replaces all.
// An empty `find` returns the text from `start` unchanged.
std::string Replace(std::string_view expr, std::string_view find, std::string_view repl, long start = 1,
                    long count = -1, CompareMethod compare = vbBinaryCompare);

// Split(expr[, delim[, limit[, compare]]]): "" gives no elements; an empty
// delimiter gives the whole text as one element; `limit` caps the count, the
// last element taking the rest.
std::vector<std::string> Split(std::string_view expr, std::string_view delim = " ", long limit = -1,
                               CompareMethod compare = vbBinaryCompare);
std::string Join(const std::vector<std::string>& parts, std::string_view delim = " ");

// Trim of blanks (U+0020) only; tabs and line breaks stay.
std::string Trim(std::string_view s);
std::string LTrim(std::string_view s);
std::string RTrim(std::string_view s);

std::string UCase(std::string_view s);
// The key under which texts compare without regard to case: ASCII and the
// accented Latin letters (U+00C0..U+00DE) lower-cased, every other byte kept.
std::string CaseFoldKey(std::string_view s);
std::string LCase(std::string_view s);

std::string Space(long n);
// String$(n, character): n copies of the first character of `ch` ("" raises 5).
std::string StringOf(long n, std::string_view ch);
// String$(n, code): the code as Chr gives it.
std::string StringOf(long n, long code);

// Chr: the Windows-1252 character of code 0..255 ("€" for 128). ChrW: the
// Unicode character (negative 16-bit values wrap, as VB's Integer codes do).
std::string Chr(long code);
std::string ChrW(long code);
// Asc: the Windows-1252 code of the first character (63 "?" when the code
// page lacks it). AscW: its Unicode code. "" raises 5.
long Asc(std::string_view s);
long AscW(std::string_view s);

// StrComp: -1, 0 or 1.
int StrComp(std::string_view a, std::string_view b, CompareMethod compare = vbBinaryCompare);
// Equality under a compare method.
bool StrEquals(std::string_view a, std::string_view b, CompareMethod compare = vbBinaryCompare);

// VB Hex of a Long: upper case, no leading zeros; negative values as their
// 32-bit two's complement ("FFFFFFFF" for -1).
std::string Hex(long value);

// The text with HTML's special characters (& < > " ') written as character
// references, so that it shows as it stands inside an HTML element or a
// quoted attribute.
std::string HtmlEscapeText(const std::string& text);

} // namespace fiscora
