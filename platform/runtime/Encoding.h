#pragma once
// Text encodings. Texts inside the component are UTF-8; "ANSI" files and
// byte forms are Windows-1252. Bytes travel as `Bytes`.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora {

using Bytes = std::vector<uint8_t>;

// UTF-8 <-> code points. Malformed UTF-8 (stray continuation bytes, overlong
// forms, truncated sequences, surrogates) decodes to U+FFFD per bad byte.
std::u32string Utf8ToCodePoints(std::string_view text);
std::string CodePointsToUtf8(std::u32string_view cps);
void AppendUtf8(std::string& out, char32_t cp);
// Decodes the code point starting at text[pos] and advances pos past it.
char32_t NextCodePoint(std::string_view text, size_t& pos);
bool IsValidUtf8(std::string_view text);
// Whether every byte is ASCII (then the text is its own UTF-8 and
// Windows-1252 form).
bool IsAsciiText(std::string_view text);

// Windows-1252 bytes -> UTF-8 text. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of
// the same value, as Windows does.
std::string Windows1252ToUtf8(std::string_view bytes);
std::string Windows1252ToUtf8(const Bytes& bytes);
// UTF-8 text -> Windows-1252 bytes; a character the code page lacks becomes
// `replacement` ("?" as Windows' best-fit-less conversion gives).
std::string Utf8ToWindows1252(std::string_view text, char replacement = '?');
Bytes Utf8ToWindows1252Bytes(std::string_view text, char replacement = '?');
// The Windows-1252 byte of one code point, or -1 when the code page lacks it.
int CodePointToWindows1252(char32_t cp);
char32_t Windows1252ToCodePoint(uint8_t b);

// Hexadecimal. HexEncode gives upper-case pairs ("0AFF"); HexDecode accepts
// either case and raises 5 on an odd length or a non-hex character.
std::string HexEncode(const Bytes& bytes, bool upper = true);
std::string HexEncode(std::string_view bytes, bool upper = true);
Bytes HexDecode(std::string_view hex);

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string FromBytes(const Bytes& b) { return std::string(b.begin(), b.end()); }

} // namespace fiscora
