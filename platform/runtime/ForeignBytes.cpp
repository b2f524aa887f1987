/*
 * Parses received bytes as a decimal whole number, trimming only a view so the stored bytes stay
 * unchanged.
 */
#include "platform/runtime/ForeignBytes.h"

#include <charconv>

namespace fiscora {

std::optional<long long> ForeignBytes::AsInteger() const {
    std::string_view s = bytes_;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Stopping early also gives none: "12a" reads 12 but ends at "a"; a leading "+" or an overflow
    // sets ec.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

} // namespace fiscora
