#pragma once
// The characters an XML 1.0 text can carry: UTF-8 whose code points are tab,
// line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD or
// U+10000-U+10FFFF. A value with anything else cannot be written (a NUL would
// cut it short; the parser refuses the rest), so it is refused where it is
// written, naming the field and the character.
#include "platform/runtime/ComError.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace fiscora {

// The error number of a value with a character XML cannot carry.
inline constexpr long kXmlCharacterError = vberr::ObjectErrorBase + 1102;

// Where the first character XML cannot carry is in `text`, and what it is:
// "U+0000" for a code point outside XML's characters, "byte 0xFF" for a byte
// that is not UTF-8. `what` is empty when the text is clean.
struct XmlCharacterFault {
    std::size_t offset = std::string_view::npos;
    std::string what;
    explicit operator bool() const { return !what.empty(); }
};
XmlCharacterFault FindXmlCharacterFault(std::string_view text);

// Raises kXmlCharacterError: "El campo <field> tiene un carácter que no puede
// ir en el XML (<what>)".
[[noreturn]] void RefuseXmlCharacter(const std::string& field, const XmlCharacterFault& fault);

// Raises it when `value` has such a character.
inline void RequireXmlCharacters(const std::string& field, std::string_view value) {
    if (const auto fault = FindXmlCharacterFault(value)) RefuseXmlCharacter(field, fault);
}

} // namespace fiscora
