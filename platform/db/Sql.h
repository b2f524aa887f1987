#pragma once
// Building SQL texts safely. Every text value that goes into an SQL statement
// passes through SqlQuote; every id list that comes from the host passes
// IsIdList before it is put into an `IN (...)` clause.
#include <string>
#include <string_view>

namespace fiscora {

// The text as an SQL string literal: wrapped in single quotes, each single
// quote inside doubled. SqlQuote("O'Brien") gives 'O''Brien'.
std::string SqlQuote(std::string_view text);

// The text with its single quotes doubled but without the surrounding quotes,
// for statements whose quotes are already written around the insertion point.
std::string SqlEscape(std::string_view text);

// True when the text is a comma-separated list of one or more whole numbers
// (optional blanks around each, an optional leading minus), e.g. "12, 15,3".
// Empty text, empty items ("1,,2"), decimals, signs other than a leading
// minus and anything else give false.
bool IsIdList(std::string_view text);

// True when the text is one whole number as IsIdList accepts an item.
bool IsIdNumber(std::string_view text);

} // namespace fiscora
