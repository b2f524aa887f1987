// Text, number and XML formatting helpers of the main module.
#include "core/common/modMain.h"

#include "platform/db/Recordset.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

#include <cctype>
#include <string_view>

namespace fiscora {

namespace {

// The decimal separator of the locale: formatting "0" with "." yields it alone.
std::string LocaleDecimalSeparator() { return Format(Variant("0"), "."); }

const std::string& RequireText(const Variant& v, std::string& holder) {
    if (v.IsNull()) RaiseError(vberr::InvalidUseOfNull);
    if (v.IsString()) return v.AsString();
    holder = CStr(v);
    return holder;
}

// True when the "&" at `pos` already begins a character reference ("&#209;",
// "&#xD1;") or one of XML's predefined entity references ("&amp;", "&lt;",
// "&gt;", "&quot;", "&apos;"). Other names are no references without a DTD
// and are escaped, so the result is always well-formed.
bool BeginsReference(std::string_view s, size_t pos) {
    size_t i = pos + 1;
    if (i < s.size() && s[i] == '#') {
        ++i;
        bool hex = false;
        if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) { hex = true; ++i; }
        const size_t start = i;
        unsigned long value = 0;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) ||
                                (hex && std::isxdigit(static_cast<unsigned char>(s[i]))))) {
            const char c = s[i];
            const unsigned digit = std::isdigit(static_cast<unsigned char>(c)) ? static_cast<unsigned>(c - '0')
                                   : static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
            if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + digit;
            ++i;
        }
        if (i == start || i >= s.size() || s[i] != ';') return false;
        // only characters XML allows
        return value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
               (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
    }
    for (std::string_view name : {"amp;", "lt;", "gt;", "quot;", "apos;"})
        if (s.substr(i, name.size()) == name) return true;
    return false;
}

std::string FormattingReplaceAll(std::string text, std::string_view what, std::string_view with) {
    if (what.empty()) return text;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(what, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(with);
        pos = hit + what.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string TrimBlanks(std::string_view t) {
    size_t b = 0, e = t.size();
    while (b < e && t[b] == ' ') ++b;
    while (e > b && t[e - 1] == ' ') --e;
    return std::string(t.substr(b, e - b));
}

} // namespace

// ---------------------------------------------------------------------------

Variant NormalizeNumber(Variant& Value, const Variant& Decimals, const std::string& DecimalSeparator) {
    const std::string localeSep = LocaleDecimalSeparator();

    // A recordset field stands for its value (its default member).
    if (Value.IsObject()) {
        if (auto field = std::dynamic_pointer_cast<Field>(Value.AsObject())) {
            try {
                Value = field->Value();
            } catch (const ComError&) {
            }
        }
    }

    // 1. Bring a foreign decimal separator to the locale's; the caller's value
    //    keeps the rewritten text.
    if (!DecimalSeparator.empty()) {
        try {
            std::string text = Str(Value);
            if (Value.IsNull()) RaiseError(vberr::InvalidUseOfNull);
            Value = Variant(FormattingReplaceAll(std::move(text), DecimalSeparator, localeSep));
        } catch (const ComError&) {
        }
    }

    // 2. The working value: 0 for Null and blanks, the number cleaned of the
    //    noise below the fifteenth decimal, or nothing for other text.
    Variant work;
    try {
        if (Value.IsNull()) {
            work = Variant(0.0);
        } else if (!Value.IsObject() && TrimBlanks(Str(Value)).empty()) {
            work = Variant(0.0);
        } else if (IsNumeric(Value)) {
            work = Variant(CDbl(Variant(Format(Value, "0.000000000000000"))));
        }
    } catch (const ComError&) {
    }

    // 3. Round to the requested decimals (half away from zero), keeping the
    //    shortest text that still equals the rounded number.
    if (!Decimals.IsEmpty() && !(Decimals.IsObject() && Decimals.IsNothing())) {
        try {
            int n = CInt(Decimals);
            if (n < 0) RaiseError(vberr::InvalidProcedureCall);
            std::string text = Format(work, "0." + std::string(static_cast<size_t>(n), '0'));
            work = Variant(text);
            for (int i = 1; i <= n; ++i) {
                std::string shorter = Format(work, "0." + std::string(static_cast<size_t>(i), '0'));
                if (CDbl(Variant(shorter)) == CDbl(work)) {
                    work = Variant(shorter);
                    break;
                }
            }
        } catch (const ComError&) {
        }
    }

    // 4. A text ending in the separator (no decimals asked) loses it.
    try {
        if (work.IsString()) {
            const std::string& t = work.AsString();
            if (!localeSep.empty() && t.size() >= localeSep.size() &&
                t.compare(t.size() - localeSep.size(), localeSep.size(), localeSep) == 0)
                work = Variant(t.substr(0, t.size() - localeSep.size()));
        }
    } catch (const ComError&) {
    }

    // 5. Always a double.
    try {
        if (work.IsEmpty()) return Variant(0.0);
        return Variant(CDbl(work));
    } catch (const ComError&) {
        return Variant(0.0);
    }
}

int16_t CountDecimals(const double& value) {
    const std::string text = CStr(Variant(value));
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return 0;
    return static_cast<int16_t>(Len(text.substr(dot + 1)));
}

namespace {

// The bytes XmlEscape looks at: the five escaped characters and the lead
// bytes of the two it rewrites (U+00D1, U+2013).
constexpr bool XmlEscapeLooksAt(unsigned char c) {
    return c == '&' || c == '"' || c == '<' || c == '>' || c == '\'' || c == 0xC3 || c == 0xE2;
}

} // namespace

std::string XmlEscape(std::string& text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && !XmlEscapeLooksAt(static_cast<unsigned char>(text[i]))) ++i;
    // Nothing to rewrite: the text stays as it is.
    if (i == n) return text;
    std::string out;
    out.reserve(n + 16);
    out.append(text, 0, i);
    while (i < n) {
        const char c = text[i];
        switch (c) {
        case '&':
            if (BeginsReference(text, i)) out += '&';
            else out += "&amp;";
            break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Capital N with tilde (U+00D1) and the en dash (U+2013).
            if (c == '\xC3' && i + 1 < n && text[i + 1] == '\x91') {
                out += "&#209;";
                ++i;
            } else if (c == '\xE2' && i + 2 < n && text[i + 1] == '\x80' && text[i + 2] == '\x93') {
                out += '-';
                i += 2;
            } else {
                out += c;
            }
        }
        ++i;
        // The plain run up to the next byte looked at, copied at once.
        std::size_t run = i;
        while (run < n && !XmlEscapeLooksAt(static_cast<unsigned char>(text[run]))) ++run;
        out.append(text, i, run - i);
        i = run;
    }
    text = std::move(out);
    return text;
}

std::string RemoveAccents(const std::string& text) {
    static const std::pair<const char*, const char*> kPairs[] = {
        {"\xC3\xA1", "a"}, {"\xC3\xA9", "e"}, {"\xC3\xAD", "i"}, {"\xC3\xB3", "o"}, {"\xC3\xBA", "u"},
        {"\xC3\x81", "A"}, {"\xC3\x89", "E"}, {"\xC3\x8D", "I"}, {"\xC3\x93", "O"}, {"\xC3\x9A", "U"},
    };
    std::string out = text;
    for (const auto& [from, to] : kPairs) out = FormattingReplaceAll(std::move(out), from, to);
    return out;
}

std::string StripBrackets(const std::string& text) {
    return FormattingReplaceAll(FormattingReplaceAll(text, "[", ""), "]", "");
}

Variant ApplyFormat(const Variant& value, const std::string& spec) {
    const std::string upper = UCase(spec);
    if (upper == "UCASE") {
        if (value.IsNull()) return value;
        return Variant(UCase(Str(value)));
    }
    if (upper == "LCASE") {
        if (value.IsNull()) return value;
        return Variant(LCase(Str(value)));
    }
    return Variant(Format(value, spec));
}

std::string UrlEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const char32_t cp = NextCodePoint(text, pos);
        if ((cp >= U'0' && cp <= U'9') || (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z')) {
            out += static_cast<char>(cp);
        } else if (cp == U' ') {
            out += '+';
        } else {
            // Characters of the Western code page travel as their byte there;
            // any other character is left as it is.
            const int byte = CodePointToWindows1252(cp);
            if (byte >= 0) {
                out += '%';
                out += kHex[(byte >> 4) & 0xF];
                out += kHex[byte & 0xF];
            } else {
                out.append(text, start, pos - start);
            }
        }
    }
    return out;
}

std::string FileNameFromPath(const Variant& path) {
    std::string holder;
    const std::string& p = RequireText(path, holder);
    const size_t cut = p.find_last_of("\\/");
    if (cut == std::string::npos) return p;
    return p.substr(cut + 1);
}

std::string NormalizeAmPm(const std::string& text) {
    std::string t = FormattingReplaceAll(text, ".", "");
    t = TrimBlanks(FormattingReplaceAll(std::move(t), "a m", "am"));
    t = TrimBlanks(FormattingReplaceAll(std::move(t), "p m", "pm"));
    return t;
}

bool IsValidRFC(const std::string& rfc) {
    std::string text = UCase(rfc);
    text = FormattingReplaceAll(std::move(text), "-", "");
    text = FormattingReplaceAll(std::move(text), " ", "");

    // Work on code points so that "Ñ" counts as one character.
    std::u32string cps;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead == 0xC3 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x91) {
            cps += U'\u00D1';
            i += 2;
        } else if (lead < 0x80) {
            cps += static_cast<char32_t>(lead);
            ++i;
        } else {
            cps += U'\uFFFD';  // any other non-ASCII character: never allowed
            size_t len = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
            i += len;
        }
    }
    if (cps.size() != 13 && cps.size() != 12) return false;

    auto letter = [](char32_t c) { return (c >= U'A' && c <= U'Z') || c == U'\u00D1'; };
    auto letterAmp = [&](char32_t c) { return letter(c) || c == U'&'; };
    auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    auto zeroOne = [](char32_t c) { return c == U'0' || c == U'1'; };
    auto alnum = [&](char32_t c) { return digit(c) || (c >= U'A' && c <= U'Z'); };
    auto digitOrA = [&](char32_t c) { return digit(c) || c == U'A'; };

    // The date and homoclave tail shared by all three forms, from `at` on.
    auto tail = [&](size_t at) {
        return digit(cps[at]) && digit(cps[at + 1]) && zeroOne(cps[at + 2]) && digit(cps[at + 3]) &&
               digit(cps[at + 4]) && digit(cps[at + 5]) && alnum(cps[at + 6]) && alnum(cps[at + 7]) &&
               digitOrA(cps[at + 8]);
    };

    if (cps.size() == 13)
        return letterAmp(cps[0]) && letter(cps[1]) && letter(cps[2]) && letter(cps[3]) && tail(4);
    // Companies: "&" allowed in the first two positions, or in the first and third.
    const bool first = letterAmp(cps[0]) && letterAmp(cps[1]) && letter(cps[2]) && tail(3);
    const bool second = letterAmp(cps[0]) && letter(cps[1]) && letterAmp(cps[2]) && tail(3);
    return first || second;
}

} // namespace fiscora
