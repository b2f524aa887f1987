#pragma once
// How often a piece of text occurs in another (overlapping occurrences
// counted): for tests that check a message is said once.
#include <cstddef>
#include <string>

namespace fiscora::test {

inline std::size_t Occurrences(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

} // namespace fiscora::test
