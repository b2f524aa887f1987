/*
 * Walks a text as UTF-8, one sequence at a time, and stops at the first one that is malformed or
 * encodes a character outside XML 1.0; the fault found can then be raised as an error naming the
 * field.
 */
#include "platform/xml/XmlCharacters.h"

#include <cstdint>
#include <cstdio>

namespace fiscora {

namespace {

bool IsXmlCodePoint(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::string Hex(const char* format, std::uint32_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(value));
    return buffer;
}

} // namespace

XmlCharacterFault FindXmlCharacterFault(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            if (!IsXmlCodePoint(b)) return {i, Hex("U+%04X", b)};
            ++i;
            continue;
        }
        // The sequence's length and the smallest code point it may encode
        // (an overlong form is not UTF-8).
        std::size_t length = 0;
        std::uint32_t c = 0, least = 0;
        if ((b & 0xE0) == 0xC0) length = 2, c = b & 0x1F, least = 0x80;
        else if ((b & 0xF0) == 0xE0) length = 3, c = b & 0x0F, least = 0x800;
        else if ((b & 0xF8) == 0xF0) length = 4, c = b & 0x07, least = 0x10000;
        else return {i, Hex("byte 0x%02X", b)};
        // A sequence cut off by the end of the text is reported at its lead byte, before a byte
        // past the end is read.
        if (i + length > n) return {i, Hex("byte 0x%02X", b)};
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return {i, Hex("byte 0x%02X", b)};
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Encoding faults come first and name the lead byte: C0 80 gives c = 0, below 0x80, hence
        // byte 0xC0. EF BF BE is well-formed UTF-8 for U+FFFE and is refused by the next check as
        // a code point.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {i, Hex("byte 0x%02X", b)};
        if (!IsXmlCodePoint(c)) return {i, Hex("U+%04X", c)};
        i += length;
    }
    return {};
}

void RefuseXmlCharacter(const std::string& field, const XmlCharacterFault& fault) {
    // The literal is split after \xA1 because the c that follows is a hex digit and would be read
    // as part of the escape.
    RaiseError(kXmlCharacterError,
               "El campo " + field + " tiene un car\xC3\xA1" "cter que no puede ir en el XML (" + fault.what + ")");
}

} // namespace fiscora
