#pragma once
// Internal to the XML platform: the Base64 of "bin.base64" typed values
// (standard alphabet, "=" padding, one line). Reading ignores white space.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora::xmlimpl {

class XmlBase64 {
public:
    static std::string Encode(std::span<const uint8_t> bytes);
    // False for a character outside the alphabet, misplaced padding or a
    // length that does not come out whole.
    static bool Decode(std::string_view text, std::vector<uint8_t>& out);
};

} // namespace fiscora::xmlimpl
