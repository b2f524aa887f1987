#include "platform/db/LiftedStatement.h"

#include <array>
#include <cstdint>

namespace fiscora {

namespace {

// Every query of a batch passes through this scan: ASCII classes by table
// (the process runs in the "C" locale, where <cctype> answers the same).
enum : unsigned char { kLiftSpace = 1, kLiftDigit = 2, kLiftWord = 4 };

constexpr std::array<unsigned char, 256> kLiftCharClasses = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = kLiftSpace;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = kLiftDigit | kLiftWord;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = kLiftWord;
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = kLiftWord;
    for (unsigned char c : {'_', '$'}) t[c] = kLiftWord;
    return t;
}();

bool LiftClass(char c, unsigned char cls) { return kLiftCharClasses[static_cast<unsigned char>(c)] & cls; }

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
        if (LiftClass(c, kLiftSpace)) {
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            const std::size_t e = sql.find('\n', i);
            i = e == std::string_view::npos ? n : e;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t e = sql.find("*/", i + 2);
            if (e == std::string_view::npos) return unchanged();
            i = e + 2;
        } else if (c == '\'') {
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
        } else if (c == '"' || c == '`' || c == '[') {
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
        } else if (LiftClass(c, kLiftDigit) || (c == '.' && i + 1 < n && LiftClass(sql[i + 1], kLiftDigit))) {
            std::size_t e = i;
            while (e < n && (LiftClass(sql[e], kLiftWord) || sql[e] == '.')) ++e;
            const std::size_t length = e - i;
            bool digits = length <= 9;
            int32_t value = 0;
            for (std::size_t k = i; digits && k < e; ++k) {
                digits = LiftClass(sql[k], kLiftDigit);
                value = value * 10 + (sql[k] - '0');
            }
            if (digits && afterComparison) lift(i, e, Variant(value));
            i = e;
            afterComparison = false;
        } else if (LiftClass(c, kLiftWord)) {
            while (i < n && LiftClass(sql[i], kLiftWord)) ++i;
            afterComparison = false;
        } else if (c == '?' || c == ':' || c == '@') {
            return unchanged();  // the statement names parameters of its own
        } else {
            i += OperatorAt(sql, i, afterComparison);
        }
    }
    if (out.values.empty()) return unchanged();
    out.text.append(sql.substr(copied));
    return out;
}

} // namespace fiscora
