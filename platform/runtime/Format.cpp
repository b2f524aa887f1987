/*
 * Turns numbers, dates and variants into text under VB-style masks. Format looks at the value's
 * type and at what ScanMask finds in the mask, then hands over to FormatNumber or FormatDate. The
 * number path splits the mask into sections, parses the chosen one into a NumMask, has
 * DecimalDigits produce rounded digits and lets FormatSection lay them over the placeholders. The
 * date path turns the mask into DateTok entries and prints each from one split of the date. The
 * functions share constant tables but no mutable state, and a mask is parsed again on each call.
 */
#include "platform/runtime/Format.h"

#include "platform/runtime/ComError.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fiscora {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which the
// bytes of UTF-8 text would be where char is signed.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Requires pos <= s.size(). The unsigned subtraction would wrap for a larger pos; callers pass an
// index they have just checked against the size.
bool IStartsWith(std::string_view s, size_t pos, std::string_view prefix) {
    return s.size() - pos >= prefix.size() && IEquals(s.substr(pos, prefix.size()), prefix);
}

// Named formats expand to masks; "General Number" and "General Date" are
// handled by the callers (they are the plain text forms).
std::string_view ExpandNamed(std::string_view mask) {
    struct Named { std::string_view name, mask; };
    static constexpr Named kNamed[] = {
        {"Fixed", "0.00"},           {"Standard", "#,##0.00"},
        {"Percent", "0.00%"},        {"Short Date", "dd/mm/yyyy"},
        {"Medium Date", "dd-mmm-yy"},
        {"Long Time", "hh:nn:ss"},   {"Medium Time", "hh:nn AM/PM"},
        {"Short Time", "hh:nn"},
    };
    for (const auto& n : kNamed)
        if (IEquals(mask, n.name)) return n.mask;
    // A mask that is no known name comes back as it was given. The view then points into the
    // caller's text, not into the static table, so it must not outlive that text.
    return mask;
}

// ---------------------------------------------------------------------------
// Number masks

// Splits a mask into its ";" sections (quotes and escapes respected).
std::vector<std::string_view> SplitSections(std::string_view mask) {
    // The result has at least one element, because the tail after the last ";" is pushed even when
    // empty: "0;;" gives "0", "" and "". The views point into the mask. Callers test the size
    // before reading the second, third or fourth section, and treat an empty second or third one
    // as not given.
    std::vector<std::string_view> out;
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i < mask.size(); ++i) {
        char c = mask[i];
        if (c == '"') quoted = !quoted;
        else if (!quoted && c == '\\') ++i;
        else if (!quoted && c == ';') {
            out.push_back(mask.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(mask.substr(start));
    return out;
}

// One element of a number section. The three digit kinds differ in what they print when no digit
// falls on them: Zero is covered by padding, Hash prints nothing and Question prints a blank.
struct NumTok {
    enum Kind { Zero, Hash, Question, Point, Literal } kind;
    std::string text;  // Literal only
};

// A parsed number section. The token lists keep the literals in place, while the counts tell
// FormatSection how many digits to round to, pad to and keep. Commas leave no token behind; they
// survive as grouping or scaleThousands.
struct NumMask {
    std::vector<NumTok> intPart;   // tokens before the point
    std::vector<NumTok> fracPart;  // tokens after it
    bool hasPoint = false;
    bool grouping = false;
    int scaleThousands = 0;
    int percent = 0;
    int intPlaceholders = 0;
    // Placeholders from the leftmost "0" to the point, whatever their kind: "#,##0" gives 1, and
    // "0##" gives 3, so 7 prints as "007".
    int minIntDigits = 0;
    int fracPlaceholders = 0;
    // Position of the last "0" after the point, counted in placeholders: ".0#0#" gives 3, so the
    // "#" in between also keeps its digit.
    int minFracDigits = 0;
};

bool IsDigitTok(const NumTok& t) { return t.kind == NumTok::Zero || t.kind == NumTok::Hash || t.kind == NumTok::Question; }

NumMask ParseNumberMask(std::string_view s) {
    NumMask m;
    // Points at the list being filled and moves to fracPart at the first ".". The literal helper
    // writes through it too, so text lands on the side of the point where it stands in the mask.
    std::vector<NumTok>* part = &m.intPart;
    // Commas are resolved after the scan: grouping when a placeholder stands
    // on both sides, scaling when they stand right before the point/end.
    std::vector<size_t> commaPositions;  // index into intPart where a comma stood
    // Joins neighbouring literal characters into one token. A placeholder between two literals
    // keeps them apart, which preserves their order around the digits.
    auto literal = [&](std::string t) {
        if (!part->empty() && part->back().kind == NumTok::Literal) part->back().text += t;
        else part->push_back({NumTok::Literal, std::move(t)});
    };
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
        case '0': part->push_back({NumTok::Zero, {}}); break;
        case '#': part->push_back({NumTok::Hash, {}}); break;
        case '?': part->push_back({NumTok::Question, {}}); break;
        case '.':
            if (!m.hasPoint) {
                m.hasPoint = true;
                part = &m.fracPart;
            } else {
                literal(".");
            }
            break;
        // Records how many integer tokens stood before the comma, since its meaning depends on
        // placeholders not yet read. A comma after the point is dropped: it neither prints nor
        // scales.
        case ',':
            if (part == &m.intPart) commaPositions.push_back(m.intPart.size());
            break;
        // Each "%" both prints where it stands and counts as one more multiplication by 100 in
        // FormatSection.
        case '%':
            ++m.percent;
            literal("%");
            break;
        case '\\':
            // Consumes the escaped character as well, so "\0" prints a 0 instead of adding a
            // placeholder. A backslash at the very end of the section has nothing to escape and
            // prints nothing.
            if (i + 1 < s.size()) literal(std::string(1, s[++i]));
            break;
        case '"': {
            size_t end = s.find('"', i + 1);
            // An unclosed quote takes the rest of the section as literal. Setting i to end lets
            // the loop's own increment step past the closing quote.
            if (end == std::string_view::npos) end = s.size();
            literal(std::string(s.substr(i + 1, end - i - 1)));
            i = end;
            break;
        }
        default: literal(std::string(1, c)); break;
        }
    }
    // Placeholder counts.
    int firstZero = -1, idx = 0;
    for (const auto& t : m.intPart) {
        if (!IsDigitTok(t)) continue;
        if (t.kind == NumTok::Zero && firstZero < 0) firstZero = idx;
        ++idx;
    }
    m.intPlaceholders = idx;
    m.minIntDigits = firstZero < 0 ? 0 : idx - firstZero;
    idx = 0;
    for (const auto& t : m.fracPart) {
        if (!IsDigitTok(t)) continue;
        ++idx;
        if (t.kind == NumTok::Zero) m.minFracDigits = idx;
    }
    m.fracPlaceholders = idx;
    // Commas: count the placeholders before each comma position.
    for (size_t pos : commaPositions) {
        int before = 0, after = 0;
        for (size_t k = 0; k < m.intPart.size(); ++k)
            if (IsDigitTok(m.intPart[k])) (k < pos ? before : after)++;
        if (before > 0 && after > 0) m.grouping = true;
        else if (before > 0 && after == 0) ++m.scaleThousands;
    }
    return m;
}

// The magnitude of `value` as decimal digits rounded half away from zero to
// `decimals` places, taken from its 15-significant-digit form.
void DecimalDigits(double value, int decimals, std::string& intDigits, std::string& fracDigits) {
    // Works on text because binary values sit slightly off their decimal form: 2.675 is stored a
    // little below itself, but its 15-digit text is "2.67500000000000e+00", so two decimals give
    // "2.68". The value must be finite, as the split below relies on the exponent being there.
    intDigits.clear();
    fracDigits.clear();
    double a = std::fabs(value);
    std::string intS, fracS;
    if (a != 0.0) {
        const std::string s = ExponentText(a, 14);
        size_t epos = s.find('e');
        int exp = std::atoi(s.c_str() + epos + 1);
        // Drops the point at index 1, leaving the leading digit and the 14 decimals as one run of
        // 15 digits. The exponent then says where the point falls in that run.
        std::string mant = s.substr(0, 1) + s.substr(2, epos - 2);  // 15 digits
        if (exp >= 0) {
            // With an exponent of 14 or more the digits end at or before the units place, so zeros
            // fill the rest: 1e20 is 15 digits plus 6 zeros. Smaller exponents cut the run in two:
            // 12.5 has exponent 1, giving "12" and "5000000000000".
            if (static_cast<int>(mant.size()) <= exp + 1) {
                intS = mant + std::string(exp + 1 - mant.size(), '0');
            } else {
                intS = mant.substr(0, exp + 1);
                fracS = mant.substr(exp + 1);
            }
        } else {
            // Below 1 the integer part stays empty and zeros restore the places after the point:
            // 0.00123 has exponent -3, so two zeros go before "123...".
            fracS = std::string(-exp - 1, '0') + mant;
        }
    }
    // The first dropped digit alone decides the rounding, and it must be read before the resize
    // removes it. Zeros then fill up to exactly `decimals` digits, so the caller can match digits
    // to placeholders by index.
    bool roundUp = static_cast<int>(fracS.size()) > decimals && fracS[decimals] >= '5';
    if (static_cast<int>(fracS.size()) > decimals) fracS.resize(decimals);
    fracS.append(decimals - fracS.size(), '0');
    if (roundUp) {
        // Carries through the nines. For 9.999 at two decimals, "99" becomes "00", the carry turns
        // the integer "9" into "0", and the last step inserts a "1" in front to give "10" and
        // "00". An empty integer part takes the same path, so 0.999 becomes "1" and "00".
        int i = static_cast<int>(fracS.size()) - 1;
        for (; i >= 0; --i) {
            if (fracS[i] == '9') fracS[i] = '0';
            else { ++fracS[i]; break; }
        }
        if (i < 0) {
            int j = static_cast<int>(intS.size()) - 1;
            for (; j >= 0; --j) {
                if (intS[j] == '9') intS[j] = '0';
                else { ++intS[j]; break; }
            }
            if (j < 0) intS.insert(intS.begin(), '1');
        }
    }
    // A value that is below 1 after rounding yields no integer digits at all. Whether a 0 shows is
    // left to the mask: 0.5 is ".50" under "#.00" and "0.50" under "0.00".
    size_t nz = intS.find_first_not_of('0');
    intDigits = nz == std::string::npos ? std::string() : intS.substr(nz);
    fracDigits = fracS;
}

// Expects a magnitude; the sign is the caller's business. allZero reports whether the digits left
// after scaling and rounding are all zero, which FormatNumber uses to drop a minus.
std::string FormatSection(double magnitude, const NumMask& m, bool& allZero) {
    double v = magnitude;
    for (int i = 0; i < m.percent; ++i) v *= 100.0;
    for (int i = 0; i < m.scaleThousands; ++i) v /= 1000.0;
    std::string intD, fracD;
    DecimalDigits(v, m.fracPlaceholders, intD, fracD);
    // Must come before the padding below, which would make intD non-empty even for zero.
    allZero = intD.empty() && fracD.find_first_not_of('0') == std::string::npos;
    // Pads the integer digits on the left up to the mask's minimum. The loop after it drops
    // trailing fraction zeros beyond the last "0" placeholder: under "0.0#", 1.5 arrives as "50"
    // and leaves as "5", while 2 keeps one zero and prints "2.0".
    if (static_cast<int>(intD.size()) < m.minIntDigits) intD.insert(0, m.minIntDigits - intD.size(), '0');
    while (static_cast<int>(fracD.size()) > m.minFracDigits && fracD.back() == '0') fracD.pop_back();

    std::string out;
    const int L = static_cast<int>(intD.size());
    // Puts a comma after a digit when the number of digits still to come is a non-zero multiple of
    // three. For 1234567 that is after the 1 (6 left) and the 4 (3 left).
    auto putDigit = [&](int i) {
        out += intD[i];
        int rest = L - 1 - i;
        if (m.grouping && rest > 0 && rest % 3 == 0) out += ',';
    };
    if (m.intPlaceholders == 0) {
        // No integer placeholder: the integer digits go where the point is.
        for (const auto& t : m.intPart) out += t.text;
        for (int i = 0; i < L; ++i) putDigit(i);
    } else {
        int j = 0;  // placeholder index from the left
        for (const auto& t : m.intPart) {
            if (!IsDigitTok(t)) {
                out += t.text;
                continue;
            }
            // Digits align to the right-hand placeholder. Under "#,##0" there are 4 placeholders:
            // for 5 the index is -3, -2, -1, then 0, so only the last one prints. For 1234567 the
            // first placeholder gets index 3, and the three digits before it are written there
            // too, so none is lost. Literals keep their place: 1234 under "00-00" is "12-34".
            int digit = L - (m.intPlaceholders - j);  // digit index for this placeholder
            if (j == 0)
                for (int i = 0; i < digit; ++i) putDigit(i);  // overflow digits
            if (digit >= 0) putDigit(digit);
            else if (t.kind == NumTok::Question) out += ' ';
            ++j;
        }
    }
    if (m.hasPoint) out += kDecimalSeparator;
    // Placeholders past the trimmed digits print a blank for "?" and nothing for "#". A "0" is not
    // among them, since trimming stops at minFracDigits.
    int k = 0;
    for (const auto& t : m.fracPart) {
        if (!IsDigitTok(t)) {
            out += t.text;
            continue;
        }
        if (k < static_cast<int>(fracD.size())) out += fracD[k];
        else if (t.kind == NumTok::Question) out += ' ';
        ++k;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Date masks

const char* const kMonthNames[] = {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio",
                                   "agosto", "septiembre", "octubre", "noviembre", "diciembre"};
// Starts at Sunday to match Weekday() - 1; reordering it would shift the day names.
const char* const kDayNames[] = {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"};

std::string Abbrev(const char* name) {
    // First three characters (UTF-8 aware for "sábado"/"miércoles").
    std::string s(name), out;
    int chars = 0;
    for (size_t i = 0; i < s.size() && chars < 3; ++i) {
        out += s[i];
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 &&
            (i + 1 >= s.size() || (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80))
            ++chars;
    }
    return out;
}

// One element of a date mask. Minute and Minute2 come from "n" or "nn", or from an "m" or "mm"
// that ParseDateMask reclassifies by its neighbours.
struct DateTok {
    enum Kind { Lit, Year4, Year2, DayOfYear, Month, Month2, MonthAbbr, MonthName, Minute, Minute2, Day, Day2,
                DayAbbr, DayName, Hour, Hour2, Second, Second2, AmPm, AP, Weekday, WeekOfYear, Quarter,
                LongTime, General } kind;
    std::string text;  // literal text, or the case form of AM/PM
};

// Letters that are read as runs in a mask. ParseDateMask and ScanMask both use this test, so a
// letter added here needs a case in the parser's switch as well, or its run would be skipped
// without a token.
bool IsDateLetter(char c) {
    switch (Lower(c)) {
    case 'y': case 'm': case 'd': case 'h': case 'n': case 's': case 'w': case 'q': return true;
    default: return false;
    }
}

std::vector<DateTok> ParseDateMask(std::string_view s) {
    std::vector<DateTok> toks;
    auto literal = [&](std::string t) {
        if (!toks.empty() && toks.back().kind == DateTok::Lit) toks.back().text += t;
        else toks.push_back({DateTok::Lit, std::move(t)});
    };
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        char lc = Lower(c);
        if (c == '"') {
            size_t end = s.find('"', i + 1);
            if (end == std::string_view::npos) end = s.size();
            literal(std::string(s.substr(i + 1, end - i - 1)));
            i = end + 1;
            continue;
        }
        if (c == '\\') {
            if (i + 1 < s.size()) literal(std::string(1, s[i + 1]));
            i += 2;
            continue;
        }
        // The multi-character tokens are tried before single letters. Otherwise "am/pm" would
        // print its "a" as a literal and read each "m" as a month. The matched text is kept
        // because its case decides the case of the output.
        if (IStartsWith(s, i, "am/pm")) { toks.push_back({DateTok::AmPm, std::string(s.substr(i, 5))}); i += 5; continue; }
        if (IStartsWith(s, i, "a/p")) { toks.push_back({DateTok::AP, std::string(s.substr(i, 3))}); i += 3; continue; }
        if (IStartsWith(s, i, "ttttt")) { toks.push_back({DateTok::LongTime, {}}); i += 5; continue; }
        if (lc == 'c' ) { toks.push_back({DateTok::General, {}}); ++i; continue; }
        if (!IsDateLetter(c)) {
            literal(std::string(1, c));
            ++i;
            continue;
        }
        // Counts a run of the same letter in either case, and its length picks the form. Lengths
        // beyond the longest form fold into it, so "yyy" acts as "yyyy" and "hhh" as "hh".
        size_t n = 1;
        while (i + n < s.size() && Lower(s[i + n]) == lc) ++n;
        switch (lc) {
        case 'y':
            if (n == 1) toks.push_back({DateTok::DayOfYear, {}});
            else if (n == 2) toks.push_back({DateTok::Year2, {}});
            else toks.push_back({DateTok::Year4, {}});
            break;
        case 'm':
            if (n == 1) toks.push_back({DateTok::Month, {}});
            else if (n == 2) toks.push_back({DateTok::Month2, {}});
            else if (n == 3) toks.push_back({DateTok::MonthAbbr, {}});
            else toks.push_back({DateTok::MonthName, {}});
            break;
        case 'd':
            if (n == 1) toks.push_back({DateTok::Day, {}});
            else if (n == 2) toks.push_back({DateTok::Day2, {}});
            else if (n == 3) toks.push_back({DateTok::DayAbbr, {}});
            else toks.push_back({DateTok::DayName, {}});
            break;
        case 'h': toks.push_back({n == 1 ? DateTok::Hour : DateTok::Hour2, {}}); break;
        case 'n': toks.push_back({n == 1 ? DateTok::Minute : DateTok::Minute2, {}}); break;
        case 's': toks.push_back({n == 1 ? DateTok::Second : DateTok::Second2, {}}); break;
        case 'w': toks.push_back({n == 1 ? DateTok::Weekday : DateTok::WeekOfYear, {}}); break;
        case 'q': toks.push_back({DateTok::Quarter, {}}); break;
        }
        i += n;
    }
    // "m"/"mm" right after an hour or right before a second means minutes.
    for (size_t k = 0; k < toks.size(); ++k) {
        auto& t = toks[k];
        if (t.kind != DateTok::Month && t.kind != DateTok::Month2) continue;
        bool afterHour = false, beforeSecond = false;
        for (size_t p = k; p-- > 0;) {
            if (toks[p].kind == DateTok::Lit) continue;
            afterHour = toks[p].kind == DateTok::Hour || toks[p].kind == DateTok::Hour2;
            break;
        }
        for (size_t p = k + 1; p < toks.size(); ++p) {
            if (toks[p].kind == DateTok::Lit) continue;
            beforeSecond = toks[p].kind == DateTok::Second || toks[p].kind == DateTok::Second2;
            break;
        }
        if (afterHour || beforeSecond) t.kind = t.kind == DateTok::Month ? DateTok::Minute : DateTok::Minute2;
    }
    return toks;
}

std::string Pad2(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

int Weekday(DateValue d) {  // 1 = Sunday
    long long days = static_cast<long long>(std::floor(d.days));
    // 1899-12-30 (day 0) was a Saturday.
    long long w = ((days + 6) % 7 + 7) % 7;  // 0 = Sunday
    return static_cast<int>(w) + 1;
}

int DayOfYear(const DateParts& p) {
    // Subtracting two serials leaves leap years to DateSerial. The + 1 makes 1 January day 1, so 1
    // February is 32.
    return static_cast<int>(DateSerial(p.year, p.month, p.day).days - DateSerial(p.year, 1, 1).days) + 1;
}

} // namespace

namespace {
// Scans a mask for date tokens and number placeholders.
void ScanMask(std::string_view maskIn, bool& dateTokens, bool& placeholders) {
    // Expansion comes first so that "Short Date" is judged by "dd/mm/yyyy" and "Fixed" by "0.00",
    // not by the letters of their names.
    std::string_view mask = ExpandNamed(maskIn);
    dateTokens = placeholders = false;
    if (IEquals(mask, "General Date")) {
        dateTokens = true;
        return;
    }
    // These names are matched whole because their letters would mislead the scan: the "y", "s" and
    // "n" of "Yes/No" would count as date tokens.
    for (std::string_view n : {"General Number", "Yes/No", "True/False", "On/Off"})
        if (IEquals(mask, n)) return;
    bool quoted = false;
    for (size_t i = 0; i < mask.size(); ++i) {
        char c = mask[i];
        if (c == '"') { quoted = !quoted; continue; }
        if (quoted) continue;
        if (c == '\\') { ++i; continue; }
        // Both flags can be set by one mask: "0 d" has a placeholder and a date letter. IsDateMask
        // then says no, while HasDateTokens says yes. Quoted or escaped characters set neither.
        if (c == '0' || c == '#' || c == '?') placeholders = true;
        if (IsDateLetter(c) || IStartsWith(mask, i, "ttttt") || Lower(c) == 'c' || IStartsWith(mask, i, "am/pm"))
            dateTokens = true;
    }
}
} // namespace

bool IsDateMask(std::string_view mask) {
    bool dateTokens, placeholders;
    ScanMask(mask, dateTokens, placeholders);
    return dateTokens && !placeholders;
}

bool HasDateTokens(std::string_view mask) {
    bool dateTokens, placeholders;
    ScanMask(mask, dateTokens, placeholders);
    return dateTokens;
}

std::string FormatNumber(double value, std::string_view maskIn) {
    std::string_view mask = ExpandNamed(maskIn);
    if (mask.empty() || IEquals(mask, "General Number")) return DoubleToText(value);
    if (IEquals(mask, "Yes/No")) return value != 0.0 ? "Yes" : "No";
    if (IEquals(mask, "True/False")) return value != 0.0 ? "True" : "False";
    if (IEquals(mask, "On/Off")) return value != 0.0 ? "On" : "Off";
    // Infinities and NaN leave here because DecimalDigits needs a decimal exponent in the text.
    // The two-word formats above only compare with zero, so they accept such values.
    if (!std::isfinite(value)) return DoubleToText(value);
    auto sections = SplitSections(mask);
    bool allZero = false;
    // The section is chosen from the value before rounding. An empty section falls through to the
    // first one, so 0 under "0.0;;" prints "0.0".
    if (value == 0.0 && sections.size() >= 3 && !sections[2].empty())
        return FormatSection(0.0, ParseNumberMask(sections[2]), allZero);
    // A negative section receives the magnitude and gets no automatic minus, so it must show the
    // sign itself: -5 under "0;(0)" is "(5)". With that section empty or absent, the first one is
    // used and a minus is added below.
    if (value < 0.0 && sections.size() >= 2 && !sections[1].empty())
        return FormatSection(-value, ParseNumberMask(sections[1]), allZero);
    // The minus goes before the whole section, literals included: -5 under "$0" is "-$5".
    std::string body = FormatSection(std::fabs(value), ParseNumberMask(sections[0]), allZero);
    // A negative value that rounds to zero is written without a sign.
    if (value < 0.0 && !allZero) return "-" + body;
    return body;
}

std::string FormatDate(DateValue d, std::string_view maskIn) {
    std::string_view mask = ExpandNamed(maskIn);
    if (mask.empty() || IEquals(mask, "General Date")) return FormatDateDefault(d);
    DateParts p = SplitDate(d);
    auto toks = ParseDateMask(mask);
    // The hour is settled before anything is printed because AM/PM usually follows it in the mask.
    // Hours 0 and 12 both print as 12, and 13:05 under "hh:nn AM/PM" is "01:05 PM".
    bool twelveHour = false;
    for (const auto& t : toks)
        if (t.kind == DateTok::AmPm || t.kind == DateTok::AP) twelveHour = true;
    int hour = p.hour;
    if (twelveHour) {
        hour = p.hour % 12;
        if (hour == 0) hour = 12;
    }
    std::string out;
    for (const auto& t : toks) {
        switch (t.kind) {
        case DateTok::Lit: out += t.text; break;
        case DateTok::Year4: {
            char b[16];
            std::snprintf(b, sizeof b, "%04d", p.year);
            out += b;
            break;
        }
        // The added 100 keeps the result in 0..99 even if the year is negative.
        case DateTok::Year2: out += Pad2(((p.year % 100) + 100) % 100); break;
        case DateTok::DayOfYear: out += std::to_string(DayOfYear(p)); break;
        case DateTok::Month: out += std::to_string(p.month); break;
        case DateTok::Month2: out += Pad2(p.month); break;
        case DateTok::MonthAbbr: out += Abbrev(kMonthNames[p.month - 1]); break;
        case DateTok::MonthName: out += kMonthNames[p.month - 1]; break;
        case DateTok::Day: out += std::to_string(p.day); break;
        case DateTok::Day2: out += Pad2(p.day); break;
        case DateTok::DayAbbr: out += Abbrev(kDayNames[Weekday(d) - 1]); break;
        case DateTok::DayName: out += kDayNames[Weekday(d) - 1]; break;
        case DateTok::Hour: out += std::to_string(hour); break;
        case DateTok::Hour2: out += Pad2(hour); break;
        case DateTok::Minute: out += std::to_string(p.minute); break;
        case DateTok::Minute2: out += Pad2(p.minute); break;
        case DateTok::Second: out += std::to_string(p.second); break;
        case DateTok::Second2: out += Pad2(p.second); break;
        case DateTok::AmPm: {
            // The case of the marker's first letter in the mask sets the case of the whole output.
            // The test uses p.hour, since the 12-hour value no longer tells morning from
            // afternoon.
            bool upper = std::isupper(static_cast<unsigned char>(t.text[0]));
            out += p.hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
            break;
        }
        case DateTok::AP: {
            bool upper = std::isupper(static_cast<unsigned char>(t.text[0]));
            out += p.hour < 12 ? (upper ? "A" : "a") : (upper ? "P" : "p");
            break;
        }
        case DateTok::Weekday: out += std::to_string(Weekday(d)); break;
        case DateTok::WeekOfYear: {
            // Sunday first day of the week, the week of 1 January the first week.
            int jan1 = Weekday(DateSerial(p.year, 1, 1));
            // Shifts the day of the year by the weekday of 1 January so that weeks turn on
            // Sundays. In 2024 that day was a Monday (2): Saturday 6 January gives 6 / 7 + 1 = 1,
            // and Sunday 7 January gives 7 / 7 + 1 = 2.
            out += std::to_string((DayOfYear(p) + jan1 - 2) / 7 + 1);
            break;
        }
        case DateTok::Quarter: out += std::to_string((p.month - 1) / 3 + 1); break;
        // Uses p.hour, so this form stays on the 24-hour clock even when the mask also has an
        // AM/PM token.
        case DateTok::LongTime: out += Pad2(p.hour) + ":" + Pad2(p.minute) + ":" + Pad2(p.second); break;
        case DateTok::General: out += FormatDateDefault(d); break;
        }
    }
    return out;
}

std::string Format(double value, std::string_view mask) {
    // Under a date mask the number is taken as a day serial, its fraction being the time of day.
    if (IsDateMask(mask)) return FormatDate(DateValue{value}, mask);
    return FormatNumber(value, mask);
}

std::string Format(const Variant& value, std::string_view mask) {
    if (mask.empty()) {
        if (value.IsNull()) return "";
        return Str(value);
    }
    // Plain numbers and numeric texts follow this stricter test: with digits in the mask they stay
    // numbers, even beside date letters.
    bool dateMask = IsDateMask(mask);
    // A date keeps to the date reading whenever the mask has date tokens, so
    // that digits in "YYYY-MM-DDT00:00:00" are literals.
    bool dateValueMask = HasDateTokens(mask);
    switch (value.Type()) {
    case VarType::Null: {
        auto sections = SplitSections(mask);
        // The fourth section is run as a number section on 0, so a literal such as "n/a" in quotes
        // comes out as its text. Date masks and masks with fewer sections give "".
        if (!dateMask && sections.size() >= 4) {
            bool z;
            return FormatSection(0.0, ParseNumberMask(sections[3]), z);
        }
        return "";
    }
    // Empty counts as zero: day 0, 30 December 1899, under a date mask, and the number 0
    // otherwise.
    case VarType::Empty: return dateMask ? FormatDate(DateValue{0.0}, mask) : FormatNumber(0.0, mask);
    // Without date tokens the date prints as its serial, so day 1.5 under "0.00" is "1.50".
    case VarType::Date: return dateValueMask ? FormatDate(value.AsDate(), mask) : FormatNumber(value.AsDate().days, mask);
    case VarType::String: {
        double d;
        // The numeric reading is tried before the date reading, so a text such as "45000" under
        // "yyyy" is a day serial and does not go through CDate.
        if (TryParseNumber(value.AsString(), d)) return dateMask ? FormatDate(DateValue{d}, mask) : FormatNumber(d, mask);
        // A text that CDate rejects is an ordinary outcome here, not an error for the caller: the
        // ComError is caught and the text returned as it was. The try also covers the formatting
        // calls.
        try {
            DateValue dv = CDate(value);
            return dateValueMask ? FormatDate(dv, mask) : FormatNumber(dv.days, mask);
        } catch (const ComError&) {
            return value.AsString();
        }
    }
    // There is no break because RaiseError is expected not to return; if it did, control would run
    // on into the numeric conversion below.
    case VarType::Object: RaiseError(value.IsNothing() ? vberr::ObjectVariableNotSet : vberr::TypeMismatch);
    default: {
        double d = CDbl(value);
        return dateMask ? FormatDate(DateValue{d}, mask) : FormatNumber(d, mask);
    }
    }
}

std::string ExponentText(double value, int precision) {
    char buf[512];
    // to_chars does not depend on the C locale, so the point is "." everywhere, and DecimalDigits
    // can rely on its position. It writes no terminating null, hence the string is built from
    // r.ptr. A precision too large for the buffer is reported through r.ec and raised as Overflow.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision);
    if (r.ec != std::errc()) RaiseError(vberr::Overflow);
    return std::string(buf, r.ptr);
}

} // namespace fiscora
