#pragma once
// Bytes that look like key material: the same for the same seed.
#include <random>
#include <string>

namespace fiscora::test {

inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

} // namespace fiscora::test
