#pragma once
// A read statement with the literals it compares against taken out as
// parameters, so that the same query for another document or key reuses the
// prepared statement instead of being parsed and planned again. Only a
// whole-number (up to nine digits) or text literal right after a comparison
// operator is lifted: a literal and a parameter have the same (no) affinity
// and collation there, so the statement means the same. Literals elsewhere
// (LIMIT, ORDER BY 1, LIKE patterns, IN lists, the select list) stay in the
// text. A statement that names parameters of its own (?, :name, @name) or
// holds an unterminated literal, name or comment is given back unchanged
// (SQLite reports what is wrong with it).
#include "platform/runtime/Variant.h"

#include <string>
#include <string_view>
#include <vector>

namespace fiscora {

// Both empty when nothing is lifted: the statement runs as written (most
// statements, which are not copied for it).
struct LiftedStatement {
    std::string text;             // the statement with "?" in place of each lifted literal
    std::vector<Variant> values;  // in the order of the text's "?"
};

// `sql` is a translated SQLite statement.
LiftedStatement LiftComparedLiterals(std::string_view sql);

} // namespace fiscora
