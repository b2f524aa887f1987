#include "platform/db/LiftedStatement.h"

#include <array>
#include <cstdint>

namespace fiscora {

namespace {

// Every query of a batch passes through this scan: each character's part
// by one table look-up (the process runs in the "C" locale, where <cctype>
// answers the same for the ASCII classes).
enum LiftPart : unsigned char {
    kLiftOther,      // an operator or punctuation
    kLiftSpace,      // " \t\n\v\f\r"
    kLiftLetter,     // a word's character that is no digit: A-Z a-z _ $
    kLiftDigit,      // 0-9
    kLiftQuote,      // ' opens a text literal
    kLiftName,       // " ` [ open a name
    kLiftDash,       // - (a comment when doubled)
    kLiftSlash,      // / (a comment before *)
    kLiftDot,        // . (a number before a digit)
    kLiftParameter,  // ? : @ (the statement's own parameters)
};

constexpr std::array<unsigned char, 256> kLiftParts = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = kLiftSpace;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = kLiftLetter;
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = kLiftLetter;
    for (unsigned char c : {'_', '$'}) t[c] = kLiftLetter;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = kLiftDigit;
    t['\''] = kLiftQuote;
    for (unsigned char c : {'"', '`', '['}) t[c] = kLiftName;
    t['-'] = kLiftDash;
    t['/'] = kLiftSlash;
    t['.'] = kLiftDot;
    for (unsigned char c : {'?', ':', '@'}) t[c] = kLiftParameter;
    return t;
}();

unsigned char LiftPartOf(char c) { return kLiftParts[static_cast<unsigned char>(c)]; }
bool LiftWordChar(char c) { return LiftPartOf(c) == kLiftLetter || LiftPartOf(c) == kLiftDigit; }
bool LiftDigitChar(char c) { return LiftPartOf(c) == kLiftDigit; }

// The length of the operator at `i` (two characters or one) and whether it
// compares.
std::size_t OperatorAt(std::string_view sql, std::size_t i, bool& compares) {
    const char c = sql[i];
    const char d = i + 1 < sql.size() ? sql[i + 1] : '\0';
    switch (c) {
    case '<':
        compares = d != '<';
        return d == '=' || d == '>' || d == '<' ? 2 : 1;
    case '>':
        compares = d != '>';
        return d == '=' || d == '>' ? 2 : 1;
    case '=':
        compares = true;
        return d == '=' ? 2 : 1;
    case '!':
        compares = d == '=';
        return d == '=' ? 2 : 1;
    case '|':
        compares = false;
        return d == '|' ? 2 : 1;
    default:
        compares = false;
        return 1;
    }
}

} // namespace

LiftedStatement LiftComparedLiterals(std::string_view sql) {
    LiftedStatement out;
    const std::size_t n = sql.size();
    std::size_t copied = 0;          // the text before it is in out.text
    bool afterComparison = false;    // the last significant token compares
    auto unchanged = [] { return LiftedStatement{}; };
    auto lift = [&](std::size_t from, std::size_t to, Variant value) {
        if (out.text.empty()) out.text.reserve(n);
        out.text.append(sql.substr(copied, from - copied));
        out.text += '?';
        out.values.push_back(std::move(value));
        copied = to;
    };
    for (std::size_t i = 0; i < n;) {
        const char c = sql[i];
        switch (LiftPartOf(c)) {
        case kLiftSpace:
            ++i;
            continue;
        case kLiftLetter:
            while (i < n && LiftWordChar(sql[i])) ++i;
            afterComparison = false;
            continue;
        case kLiftDash:
            if (i + 1 < n && sql[i + 1] == '-') {
                const std::size_t e = sql.find('\n', i);
                i = e == std::string_view::npos ? n : e;
                continue;
            }
            break;
        case kLiftSlash:
            if (i + 1 < n && sql[i + 1] == '*') {
                const std::size_t e = sql.find("*/", i + 2);
                if (e == std::string_view::npos) return unchanged();
                i = e + 2;
                continue;
            }
            break;
        case kLiftQuote: {
            std::size_t e = i + 1;
            bool doubled = false;
            for (;; ++e) {
                if (e >= n) return unchanged();  // unterminated: SQLite reports it
                if (sql[e] == '\'') {
                    if (e + 1 < n && sql[e + 1] == '\'') {
                        doubled = true;
                        ++e;
                        continue;
                    }
                    break;
                }
            }
            if (afterComparison) {
                std::string value;
                if (!doubled) {
                    value.assign(sql.substr(i + 1, e - i - 1));
                } else {
                    value.reserve(e - i - 1);
                    for (std::size_t k = i + 1; k < e; ++k) {
                        value += sql[k];
                        if (sql[k] == '\'') ++k;  // the second of a doubled quote
                    }
                }
                lift(i, e + 1, Variant(std::move(value)));
            }
            i = e + 1;
            afterComparison = false;
            continue;
        }
        case kLiftName: {
            const char close = c == '[' ? ']' : c;
            std::size_t e = i + 1;
            for (;; ++e) {
                if (e >= n) return unchanged();
                if (sql[e] == close) {
                    if (close != ']' && e + 1 < n && sql[e + 1] == close) {
                        ++e;  // a doubled quote inside the name
                        continue;
                    }
                    break;
                }
            }
            i = e + 1;
            afterComparison = false;
            continue;
        }
        case kLiftDot:
            if (!(i + 1 < n && LiftDigitChar(sql[i + 1]))) break;
            [[fallthrough]];
        case kLiftDigit: {
            std::size_t e = i;
            while (e < n && (LiftWordChar(sql[e]) || sql[e] == '.')) ++e;
            bool digits = e - i <= 9;
            int32_t value = 0;
            for (std::size_t k = i; digits && k < e; ++k) {
                digits = LiftDigitChar(sql[k]);
                value = value * 10 + (sql[k] - '0');
            }
            if (digits && afterComparison) lift(i, e, Variant(value));
            i = e;
            afterComparison = false;
            continue;
        }
        case kLiftParameter:
            return unchanged();  // the statement names parameters of its own
        default:
            break;
        }
        i += OperatorAt(sql, i, afterComparison);
    }
    if (out.values.empty()) return unchanged();
    out.text.append(sql.substr(copied));
    return out;
}

} // namespace fiscora
