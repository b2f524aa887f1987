/*
 * Converts text between UTF-8, code points, Windows-1252 and hexadecimal. UTF-8 is read through
 * one decoder, NextCodePoint, run in a loop over a position in the text, and written through
 * AppendUtf8. Malformed UTF-8 raises no error: it becomes U+FFFD, and from there the replacement
 * character in Windows-1252. HexDecode, by contrast, raises on bad input. No state is kept between
 * calls; the Windows-1252 conversions share one constant table for 0x80..0x9F.
 */
#include "platform/runtime/Encoding.h"

#include "platform/runtime/ComError.h"

#include <cstdint>
#include <cstring>

namespace fiscora {

namespace {
// Windows-1252 0x80..0x9F.
constexpr char32_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
} // namespace

// The caller must pass pos < s.size(), since the first byte is read unchecked. pos moves on by at
// least one whatever the outcome, which is what lets the loops over a text end.
char32_t NextCodePoint(std::string_view s, size_t& pos) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    int len;
    char32_t cp;
    // 0xC0 and 0xC1 could start nothing but overlong forms, and 0xF5 upwards would pass U+10FFFF,
    // so none of them counts as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else { ++pos; return 0xFFFD; }
    // A sequence cut off by the end of the text gives up one byte, not the rest: a final E2 82
    // yields two U+FFFD, one for the lead and one for the stray 82.
    if (pos + len > s.size()) { ++pos; return 0xFFFD; }
    for (int i = 1; i < len; ++i) {
        unsigned char cc = static_cast<unsigned char>(s[pos + i]);
        if ((cc & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
        // Each continuation byte adds six bits: for C3 B3, cp starts at 3 and becomes 3 * 64 +
        // 0x33 = 0xF3.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

std::u32string Utf8ToCodePoints(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) out += NextCodePoint(text, pos);
    return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        AppendUtf8(out, 0xFFFD);
    }
}

std::string CodePointsToUtf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) AppendUtf8(out, c);
    return out;
}

// Eight bytes at a time: the texts are long and nearly always ASCII.
bool IsAsciiText(std::string_view text) {
    size_t i = 0;
    uint64_t high = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        high |= word;
    }
    // The last 0 to 7 bytes are gathered in the lowest byte of `high`, which the mask below also
    // covers.
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

bool IsValidUtf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // Eight ASCII bytes at a time (a document is mostly ASCII).
        uint64_t word;
        while (pos + sizeof word <= text.size() &&
               (std::memcpy(&word, text.data() + pos, sizeof word), (word & 0x8080808080808080ull) == 0))
            pos += sizeof word;
        // The fast loop can stop exactly at the end, where text[pos] must not be read.
        if (pos >= text.size()) break;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        size_t before = pos;
        char32_t cp = NextCodePoint(text, pos);
        // U+FFFD may also stand in the text in its own right, as EF BF BD. That advances pos by
        // three, while a malformed byte advances it by one.
        if (cp == 0xFFFD && !(pos - before == 3 && text.substr(before, 3) == "\xEF\xBF\xBD")) return false;
    }
    return true;
}

char32_t Windows1252ToCodePoint(uint8_t b) {
    if (b >= 0x80 && b <= 0x9F) return kHigh1252[b - 0x80];
    return b;
}

// U+0080..U+009F go through the table too: U+0081 is found there and gives 0x81, while U+0080
// gives -1, because the slot for byte 0x80 holds U+20AC.
int CodePointToWindows1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh1252[i] == cp) return 0x80 + i;
    return -1;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) AppendUtf8(out, Windows1252ToCodePoint(static_cast<uint8_t>(c)));
    return out;
}

std::string Windows1252ToUtf8(const Bytes& bytes) {
    return Windows1252ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string Utf8ToWindows1252(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII (most of an XML or a log line) are the same bytes.
        size_t ascii = pos;
        while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
        if (ascii > pos) {
            out.append(text, pos, ascii - pos);
            pos = ascii;
            continue;
        }
        // A malformed byte arrives as U+FFFD, which the code page lacks, so it too comes out as
        // `replacement`.
        int b = CodePointToWindows1252(NextCodePoint(text, pos));
        out += b < 0 ? replacement : static_cast<char>(b);
    }
    return out;
}

Bytes Utf8ToWindows1252Bytes(std::string_view text, char replacement) {
    return ToBytes(Utf8ToWindows1252(text, replacement));
}

std::string HexEncode(std::string_view bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string HexEncode(const Bytes& bytes, bool upper) {
    return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), upper);
}

Bytes HexDecode(std::string_view hex) {
    if (hex.size() % 2) RaiseError(vberr::InvalidProcedureCall, "Texto hexadecimal de longitud impar");
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        RaiseError(vberr::InvalidProcedureCall, "D\xC3\xADgito hexadecimal no v\xC3\xA1lido");
    };
    Bytes out;
    out.reserve(hex.size() / 2);
    // The length is known to be even here, so hex[i + 1] exists. "fF" gives 15 * 16 + 15 = 255,
    // and an empty text gives no bytes.
    for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(val(hex[i]) * 16 + val(hex[i + 1])));
    return out;
}

} // namespace fiscora
