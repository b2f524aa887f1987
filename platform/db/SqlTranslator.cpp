#include "platform/db/SqlTranslator.h"

#include "platform/runtime/ComError.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace fiscora {

namespace {

enum class Tk { Space, Comment, Word, Number, String, Quoted, HashName, HashDate, Punct };

// A token's text is a view: into the statement's own text, into a literal
// of this file, or into the translation's kept texts (a bracketed name
// written as a quoted one, a date literal, a shape's marker). A statement
// is read token by token for each document of a batch: a text per token was
// most of the translation's cost.
struct Token {
    Tk kind;
    std::string_view text;
};

// The texts a translation made that its tokens view; a deque never moves
// what it holds, so the views stay valid while it lives.
class TokenTexts {
public:
    std::string_view Keep(std::string text) { return kept_.emplace_back(std::move(text)); }

private:
    std::deque<std::string> kept_;
};

[[noreturn]] void Fail(const std::string& what) { RaiseError(SqlTranslator::SqlErrorNumber, what); }

// ASCII character classes by table: the process runs in the "C" locale,
// where the <cctype> calls answer exactly this, at a call per character.
enum : unsigned char { kSqlSpace = 1, kSqlDigit = 2, kSqlWord = 4 };

constexpr std::array<unsigned char, 256> kSqlCharClasses = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = kSqlSpace;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = kSqlDigit | kSqlWord;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = kSqlWord;
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = kSqlWord;
    for (unsigned char c : {'_', '$', '@'}) t[c] = kSqlWord;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = kSqlWord;
    return t;
}();

bool SqlSpace(char c) { return kSqlCharClasses[static_cast<unsigned char>(c)] & kSqlSpace; }
bool SqlDigit(char c) { return kSqlCharClasses[static_cast<unsigned char>(c)] & kSqlDigit; }
bool WordChar(char c) { return kSqlCharClasses[static_cast<unsigned char>(c)] & kSqlWord; }
char SqlUpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string SqlUpper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = SqlUpperChar(c);
    return u;
}

// Whether a text is `upper` (an upper-case ASCII word) in any case.
bool SameUpper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (SqlUpperChar(text[i]) != upper[i]) return false;
    return true;
}

// A word in upper case in the caller's buffer, without allocating; a word
// longer than any keyword looked for reads as "" (it is none of them).
class UpperWord {
public:
    explicit UpperWord(std::string_view word) {
        if (word.size() >= sizeof buf_) return;
        for (std::size_t i = 0; i < word.size(); ++i) buf_[i] = SqlUpperChar(word[i]);
        size_ = word.size();
    }
    std::string_view View() const { return {buf_, size_}; }
    bool operator==(std::string_view other) const { return View() == other; }

private:
    char buf_[24] = {};
    std::size_t size_ = 0;
};

// A Jet date literal body ("1/31/2024", "2024-01-31", "1/31/2024 10:05:00 PM")
// as "yyyy-mm-dd[ hh:nn:ss]"; nullopt when it is not one.
std::optional<std::string> JetDate(std::string_view body) {
    int a = 0, b = 0, c = 0, h = 0, m = 0, s = 0;
    char sep1 = 0, sep2 = 0;
    int used = 0;
    std::string text(body);
    if (std::sscanf(text.c_str(), "%d%c%d%c%d%n", &a, &sep1, &b, &sep2, &c, &used) != 5 || sep1 != sep2 ||
        (sep1 != '/' && sep1 != '-'))
        return std::nullopt;
    int y, mo, d;
    if (a > 31) { y = a; mo = b; d = c; }   // yyyy-mm-dd
    else { mo = a; d = b; y = c; }          // m/d/yyyy (Jet reads literals the US way)
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || y < 100) return std::nullopt;
    std::string rest = text.substr(static_cast<std::size_t>(used));
    bool hasTime = false;
    std::size_t p = rest.find_first_not_of(' ');
    if (p != std::string::npos) {
        int used2 = 0;
        int n = std::sscanf(rest.c_str() + p, "%d:%d%n", &h, &m, &used2);
        if (n != 2) return std::nullopt;
        std::string tail = rest.substr(p + static_cast<std::size_t>(used2));
        if (!tail.empty() && tail[0] == ':') {
            int used3 = 0;
            if (std::sscanf(tail.c_str(), ":%d%n", &s, &used3) != 1) return std::nullopt;
            tail = tail.substr(static_cast<std::size_t>(used3));
        }
        std::string ampm = SqlUpper(tail);
        ampm.erase(0, ampm.find_first_not_of(' '));
        if (ampm == "PM" && h < 12) h += 12;
        else if (ampm == "AM" && h == 12) h = 0;
        else if (!ampm.empty() && ampm != "AM" && ampm != "PM") return std::nullopt;
        if (h > 23 || m > 59 || s > 59) return std::nullopt;
        hasTime = true;
    }
    char buf[40];
    if (hasTime)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, m, s);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    return std::string(buf);
}

std::vector<Token> Tokenize(std::string_view sql, TokenTexts& texts) {
    std::vector<Token> out;
    out.reserve(sql.size() / 4 + 4);  // about a token every four characters: few regrowths
    std::size_t i = 0, n = sql.size();
    while (i < n) {
        char c = sql[i];
        std::size_t start = i;
        if (SqlSpace(c)) {
            while (i < n && SqlSpace(sql[i])) ++i;
            out.push_back({Tk::Space, sql.substr(start, i - start)});
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
            out.push_back({Tk::Comment, sql.substr(start, i - start)});
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            std::size_t e = sql.find("*/", i + 2);
            if (e == std::string_view::npos) Fail("Unterminated comment in SQL statement");
            i = e + 2;
            out.push_back({Tk::Comment, sql.substr(start, i - start)});
        } else if (c == '\'') {
            ++i;
            while (true) {
                if (i >= n) Fail("Unclosed quotation mark in SQL statement");
                if (sql[i] == '\'') {
                    if (i + 1 < n && sql[i + 1] == '\'') { i += 2; continue; }
                    ++i;
                    break;
                }
                ++i;
            }
            out.push_back({Tk::String, sql.substr(start, i - start)});
        } else if (c == '[') {
            std::size_t e = sql.find(']', i + 1);
            if (e == std::string_view::npos) Fail("Unclosed bracket in SQL statement");
            const std::string_view inner = sql.substr(i + 1, e - i - 1);
            i = e + 1;
            // The marker of a parameter query is filled in by the data layer;
            // left as it stands it would read as an alias and select every row.
            if (SameUpper(inner, "#PARAMETER"))
                Fail("The [#Parameter] marker of a parameter query must be filled in before the query runs");
            std::string q;
            q.reserve(inner.size() + 2);
            q += '"';
            if (!inner.empty() && inner[0] == '#') {
                q += inner;
                q += '"';
                out.push_back({Tk::HashName, texts.Keep(std::move(q))});
                continue;
            }
            for (char ch : inner) {
                q += ch;
                if (ch == '"') q += '"';
            }
            q += '"';
            out.push_back({Tk::Quoted, texts.Keep(std::move(q))});
        } else if (c == '"' || c == '`') {
            std::size_t e = sql.find(c, i + 1);
            if (e == std::string_view::npos) Fail("Unclosed quotation mark in SQL statement");
            i = e + 1;
            if (c == '"') {
                out.push_back({Tk::Quoted, sql.substr(start, i - start)});  // already as SQLite reads it
            } else {
                std::string q;
                q.reserve(i - start);
                q += '"';
                q += sql.substr(start + 1, e - start - 1);
                q += '"';
                out.push_back({Tk::Quoted, texts.Keep(std::move(q))});
            }
        } else if (c == '#') {
            std::size_t e = sql.find('#', i + 1);
            if (e != std::string_view::npos) {
                if (auto d = JetDate(sql.substr(i + 1, e - i - 1))) {
                    i = e + 1;
                    out.push_back({Tk::HashDate, texts.Keep("'" + *d + "'")});
                    continue;
                }
            }
            ++i;
            while (i < n && WordChar(sql[i])) ++i;
            if (i == start + 1) Fail("Incorrect syntax near '#'");
            out.push_back({Tk::HashName, texts.Keep("\"" + std::string(sql.substr(start, i - start)) + "\"")});
        } else if (SqlDigit(c) || (c == '.' && i + 1 < n && SqlDigit(sql[i + 1]))) {
            while (i < n && (SqlDigit(sql[i]) || sql[i] == '.')) ++i;
            if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
                std::size_t j = i + 1;
                if (j < n && (sql[j] == '+' || sql[j] == '-')) ++j;
                if (j < n && SqlDigit(sql[j])) {
                    i = j;
                    while (i < n && SqlDigit(sql[i])) ++i;
                }
            }
            out.push_back({Tk::Number, sql.substr(start, i - start)});
        } else if (WordChar(c)) {
            while (i < n && WordChar(sql[i])) ++i;
            out.push_back({Tk::Word, sql.substr(start, i - start)});
        } else {
            static const char* two[] = {"<>", "<=", ">=", "!=", "||", "=="};
            bool done = false;
            for (const char* t : two)
                if (i + 1 < n && sql[i] == t[0] && sql[i + 1] == t[1]) {
                    out.push_back({Tk::Punct, std::string_view(t, 2)});
                    i += 2;
                    done = true;
                    break;
                }
            if (!done) {
                out.push_back({Tk::Punct, sql.substr(start, 1)});
                ++i;
            }
        }
    }
    return out;
}

bool IsWord(const Token& t, std::string_view upper) { return t.kind == Tk::Word && SameUpper(t.text, upper); }
bool IsPunct(const Token& t, const char* p) { return t.kind == Tk::Punct && t.text == p; }
bool Insignificant(const Token& t) { return t.kind == Tk::Space || t.kind == Tk::Comment; }

// Jet's "&" reads a Null operand as an empty text ("Null & 'a'" is 'a');
// SQLite's "||" gives Null. Each operand of a chain of "&" is wrapped in
// COALESCE(x,'') so that a filter such as trim([col] & '')='' still finds
// the rows whose column is Null. An operand runs as far as the arithmetic
// around it (which binds tighter than "&" in Jet); comparisons, logic,
// commas and clause keywords end it.
bool ConcatStopWord(std::string_view upper) {
    static const char* kWords[] = {"SELECT", "FROM",  "WHERE", "AND",     "OR",          "NOT",   "XOR",     "IMP",
                                   "EQV",    "LIKE",  "IN",    "IS",      "BETWEEN",     "AS",    "ON",      "THEN",
                                   "ELSE",   "WHEN",  "CASE",  "END",     "ORDER",       "GROUP", "BY",      "HAVING",
                                   "SET",    "VALUES", "INTO", "UNION",   "ALL",         "DISTINCT", "DISTINCTROW",
                                   "TOP",    "PERCENT", "JOIN", "INNER",  "LEFT",        "RIGHT", "OUTER",   "CROSS",
                                   "FULL",   "ASC",   "DESC",  "LIMIT",   "EXISTS",      "UPDATE", "INSERT", "DELETE",
                                   "ESCAPE", "MOD"};
    for (const char* w : kWords)
        if (upper == w) return true;
    return false;
}

struct ConcatUnit {
    std::vector<Token> toks;  // one token, or a whole "(...)" group
    bool group = false;
};

std::vector<Token> NullSafeConcat(const std::vector<Token>& t, std::size_t b, std::size_t e) {
    // Without an "&" the rewrite gives the tokens back as they are.
    if (std::none_of(t.begin() + static_cast<long>(b), t.begin() + static_cast<long>(e),
                     [](const Token& x) { return IsPunct(x, "&"); }))
        return std::vector<Token>(t.begin() + static_cast<long>(b), t.begin() + static_cast<long>(e));
    std::vector<ConcatUnit> u;
    for (std::size_t i = b; i < e;) {
        if (IsPunct(t[i], "(")) {
            std::size_t j = i;
            int depth = 0;
            for (; j < e; ++j) {
                if (IsPunct(t[j], "(")) ++depth;
                else if (IsPunct(t[j], ")") && --depth == 0) break;
            }
            if (j < e) {
                ConcatUnit g;
                g.group = true;
                g.toks.push_back(t[i]);
                std::vector<Token> inner = NullSafeConcat(t, i + 1, j);
                g.toks.insert(g.toks.end(), inner.begin(), inner.end());
                g.toks.push_back(t[j]);
                u.push_back(std::move(g));
                i = j + 1;
                continue;
            }
            // An unbalanced "(" is left for the emitter to report.
        }
        u.push_back(ConcatUnit{{t[i]}, false});
        ++i;
    }
    auto flatten = [&u]() {
        std::vector<Token> out;
        for (auto& x : u) out.insert(out.end(), x.toks.begin(), x.toks.end());
        return out;
    };
    auto amp = [&u](std::size_t k) { return !u[k].group && IsPunct(u[k].toks[0], "&"); };
    bool any = false;
    for (std::size_t k = 0; k < u.size(); ++k) any = any || amp(k);
    if (!any) return flatten();

    constexpr std::size_t none = static_cast<std::size_t>(-1);
    auto sig = [&u](std::size_t k) { return u[k].group || !Insignificant(u[k].toks[0]); };
    auto prevSig = [&](std::size_t k) {
        while (k > 0) {
            --k;
            if (sig(k)) return k;
        }
        return none;
    };
    auto nextSig = [&](std::size_t k) {
        for (++k; k < u.size(); ++k)
            if (sig(k)) return k;
        return none;
    };
    auto word = [&u](std::size_t k) { return !u[k].group && u[k].toks[0].kind == Tk::Word; };
    auto upper = [&u](std::size_t k) { return UpperWord(u[k].toks[0].text); };
    auto atom = [&](std::size_t k) {
        if (k == none) return false;
        if (u[k].group) return true;
        switch (u[k].toks[0].kind) {
        case Tk::Word: return !ConcatStopWord(upper(k).View());
        case Tk::Number: case Tk::String: case Tk::Quoted: case Tk::HashName: case Tk::HashDate: return true;
        default: return false;
        }
    };
    auto callee = [&](std::size_t k) {  // a word that calls the group after it
        if (k == none || !word(k)) return false;
        const UpperWord w = upper(k);
        return !ConcatStopWord(w.View()) || w == "LEFT" || w == "RIGHT";
    };
    auto arith = [&](std::size_t k) {
        if (k == none || u[k].group) return false;
        const Token& x = u[k].toks[0];
        if (x.kind == Tk::Word) return upper(k) == "MOD";
        return x.kind == Tk::Punct && (x.text == "+" || x.text == "-" || x.text == "*" || x.text == "/" ||
                                       x.text == "\\" || x.text == "^");
    };
    auto sign = [&](std::size_t k) {
        return k != none && !u[k].group && (IsPunct(u[k].toks[0], "-") || IsPunct(u[k].toks[0], "+"));
    };
    auto dot = [&](std::size_t k) { return k != none && !u[k].group && IsPunct(u[k].toks[0], "."); };

    // First unit of the operand that ends before `a`; `a` when there is none.
    auto startOf = [&](std::size_t a) {
        std::size_t start = a;
        std::size_t k = prevSig(a);
        while (atom(k)) {
            start = k;
            std::size_t p = prevSig(k);
            if (u[k].group && callee(p)) {
                start = p;
                p = prevSig(p);
            }
            while (dot(p) && atom(prevSig(p))) {
                start = prevSig(p);
                p = prevSig(start);
            }
            if (!arith(p)) break;
            std::size_t q = prevSig(p);
            if (atom(q)) {
                k = q;
                continue;
            }
            if (sign(p)) start = p;
            break;
        }
        return start;
    };
    // One past the last unit of the operand that starts after `a`; `a` when there is none.
    auto endOf = [&](std::size_t a) {
        std::size_t end = a;
        std::size_t k = nextSig(a);
        while (true) {
            while (sign(k)) k = nextSig(k);
            if (!atom(k)) return end;
            end = k + 1;
            std::size_t n = nextSig(k);
            if (!u[k].group && callee(k) && n != none && u[n].group) {
                end = n + 1;
                n = nextSig(n);
            }
            while (dot(n) && atom(nextSig(n))) {
                end = nextSig(n) + 1;
                n = nextSig(end - 1);
            }
            if (!arith(n)) return end;
            k = nextSig(n);
        }
    };
    auto wrap = [&u](std::vector<Token>& out, std::size_t s, std::size_t e2) {
        if (e2 == s + 1 && !u[s].group && u[s].toks[0].kind == Tk::String) {  // never Null
            out.insert(out.end(), u[s].toks.begin(), u[s].toks.end());
            return;
        }
        out.push_back({Tk::Word, "COALESCE"});
        out.push_back({Tk::Punct, "("});
        for (std::size_t k = s; k < e2; ++k) out.insert(out.end(), u[k].toks.begin(), u[k].toks.end());
        out.push_back({Tk::Punct, ","});
        out.push_back({Tk::String, "''"});
        out.push_back({Tk::Punct, ")"});
    };

    std::vector<Token> out;
    std::size_t i = 0;
    while (i < u.size()) {
        if (!amp(i)) {
            out.insert(out.end(), u[i].toks.begin(), u[i].toks.end());
            ++i;
            continue;
        }
        // A chain: operand & operand [& operand ...]
        std::size_t s = startOf(i);
        std::vector<std::pair<std::size_t, std::size_t>> ops;
        if (s < i) ops.push_back({s, prevSig(i) + 1});
        std::vector<std::size_t> amps{i};
        std::size_t a = i;
        bool whole = s < i;
        while (true) {
            std::size_t e2 = endOf(a);
            if (e2 == a) { whole = false; break; }
            ops.push_back({nextSig(a), e2});
            std::size_t n = nextSig(e2 - 1);
            if (n == none || !amp(n)) break;
            amps.push_back(n);
            a = n;
        }
        if (!whole) {  // not an expression this rewrite understands: only the operator changes
            out.push_back({Tk::Punct, "||"});
            ++i;
            continue;
        }
        // Drop what was already copied of the first operand.
        std::size_t copied = 0;
        for (std::size_t k = s; k < i; ++k) copied += u[k].toks.size();
        out.resize(out.size() - copied);
        for (std::size_t c = 0; c < ops.size(); ++c) {
            wrap(out, ops[c].first, ops[c].second);
            std::size_t gapEnd = c < amps.size() ? amps[c] : ops[c].second;
            for (std::size_t k = ops[c].second; k < gapEnd; ++k) out.insert(out.end(), u[k].toks.begin(), u[k].toks.end());
            if (c < amps.size()) {
                out.push_back({Tk::Punct, "||"});
                for (std::size_t k = amps[c] + 1; k < ops[c + 1].first; ++k)
                    out.insert(out.end(), u[k].toks.begin(), u[k].toks.end());
            }
        }
        i = ops.back().second;
    }
    return out;
}

class Emitter {
public:
    explicit Emitter(const std::vector<Token>& t) : t_(t) {}

    std::size_t NextSig(std::size_t i, std::size_t e) const {
        while (i < e && Insignificant(t_[i])) ++i;
        return i;
    }

    // Index of the ")" matching the "(" at i.
    std::size_t Match(std::size_t i, std::size_t e) const {
        int depth = 0;
        for (std::size_t k = i; k < e; ++k) {
            if (IsPunct(t_[k], "(")) ++depth;
            else if (IsPunct(t_[k], ")") && --depth == 0) return k;
        }
        Fail("Missing closing parenthesis in SQL statement");
    }

    std::vector<std::pair<std::size_t, std::size_t>> Args(std::size_t b, std::size_t e) const {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        if (NextSig(b, e) == e) return out;
        int depth = 0;
        std::size_t s = b;
        for (std::size_t k = b; k < e; ++k) {
            if (IsPunct(t_[k], "(")) ++depth;
            else if (IsPunct(t_[k], ")")) --depth;
            else if (depth == 0 && IsPunct(t_[k], ",")) {
                out.push_back({s, k});
                s = k + 1;
            }
        }
        out.push_back({s, e});
        return out;
    }

    std::string Range(std::size_t b, std::size_t e) {
        std::string out;
        std::optional<std::string> limit;
        std::size_t i = b;
        while (i < e) {
            const Token& tok = t_[i];
            if (IsPunct(tok, "(")) {
                std::size_t j = Match(i, e);
                out += "(" + Range(i + 1, j) + ")";
                i = j + 1;
                continue;
            }
            if (IsPunct(tok, ";")) {
                if (limit) out += " LIMIT " + *limit;
                limit.reset();
                out += ";";
                ++i;
                continue;
            }
            if (tok.kind != Tk::Word) { out += tok.text; ++i; continue; }

            const UpperWord u(tok.text);
            std::size_t n = NextSig(i + 1, e);
            bool call = n < e && IsPunct(t_[n], "(");

            if (u == "DBO" && n < e && IsPunct(t_[n], ".")) { i = n + 1; continue; }

            if (u == "SELECT") {
                out += tok.text;
                std::size_t k = n;
                std::size_t copyEnd = i + 1;
                if (k < e && (IsWord(t_[k], "DISTINCT") || IsWord(t_[k], "ALL"))) {
                    copyEnd = k + 1;
                    k = NextSig(k + 1, e);
                }
                if (k < e && IsWord(t_[k], "TOP")) {
                    std::size_t v = NextSig(k + 1, e);
                    std::size_t after;
                    std::string count;
                    if (v < e && IsPunct(t_[v], "(")) {
                        std::size_t close = Match(v, e);
                        count = Range(v + 1, close);
                        after = close + 1;
                    } else if (v < e && t_[v].kind == Tk::Number) {
                        count = std::string(t_[v].text);
                        after = v + 1;
                    } else {
                        Fail("Incorrect syntax near 'TOP'");
                    }
                    std::size_t p = NextSig(after, e);
                    if (p < e && IsWord(t_[p], "PERCENT")) Fail("TOP ... PERCENT is not supported");
                    for (std::size_t q = i + 1; q < copyEnd; ++q) out += t_[q].text;
                    if (!limit) limit = count;
                    i = after;
                    continue;
                }
                ++i;
                continue;
            }

            if (u == "IN" && call) {
                std::size_t j = Match(n, e);
                if (NextSig(n + 1, j) == j) Fail("Incorrect syntax near ')': an IN list needs at least one value");
                out += tok.text;
                for (std::size_t q = i + 1; q < n; ++q) out += t_[q].text;
                i = n;
                continue;
            }

            if (u == "LIKE" && n < e && t_[n].kind == Tk::String) {
                out += tok.text;
                for (std::size_t q = i + 1; q < n; ++q) out += t_[q].text;
                std::string pat(t_[n].text);
                for (std::size_t q = 1; q + 1 < pat.size(); ++q) {
                    if (pat[q] == '*') pat[q] = '%';
                    else if (pat[q] == '?') pat[q] = '_';
                }
                out += pat;
                i = n + 1;
                continue;
            }

            static const char* kTranslated[] = {"ISNULL", "NZ", "GETDATE", "NOW", "DATE", "LEN", "UCASE",
                                                "LCASE", "MID", "CSTR", "CLNG", "CINT", "CDBL", "CCUR"};
            bool known = false;
            for (const char* k : kTranslated) known = known || u == k;
            if (call && known) {
                std::size_t j = Match(n, e);
                auto args = Args(n + 1, j);
                std::vector<std::string> a;
                for (auto [s, t] : args) a.push_back(Range(s, t));
                std::optional<std::string> r = Function(u.View(), tok.text, a);
                if (r) {
                    out += *r;
                    i = j + 1;
                    continue;
                }
            }
            out += tok.text;
            ++i;
        }
        if (limit) out += " LIMIT " + *limit;
        return out;
    }

private:
    static std::string Join(const std::vector<std::string>& a) {
        std::string s;
        for (std::size_t k = 0; k < a.size(); ++k) s += (k ? "," : "") + a[k];
        return s;
    }

    std::optional<std::string> Function(std::string_view u, std::string_view name, const std::vector<std::string>& a) {
        auto need = [&](std::size_t lo, std::size_t hi) {
            if (a.size() < lo || a.size() > hi) Fail("Wrong number of arguments to " + std::string(name));
        };
        if (u == "ISNULL") {
            need(1, 2);
            if (a.size() == 1) return "((" + a[0] + ") IS NULL)";
            return "IFNULL(" + a[0] + "," + a[1] + ")";
        }
        if (u == "NZ") {
            need(1, 2);
            return "IFNULL(" + a[0] + "," + (a.size() == 2 ? a[1] : std::string("0")) + ")";
        }
        if (u == "GETDATE" || u == "NOW") {
            need(0, 0);
            return std::string("datetime('now','localtime')");
        }
        if (u == "DATE" && a.empty()) return std::string("date('now','localtime')");
        if (u == "LEN") return "LENGTH(" + Join(a) + ")";
        if (u == "UCASE") return "UPPER(" + Join(a) + ")";
        if (u == "LCASE") return "LOWER(" + Join(a) + ")";
        if (u == "MID") return "SUBSTR(" + Join(a) + ")";
        if (u == "CSTR") { need(1, 1); return "CAST(" + a[0] + " AS TEXT)"; }
        if (u == "CLNG" || u == "CINT") { need(1, 1); return "CAST(" + a[0] + " AS INTEGER)"; }
        if (u == "CDBL" || u == "CCUR") { need(1, 1); return "CAST(" + a[0] + " AS REAL)"; }
        return std::nullopt;
    }

    const std::vector<Token>& t_;
};

// One statement's tokens (no ";" at depth 0 except possibly a trailing one).
std::string TranslateStatement(std::vector<Token> t) {
    // SELECT ... INTO target FROM ...  ->  CREATE [TEMP] TABLE target AS SELECT ... FROM ...
    std::size_t first = 0;
    while (first < t.size() && Insignificant(t[first])) ++first;
    std::string prefix;
    if (first < t.size() && IsWord(t[first], "SELECT")) {
        int depth = 0;
        for (std::size_t k = first; k < t.size(); ++k) {
            if (IsPunct(t[k], "(")) ++depth;
            else if (IsPunct(t[k], ")")) --depth;
            else if (depth == 0 && IsWord(t[k], "FROM")) break;
            else if (depth == 0 && IsWord(t[k], "INTO")) {
                std::size_t n = k + 1;
                while (n < t.size() && Insignificant(t[n])) ++n;
                if (n >= t.size()) Fail("Incorrect syntax near 'INTO'");
                std::size_t end = n + 1;
                // dbo.name / [dbo].[name]
                if (end + 1 < t.size() && IsPunct(t[end], ".")) end += 2;
                std::string target(t[end - 1].text);
                bool temp = t[end - 1].kind == Tk::HashName;
                prefix = std::string(temp ? "CREATE TEMP TABLE " : "CREATE TABLE ") + target + " AS ";
                if (end < t.size() && t[end].kind == Tk::Space) ++end;
                t.erase(t.begin() + static_cast<long>(k), t.begin() + static_cast<long>(end));
                break;
            }
        }
    }
    const std::vector<Token> safe = NullSafeConcat(t, 0, t.size());
    Emitter em(safe);
    return prefix + em.Range(0, safe.size());
}

} // namespace

namespace {

std::string TranslateTokens(const std::vector<Token>& t) {
    std::string out;
    std::vector<Token> cur;
    int depth = 0;
    for (auto& tok : t) {
        if (IsPunct(tok, "(")) ++depth;
        else if (IsPunct(tok, ")")) --depth;
        cur.push_back(tok);
        if (depth == 0 && IsPunct(tok, ";")) {
            out += TranslateStatement(std::move(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) out += TranslateStatement(std::move(cur));
    return out;
}

// A statement's shape: its tokens with the literals a translation only
// carries through (numbers, and texts other than LIKE patterns) taken out.
// The statements a batch sends for each document differ in those literals
// alone, so one translation of the shape serves them all. The literals come
// back in where the translation of the shape holds a marker ("\x01" index
// "\x02"); a text holding either marker character is never shaped.
struct StatementShape {
    std::string key;
    std::vector<std::string_view> literals;  // views into the statement's text
};

constexpr char kShapeOpen = '\x01';
constexpr char kShapeClose = '\x02';

// Whether a token is a literal the shape takes out (`previous` is the last
// significant token before it).
bool ShapeLifts(const Token& tok, const Token* previous) {
    return tok.kind == Tk::Number || (tok.kind == Tk::String && !(previous && IsWord(*previous, "LIKE")));
}

std::optional<StatementShape> ShapeOf(std::string_view sql, const std::vector<Token>& t) {
    // A text holding a marker byte has no shape (memchr runs over the text
    // many bytes at a time; find_first_of would look each character up).
    if (!sql.empty() &&
        (std::memchr(sql.data(), kShapeOpen, sql.size()) || std::memchr(sql.data(), kShapeClose, sql.size())))
        return std::nullopt;
    StatementShape shape;
    shape.key.reserve(sql.size() + 2 * t.size());  // each token adds a marker and its kind
    const Token* previous = nullptr;  // the last significant token
    for (const Token& tok : t) {
        const bool lifted = ShapeLifts(tok, previous);
        // Each token is opened by a marker and its kind (no token's text
        // holds a marker), so two token lists never share a key.
        shape.key += kShapeOpen;
        shape.key += static_cast<char>((lifted ? 'a' : 'A') + static_cast<int>(tok.kind));
        if (lifted) shape.literals.push_back(tok.text);
        else shape.key += tok.text;
        if (!Insignificant(tok)) previous = &tok;
    }
    return shape;
}

// The shape's tokens with a marker in place of each literal, translated.
std::string TranslateShape(std::vector<Token> t, TokenTexts& texts) {
    std::size_t slot = 0;
    const Token* previous = nullptr;
    for (Token& tok : t) {
        const bool lifted = ShapeLifts(tok, previous);
        if (!Insignificant(tok)) previous = &tok;
        if (lifted) tok.text = texts.Keep(kShapeOpen + std::to_string(slot++) + kShapeClose);
    }
    return TranslateTokens(t);
}

// The translation of a shape with its literals put back; nullopt when the
// translation did not carry each literal through exactly once.
std::optional<std::string> FillShape(const std::string& translated, const std::vector<std::string_view>& literals) {
    std::string out;
    out.reserve(translated.size() + 16 * literals.size());
    std::vector<bool> used(literals.size(), false);
    std::size_t i = 0;
    while (i < translated.size()) {
        const std::size_t open = translated.find(kShapeOpen, i);
        if (open == std::string::npos) {
            out.append(translated, i, std::string::npos);
            break;
        }
        out.append(translated, i, open - i);
        const std::size_t close = translated.find(kShapeClose, open + 1);
        if (close == std::string::npos || close == open + 1 || close - open > 8) return std::nullopt;
        std::size_t slot = 0;
        for (std::size_t k = open + 1; k < close; ++k) {
            if (!SqlDigit(translated[k])) return std::nullopt;
            slot = slot * 10 + static_cast<std::size_t>(translated[k] - '0');
        }
        if (slot >= literals.size() || used[slot]) return std::nullopt;
        used[slot] = true;
        out += literals[slot];
        i = close + 1;
    }
    for (bool u : used)
        if (!u) return std::nullopt;
    return out;
}

// What a thread translated lately, by text and by shape: a batch sends the
// same statements (settings, lookups, a document's rows) again and again,
// for each document with other literals. A translation depends on the text
// alone; a text that fails is never kept.
template <class Value>
class RecentTranslations {
public:
    const Value* Find(std::string_view key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        it->second.lastUse = ++uses_;
        return &it->second.value;
    }

    void Keep(std::string_view key, Value value) {
        if (key.size() > kLongestKept) return;
        if (entries_.size() >= kLimit) DropOlderHalf();
        // One look-up (the caller found nothing under the key just before).
        Entry& entry = entries_.try_emplace(std::string(key)).first->second;
        entry = Entry{std::move(value), ++uses_};
    }

private:
    static constexpr std::size_t kLimit = 1024;
    static constexpr std::size_t kLongestKept = 16 * 1024;
    struct Entry {
        Value value;
        uint64_t lastUse = 0;
    };

    void DropOlderHalf() {
        std::vector<uint64_t> stamps;
        stamps.reserve(entries_.size());
        for (auto& [k, e] : entries_) stamps.push_back(e.lastUse);
        auto middle = stamps.begin() + static_cast<long>(stamps.size() / 2);
        std::nth_element(stamps.begin(), middle, stamps.end());
        const uint64_t cut = *middle;
        for (auto it = entries_.begin(); it != entries_.end();)
            it = it->second.lastUse < cut ? entries_.erase(it) : std::next(it);
    }

    // Looked up by the caller's view (no copy of a text already kept).
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
    };
    std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> entries_;
    uint64_t uses_ = 0;
};

// A text not seen lately: through its shape's translation when the shape is
// known, else translated in full. A shape's translation is kept only once it
// gave, with this text's literals put back, exactly the full translation;
// a shape whose translation does not carry its literals through is kept as
// such (nullopt) and its texts are translated in full.
std::string TranslateUnseen(std::string_view sql) {
    thread_local RecentTranslations<std::optional<std::string>> shapes;
    TokenTexts texts;
    std::vector<Token> t = Tokenize(sql, texts);
    std::optional<StatementShape> shape = ShapeOf(sql, t);
    if (!shape) return TranslateTokens(t);
    if (const std::optional<std::string>* known = shapes.Find(shape->key)) {
        if (*known)
            if (std::optional<std::string> filled = FillShape(**known, shape->literals)) return *std::move(filled);
        return TranslateTokens(t);
    }
    std::string text = TranslateTokens(t);
    std::string translatedShape;
    try {
        translatedShape = TranslateShape(t, texts);
    } catch (...) {
        translatedShape.clear();  // the text translated; its shape is simply not kept
    }
    const std::optional<std::string> filled =
        translatedShape.empty() ? std::nullopt : FillShape(translatedShape, shape->literals);
    if (filled && *filled == text) shapes.Keep(shape->key, std::move(translatedShape));
    else shapes.Keep(shape->key, std::nullopt);
    return text;
}

} // namespace

std::string SqlTranslator::Translate(std::string_view sql) {
    thread_local RecentTranslations<std::string> texts;
    if (const std::string* known = texts.Find(sql)) return *known;
    std::string text = TranslateUnseen(sql);
    texts.Keep(sql, text);
    return text;
}

std::vector<std::string> SqlTranslator::TranslateBatch(std::string_view sql) {
    TokenTexts texts;
    std::vector<Token> t = Tokenize(sql, texts);
    std::vector<std::vector<Token>> stmts(1);
    int depth = 0, caseDepth = 0;
    bool sawSelect = false;
    auto firstWord = [&]() -> std::string {
        for (auto& k : stmts.back())
            if (!Insignificant(k)) return k.kind == Tk::Word ? SqlUpper(k.text) : std::string();
        return {};
    };
    auto prevSig = [&]() -> std::string {
        auto& s = stmts.back();
        for (auto it = s.rbegin(); it != s.rend(); ++it)
            if (!Insignificant(*it)) return it->kind == Tk::Word ? SqlUpper(it->text) : std::string(it->text);
        return {};
    };
    auto startNew = [&]() {
        if (!firstWord().empty()) stmts.emplace_back();
        sawSelect = false;
        caseDepth = 0;
    };
    for (auto& tok : t) {
        if (IsPunct(tok, "(")) ++depth;
        else if (IsPunct(tok, ")")) --depth;
        if (depth == 0 && tok.kind == Tk::Word) {
            std::string u = SqlUpper(tok.text);
            std::string fw = firstWord();
            if (u == "CASE") ++caseDepth;
            else if (u == "END" && caseDepth > 0) {
                --caseDepth;
                stmts.back().push_back(tok);
                continue;
            }
            bool boundary = false;
            if (u == "SELECT") {
                std::string p = prevSig();
                boundary = !fw.empty() && p != "UNION" && p != "ALL" && p != "EXCEPT" && p != "INTERSECT" &&
                           p != "AS" && p != "(" && !(fw == "INSERT" && !sawSelect);
                sawSelect = true;
            } else if (u == "INSERT" || u == "UPDATE" || u == "DROP" || u == "BEGIN" || u == "END" ||
                       u == "DECLARE" || u == "GO") {
                boundary = true;
            } else if (u == "DELETE" || u == "CREATE") {
                boundary = fw != "CREATE";
            } else if (u == "SET") {
                boundary = fw != "UPDATE";
            }
            if (boundary) {
                startNew();
                if (u == "SELECT") sawSelect = true;
            }
        }
        if (depth == 0 && IsPunct(tok, ";")) {
            startNew();
            continue;
        }
        stmts.back().push_back(tok);
    }
    std::vector<std::string> out;
    for (auto& s : stmts) {
        std::vector<std::string> words;
        for (auto& k : s)
            if (!Insignificant(k)) words.push_back(SqlUpper(k.text));
        if (words.empty()) continue;
        if (words[0] == "BEGIN" || words[0] == "END" || words[0] == "GO") {
            if (words.size() == 1 || (words.size() == 2 && (words[1] == "TRAN" || words[1] == "TRANSACTION")))
                continue;
        }
        if (words[0] == "SET" && words.size() >= 2 && words[1] == "NOCOUNT") continue;
        out.push_back(TranslateStatement(std::move(s)));
    }
    return out;
}

} // namespace fiscora
