// The literal lifting of a query as it stood before it became one pass
// over views: kept only so that the tests can compare the two.
#include "tests/db/ReferenceSqlTranslator.h"

#include <cctype>
#include <string>

namespace fiscora::reference {

namespace {

// The cast matters: std::isalnum is undefined for a negative char, which a byte of UTF-8 text can
// be.
bool ReferenceWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

} // namespace

// Copies the text token by token and puts a ? for a string or short whole number that directly
// follows a comparison, adding its value in the same order, so the nth ? belongs to the nth value.
// "a = 5 AND b = 'x'" becomes "a = ? AND b = ?" with 5 and x.
ReferenceLifted ReferenceLiftComparedLiterals(const std::string& sql) {
    ReferenceLifted out;
    out.text.reserve(sql.size());
    const std::size_t n = sql.size();
    std::string prev;  // the previous significant token when it is an operator, else a marker
    auto afterComparison = [&] {
        return prev == "=" || prev == "==" || prev == "<>" || prev == "!=" || prev == "<" || prev == ">" ||
               prev == "<=" || prev == ">=";
    };
    // Gives back the input itself, since out may already hold a ? whose value would be dropped.
    auto unchanged = [&] { return ReferenceLifted{sql, {}}; };
    for (std::size_t i = 0; i < n;) {
        const char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            out.text += c;
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            std::size_t e = sql.find('\n', i);
            e = e == std::string::npos ? n : e;
            out.text.append(sql, i, e - i);
            i = e;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            std::size_t e = sql.find("*/", i + 2);
            if (e == std::string::npos) return unchanged();
            out.text.append(sql, i, e + 2 - i);
            i = e + 2;
        } else if (c == '\'') {
            std::string value;
            std::size_t e = i + 1;
            for (;; ++e) {
                if (e >= n) return unchanged();  // unterminated: SQLite reports it
                if (sql[e] == '\'') {
                    // A doubled quote is one quote of the value: 'it''s' is read as it's.
                    if (e + 1 < n && sql[e + 1] == '\'') {
                        value += '\'';
                        ++e;
                        continue;
                    }
                    break;
                }
                value += sql[e];
            }
            if (afterComparison()) {
                out.text += '?';
                out.values.emplace_back(std::move(value));
            } else {
                // Copied from the source, not from value, so doubled quotes stay doubled.
                out.text.append(sql, i, e + 1 - i);
            }
            i = e + 1;
            prev = "'";
        } else if (c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            std::size_t e = i + 1;
            for (;; ++e) {
                if (e >= n) return unchanged();
                if (sql[e] == close) {
                    // A bracketed name has no doubled form: its first ] ends it.
                    if (close != ']' && e + 1 < n && sql[e + 1] == close) {
                        ++e;  // a doubled quote inside the name
                        continue;
                    }
                    break;
                }
            }
            out.text.append(sql, i, e + 1 - i);
            i = e + 1;
            prev = "name";
        } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
            // Letters are taken too, so 0x1F or 1e5 is one token, which the digit check then
            // leaves in the text.
            std::size_t e = i;
            while (e < n && (ReferenceWordChar(sql[e]) || sql[e] == '.')) ++e;
            std::string_view number(sql.data() + i, e - i);
            // Nine digits at most, 999999999, always fit an int32_t.
            bool digits = number.size() <= 9;
            for (char d : number) digits = digits && std::isdigit(static_cast<unsigned char>(d));
            // In "a = -5" the token before 5 is the minus, so the number stays in place.
            if (digits && afterComparison()) {
                out.text += '?';
                out.values.emplace_back(static_cast<int32_t>(std::stol(std::string(number))));
            } else {
                out.text.append(number);
            }
            i = e;
            prev = "number";
        } else if (ReferenceWordChar(c)) {
            std::size_t e = i;
            while (e < n && ReferenceWordChar(sql[e])) ++e;
            out.text.append(sql, i, e - i);
            i = e;
            prev = "word";
        } else if (c == '?' || c == ':' || c == '@') {
            // Added ? marks would shift the numbering of the statement's own.
            return unchanged();  // the statement names parameters of its own
        } else {
            // Read as a pair, the << in "a << 2" is no comparison; read singly, its second < would
            // get the 2 lifted.
            static const char* kTwo[] = {"<=", ">=", "<>", "!=", "==", "||", "<<", ">>"};
            std::string op(1, c);
            for (const char* t : kTwo)
                if (i + 1 < n && c == t[0] && sql[i + 1] == t[1]) op = t;
            out.text += op;
            i += op.size();
            prev = op;
        }
    }
    return out;
}

} // namespace fiscora::reference
