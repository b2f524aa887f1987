#pragma once
// Base64 as the XML DOM's "bin.base64" typed value writes and reads it:
// standard alphabet (RFC 4648), "=" padding, the encoded text in one unbroken
// line; reading skips blanks, tabs and line breaks and refuses any other
// character outside the alphabet, data after the padding, more than two "="
// and a length that does not come out whole.
#include "platform/runtime/Encoding.h"

#include <span>
#include <string>
#include <string_view>

namespace fiscora {

// The error a refused Base64 text raises (the DOM's parse error, E_FAIL).
inline constexpr long kBase64DecodeError = -2147467259L;

std::string Base64Encode(std::span<const uint8_t> bytes);
std::string Base64Encode(std::string_view bytes);
// False (and `out` unspecified) when the text is not valid Base64.
bool Base64TryDecode(std::string_view text, Bytes& out);
// Raises kBase64DecodeError when the text is not valid Base64.
Bytes Base64Decode(std::string_view text);

} // namespace fiscora
