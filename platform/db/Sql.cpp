/*
 * Quotes are doubled in one pass over the text, and an id list is checked by handing each
 * comma-separated piece to the single-number test.
 */
#include "platform/db/Sql.h"

#include <cctype>

namespace fiscora {

std::string SqlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

std::string SqlQuote(std::string_view text) {
    return "'" + SqlEscape(text) + "'";
}

bool IsIdNumber(std::string_view text) {
    std::size_t i = 0, n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (n > i && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    if (i < n && text[i] == '-') ++i;
    // Catches blank text and a lone "-", which the digit loop would otherwise accept with nothing
    // to check.
    if (i >= n) return false;
    // Length is not limited, so digits too many for an integer type still pass.
    for (; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

bool IsIdList(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!IsIdNumber(item)) return false;
        if (comma == std::string_view::npos) return true;
        // For "1," start becomes 2, the text's size, which substr allows; the last item is then
        // empty and the list is rejected.
        start = comma + 1;
    }
}

} // namespace fiscora
