/*
 * Implements the Variant's subtype queries and the VB-style conversions, rounding, text forms and
 * date arithmetic around it. CDbl is the hub: the other numeric conversions, CDate and Compare
 * fall back on it, so its rules for Empty, Null, Boolean and Nothing reach them too. Text becomes
 * a number through TryParseNumber, and numbers become text through NumberToText. Dates are plain
 * day counts that MakeDate builds and SplitDate takes apart, both relying on the same epoch
 * constant. Conversions that cannot succeed leave through RaiseError, which does not return.
 */
#include "platform/runtime/Variant.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/TestClock.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace fiscora {

Object::~Object() = default;

void RaiseTypeMismatch() { RaiseError(vberr::TypeMismatch); }

// 3000000000 does not fit 32 bits and is stored as a Double, so integers beyond 2^53 may lose
// their last digits.
Variant::Variant(int64_t l) {
    if (l >= std::numeric_limits<int32_t>::min() && l <= std::numeric_limits<int32_t>::max())
        v_ = static_cast<int32_t>(l);
    else
        v_ = static_cast<double>(l);
}

VarType Variant::Type() const {
    // The cases are positions in the declaration of v_, not VarType values: Boolean is position 2
    // but has the value 11. Reordering the alternatives in the header without changing this switch
    // would mislabel values.
    switch (v_.index()) {
    case 0: return VarType::Empty;
    case 1: return VarType::Null;
    case 2: return VarType::Boolean;
    case 3: return VarType::Integer;
    case 4: return VarType::Long;
    case 5: return VarType::Double;
    case 6: return VarType::Date;
    case 7: return VarType::String;
    default: return VarType::Object;
    }
}

// Date is left out although CDbl converts it, so a true answer here is narrower than "CDbl
// succeeds".
bool Variant::IsNumber() const {
    switch (Type()) {
    case VarType::Integer:
    case VarType::Long:
    case VarType::Double:
    case VarType::Boolean: return true;
    default: return false;
    }
}

std::string Variant::TypeName() const {
    switch (Type()) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::Boolean: return "Boolean";
    case VarType::Integer: return "Integer";
    case VarType::Long: return "Long";
    case VarType::Double: return "Double";
    case VarType::Date: return "Date";
    case VarType::String: return "String";
    case VarType::Object: {
        const auto& o = std::get<ObjectRef>(v_);
        return o ? o->TypeName() : "Nothing";
    }
    }
    return "Unknown";
}

// ---------------------------------------------------------------------------
// Text to number

static bool VariantIsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Writes `out` only when it returns true. The grammar is checked by hand before strtod runs, so
// forms that strtod itself would take, such as "inf", "nan" or "0x10", are refused.
bool TryParseNumber(std::string_view text, double& out) {
    size_t b = 0, e = text.size();
    while (b < e && VariantIsBlank(text[b])) ++b;
    while (e > b && VariantIsBlank(text[e - 1])) --e;
    std::string_view t = text.substr(b, e - b);
    if (t.empty()) return false;
    // &H hexadecimal (and &O octal) literals.
    if (t.size() > 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h' || t[1] == 'O' || t[1] == 'o')) {
        int base = (t[1] == 'H' || t[1] == 'h') ? 16 : 8;
        long long v = 0;
        for (size_t i = 2; i < t.size(); ++i) {
            int d;
            char c = t[i];
            if (c >= '0' && c <= '9') d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return false;
            // Stops the octal form at 7; "&O18" fails here.
            if (d >= base) return false;
            v = v * base + d;
            // Testing after each digit keeps v far below the limit of long long, however long the
            // literal is.
            if (v > 0xFFFFFFFFLL) return false;
        }
        // Hex literals of up to 4 digits are Integers, up to 8 Longs (sign-wrapped).
        if (t.size() - 2 <= 4 && base == 16) v = static_cast<int16_t>(v);
        else v = static_cast<int32_t>(static_cast<uint32_t>(v));
        // The number of digits picks the width, not the value: "&HFFFF" gives -1, while "&H0FFFF"
        // has five digits and gives 65535.
        out = static_cast<double>(v);
        return true;
    }
    size_t i = 0;
    if (t[i] == '+' || t[i] == '-') ++i;
    bool digits = false;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) { ++i; digits = true; }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) { ++i; digits = true; }
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-" do
    // not.
    if (!digits) return false;
    // An exponent letter must be followed by digits, so "1e" and "1e+" are refused rather than
    // read as 1.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
        size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        bool ed = false;
        while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) { ++j; ed = true; }
        if (!ed) return false;
        i = j;
    }
    if (i != t.size()) return false;
    // strtod does not know the D exponent, so "1D3" is rewritten to "1e3". The copy also supplies
    // the terminating zero that a string_view lacks.
    std::string s(t);
    for (char& c : s)
        if (c == 'd' || c == 'D') c = 'e';
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // Only overflow is refused. A number too small for a double also may set ERANGE, but its zero
    // or tiny result is accepted.
    if (errno == ERANGE && std::isinf(v)) return false;
    out = v;
    return true;
}

bool IsNull(const Variant& v) { return v.IsNull(); }

// Narrower than CDbl: the text "True" and a Date both convert there but are not numeric here.
bool IsNumeric(const Variant& v) {
    switch (v.Type()) {
    case VarType::Empty:
    case VarType::Boolean:
    case VarType::Integer:
    case VarType::Long:
    case VarType::Double: return true;
    case VarType::String: {
        double d;
        return TryParseNumber(v.AsString(), d);
    }
    default: return false;
    }
}

static bool VariantTextIs(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

static std::string_view TrimBlanks(std::string_view t) {
    size_t b = 0, e = t.size();
    while (b < e && VariantIsBlank(t[b])) ++b;
    while (e > b && VariantIsBlank(t[e - 1])) --e;
    return t.substr(b, e - b);
}

// Text is tried as a number first and only then as the words True and False, in either case and
// with blanks around them. True is -1, as in VB, so code that sums or compares Booleans must
// expect the sign.
double CDbl(const Variant& v) {
    switch (v.Type()) {
    case VarType::Empty: return 0.0;
    case VarType::Null: RaiseError(vberr::InvalidUseOfNull);
    case VarType::Boolean: return v.AsBool() ? -1.0 : 0.0;
    case VarType::Integer: return v.AsInteger();
    case VarType::Long: return v.AsLong();
    case VarType::Double: return v.AsDouble();
    case VarType::Date: return v.AsDate().days;
    case VarType::String: {
        double d;
        if (TryParseNumber(v.AsString(), d)) return d;
        std::string_view t = TrimBlanks(v.AsString());
        if (VariantTextIs(t, "True")) return -1.0;
        if (VariantTextIs(t, "False")) return 0.0;
        RaiseError(vberr::TypeMismatch);
    }
    case VarType::Object: RaiseError(v.IsNothing() ? vberr::ObjectVariableNotSet : vberr::TypeMismatch);
    }
    RaiseError(vberr::TypeMismatch);
}

double Round(double x, int digits) {
    if (!std::isfinite(x)) return x;
    if (digits < 0) RaiseError(vberr::InvalidProcedureCall);
    double scale = std::pow(10.0, digits);
    double y = x * scale;
    // Scaling overflowed, as for 1e300 with 20 digits; x comes back unchanged because a number
    // that large has no decimals to round.
    if (!std::isfinite(y)) return x;
    double r = std::nearbyint(y);  // default rounding mode: halves to even
    // Guard against representation noise (2.675 * 100 = 267.49999...): decide
    // the half on the 15-significant-digit form like VB does.
    double fl = std::floor(y);
    double frac = y - fl;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", frac);
    double f15 = std::strtod(buf, nullptr);
    // Taking the floor keeps frac from 0 up to 1 for negative numbers too. For -2.5, fl is -3 and
    // frac 0.5; -3 is odd, so the result is -2. For 2.5, fl is 2, which is even and stays.
    if (f15 == 0.5) r = (std::fmod(fl, 2.0) == 0.0) ? fl : fl + 1.0;
    else r = (f15 < 0.5) ? fl : fl + 1.0;
    return r / scale;
}

double Fix(double x) { return std::trunc(x); }
double Int(double x) { return std::floor(x); }

static int32_t RoundToLong(double d, double lo, double hi) {
    double r = std::nearbyint(d);  // banker's rounding (FE_TONEAREST)
    if (!(r >= lo && r <= hi)) RaiseError(vberr::Overflow);
    return static_cast<int32_t>(r);
}

int16_t CInt(const Variant& v) {
    if (v.Type() == VarType::Integer) return v.AsInteger();
    return static_cast<int16_t>(RoundToLong(CDbl(v), -32768.0, 32767.0));
}

int32_t CLng(const Variant& v) {
    if (v.Type() == VarType::Long) return v.AsLong();
    return RoundToLong(CDbl(v), -2147483648.0, 2147483647.0);
}

// Any number other than zero is True, in text as well: "0.0" is False and "-2" is True. Null and
// objects raise inside CDbl.
bool CBool(const Variant& v) {
    switch (v.Type()) {
    case VarType::Boolean: return v.AsBool();
    case VarType::String: {
        std::string_view t = TrimBlanks(v.AsString());
        if (VariantTextIs(t, "True")) return true;
        if (VariantTextIs(t, "False")) return false;
        double d;
        if (TryParseNumber(t, d)) return d != 0.0;
        RaiseError(vberr::TypeMismatch);
    }
    default: return CDbl(v) != 0.0;
    }
}

namespace {

// A finite number with at most `digits` significant digits, in exponent form
// when its decimal exponent is `bigExp` or more, or below -6.
std::string NumberToText(double d, int digits, int bigExp) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    // Returning early also drops the sign of a negative zero.
    if (d == 0.0) return "0";
    // [-]d.ddd...e[+-]XX
    std::string s = ExponentText(d, digits - 1);
    bool neg = s[0] == '-';
    if (neg) s.erase(0, 1);
    size_t epos = s.find('e');
    int exp = std::atoi(s.c_str() + epos + 1);
    // Joins the digits without the point, so 12.5 leaves mantissa "125" and exponent 1; the
    // branches below only have to place the point again.
    std::string mant = s.substr(0, 1) + (epos > 2 ? s.substr(2, epos - 2) : std::string());
    while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
    std::string out;
    // The exponent is read from text already rounded, so a value that rounds up to the next power
    // of ten is classed by the result. With a bigExp of 15, 1e15 is written "1E+15".
    if (exp >= bigExp || exp < -6) {
        out = mant.substr(0, 1);
        if (mant.size() > 1) out += "." + mant.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "E%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        out += eb;
    } else if (exp >= 0) {
        // The digits end before the units place, so zeros fill the gap: 1200 has mantissa "12" and
        // exponent 3, which adds two zeros.
        if (static_cast<int>(mant.size()) <= exp + 1) {
            out = mant + std::string(exp + 1 - mant.size(), '0');
        } else {
            out = mant.substr(0, exp + 1) + "." + mant.substr(exp + 1);
        }
    } else {
        // 0.00125 has exponent -3, giving two zeros between the point and "125".
        out = "0." + std::string(-exp - 1, '0') + mant;
    }
    return neg ? "-" + out : out;
}

} // namespace

std::string DoubleToText(double d) { return NumberToText(d, 15, 15); }

// NaN needs its own test because both comparisons are false for it. The check stands before the
// cast, since converting a double outside the float range is undefined.
float CSng(const Variant& v) {
    const double d = CDbl(v);
    constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
    if (std::isnan(d) || d > kMax || d < -kMax) RaiseError(vberr::Overflow);
    return static_cast<float>(d);
}

std::string SingleToText(float f) { return NumberToText(static_cast<double>(f), 7, 7); }

// Going through decimal text gives the double nearest to the shown number, where a plain cast
// would carry the float's error along. Infinities and NaN skip the trip.
double SingleToDouble(float f) {
    if (!std::isfinite(f)) return static_cast<double>(f);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6e", static_cast<double>(f));  // 7 significant digits
    return std::strtod(buf, nullptr);
}

// ---------------------------------------------------------------------------
// Dates

static int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
    // Years are counted from March here, so January and February belong to the previous year and a
    // leap day falls at the very end. The result counts days from 1970-01-01.
    y -= m <= 2;
    // Rounds down for negative years as well, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Counts days since 1 March: for 15 April the month term is 155 / 5 = 31, plus 14 makes 45.
    // The day is not checked, so 31 April simply runs on to 1 May; ParseDateText relies on that.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil; the two must keep the same March-based year and the same offset.
static void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far before dividing by 365. Without the last term, day
    // 146096, the final 29 February of the era, would fall into year 400 instead of 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// Equals -25569, the distance from 1970-01-01 back to the OLE day zero. It is subtracted when a
// date is built and added when one is split.
static const int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);

DateValue DateSerial(int year, int month, int day) {
    // VB rolls months and days over (month 13 is January of the next year).
    int y = year + (month - 1) / 12;
    int m = (month - 1) % 12;
    // C++ division truncates toward zero, so months below 1 need this step: month 0 of 2024 leaves
    // m at -1, which becomes 11 and steps back to December 2023.
    if (m < 0) { m += 12; --y; }
    // Days are added to the first of the month, so any day number works: day 0 of March 2024 is 29
    // February.
    int64_t days = DaysFromCivil(y, static_cast<unsigned>(m + 1), 1) + (day - 1);
    return DateValue{static_cast<double>(days - kOleEpoch)};
}

// Nothing is wrapped at 24 hours: 6 hours give 0.25, and 25 hours give a little over one day.
DateValue TimeSerial(int hour, int minute, int second) {
    double secs = hour * 3600.0 + minute * 60.0 + second;
    return DateValue{secs / 86400.0};
}

DateValue MakeDate(const DateParts& p) {
    double days = DateSerial(p.year, p.month, p.day).days;
    double t = TimeSerial(p.hour, p.minute, p.second).days;
    // OLE dates before the epoch keep the time as a positive fraction of the
    // (negative) day: -1.25 is 1899-12-29 06:00.
    return DateValue{days < 0 ? days - t : days + t};
}

// Truncates instead of taking the floor, to match how MakeDate stores dates before the epoch:
// -1.25 splits into day -1 and 0.25, which is 06:00 on 1899-12-29.
DateParts SplitDate(DateValue d) {
    double whole = std::trunc(d.days);
    double frac = std::fabs(d.days - whole);
    // Rounds to the nearest second because most times of day have no exact binary fraction;
    // cutting off could lose a second.
    long long secs = std::llround(frac * 86400.0);
    if (secs >= 86400) {
        secs -= 86400;
        whole += d.days < 0 ? -1 : 1;
    }
    DateParts p;
    CivilFromDays(static_cast<int64_t>(whole) + kOleEpoch, p.year, p.month, p.day);
    p.hour = static_cast<int>(secs / 3600);
    p.minute = static_cast<int>((secs / 60) % 60);
    p.second = static_cast<int>(secs % 60);
    return p;
}

// Takes the time from ClockSeconds and converts it to local time. The tm fields count years from
// 1900 and months from 0, hence the two offsets.
DateValue Now() {
    std::time_t t = ClockSeconds();
    std::tm lt{};
    localtime_r(&t, &lt);
    return MakeDate(DateParts{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec});
}

std::string FormatDateDefault(DateValue d) {
    DateParts p = SplitDate(d);
    char buf[64];
    bool hasTime = p.hour || p.minute || p.second;
    // Day zero at midnight has neither part and still prints its date, "1899-12-30", so the text
    // is not blank; 0.25 prints only "06:00:00".
    bool hasDate = std::trunc(d.days) != 0.0;
    if (hasDate && hasTime)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
    else if (hasDate || !hasTime)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    return buf;
}

// Tries the ISO form, then day/month/year, then a time alone. The caller may use `out` only on
// true, since the last check can fail after it was written.
static bool ParseDateText(std::string_view t, DateValue& out) {
    t = TrimBlanks(t);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::string str(t);
    char sep = 0;
    int n = 0;
    // ISO: yyyy-mm-dd[ T]hh:nn[:ss]
    if (std::sscanf(str.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3) {
        std::string rest = str.substr(n);
        if (!rest.empty()) {
            if (rest[0] != 'T' && rest[0] != ' ') return false;
            int n2 = 0;
            // Two fields are enough; without seconds, s keeps its initial 0.
            if (std::sscanf(rest.c_str() + 1, "%2d:%2d:%2d%n", &h, &mi, &s, &n2) < 2) return false;
        }
    } else if (std::sscanf(str.c_str(), "%2d/%2d/%4d%n", &d, &mo, &y, &n) == 3) {
        // dd/mm/yyyy (the Mexican short date)
        std::string rest = str.substr(n);
        if (!rest.empty()) {
            if (rest[0] != ' ') return false;
            if (std::sscanf(rest.c_str() + 1, "%2d:%2d:%2d", &h, &mi, &s) < 2) return false;
        }
    } else if (std::sscanf(str.c_str(), "%2d:%2d%c", &h, &mi, &sep) >= 2) {
        std::sscanf(str.c_str(), "%2d:%2d:%2d", &h, &mi, &s);
        // A time alone is placed on day zero, so only the fraction remains: "06:00" gives 0.25.
        y = 1899; mo = 12; d = 30;
    } else {
        return false;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return false;
    out = MakeDate(DateParts{y, mo, d, h, mi, s});
    DateParts back = SplitDate(out);
    // The range check above lets day 31 through for every month. "31/04/2024" rolls over to 1 May
    // in MakeDate, comes back as day 1 and is refused.
    if (back.day != d) return false;  // 31 of a 30-day month
    return true;
}

// Date forms are tried before plain numbers. "45292" matches none of them and is taken as a day
// count, 2024-01-01. Other subtypes go through CDbl, so Empty becomes day zero.
DateValue CDate(const Variant& v) {
    switch (v.Type()) {
    case VarType::Date: return v.AsDate();
    case VarType::Null: RaiseError(vberr::InvalidUseOfNull);
    case VarType::String: {
        DateValue d;
        if (ParseDateText(v.AsString(), d)) return d;
        double n;
        if (TryParseNumber(v.AsString(), n)) return DateValue{n};
        RaiseError(vberr::TypeMismatch);
    }
    default: return DateValue{CDbl(v)};
    }
}

std::string CStr(const Variant& v) {
    switch (v.Type()) {
    case VarType::Empty: return "";
    case VarType::Null: RaiseError(vberr::InvalidUseOfNull);
    case VarType::Boolean: return v.AsBool() ? "True" : "False";
    case VarType::Integer: return std::to_string(v.AsInteger());
    case VarType::Long: return std::to_string(v.AsLong());
    case VarType::Double: return DoubleToText(v.AsDouble());
    case VarType::Date: return FormatDateDefault(v.AsDate());
    case VarType::String: return v.AsString();
    case VarType::Object: RaiseError(v.IsNothing() ? vberr::ObjectVariableNotSet : vberr::TypeMismatch);
    }
    RaiseError(vberr::TypeMismatch);
}

// Only Null and Empty are softened; Nothing and other objects still raise in CStr.
std::string Str(const Variant& v) {
    if (v.IsNull() || v.IsEmpty()) return "";
    return CStr(v);
}

// An empty string, zero and Nothing count as values and are returned as they are, not replaced.
Variant NullTo(const Variant& v, Variant fallback) {
    if (v.IsNull() || v.IsEmpty()) return fallback;
    return v;
}

// Two texts compare byte by byte, so "10" sorts before "9", but the number 10 against the text "9"
// compares as numbers and is greater.
int Compare(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) RaiseError(vberr::InvalidUseOfNull);
    auto cmpd = [](double x, double y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (a.IsString() && b.IsString()) {
        int c = a.AsString().compare(b.AsString());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // A number against a text compares as numbers when the text is numeric,
    // else the number's text is compared (VB's Variant comparison rules).
    if (a.IsString() || b.IsString()) {
        const Variant& s = a.IsString() ? a : b;
        double d;
        if (TryParseNumber(s.AsString(), d)) return cmpd(CDbl(a), CDbl(b));
        // Both sides become text here: True equals "True", and Empty, as "", comes before "abc".
        // Objects raise in CStr.
        int c = CStr(a).compare(CStr(b));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Empty counts as 0 and True as -1, so True is less than False.
    return cmpd(CDbl(a), CDbl(b));
}

} // namespace fiscora
