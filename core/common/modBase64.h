#pragma once
// Base64 and the one-unit-per-byte text forms used by every exchange with the
// maker's services.
//
// Two decoders that are not interchangeable: DecodeBase64Bytes (reached
// through DecodeBase64ToText) is strict and table-driven; DecodeBase64 reads
// like the XML DOM's Base64 typed value (white space skipped). Texts are
// UTF-8; "one character per byte" means byte b becomes the character U+00bb.
#include "platform/runtime/Encoding.h"

#include <string>
#include <string_view>

namespace fiscora {

// "" gives ""; otherwise BytesToText(DecodeBase64Bytes(text)).
std::string DecodeBase64ToText(const std::string& text);
// Strict decoder. Raises the application error base (-2147221504) with
// "Length of Base64 encoded input string is not a multiple of 4." or
// "Illegal character in Base64 encoded data."; a text with fewer than two
// characters before its padding raises 9 (no empty result).
Bytes DecodeBase64Bytes(const std::string& text);
// The same bytes in a string (as FromBytes(DecodeBase64Bytes(text))).
std::string DecodeBase64ByteString(std::string_view text);
// Builds this thread's decoding tables (done on first use of the decoder).
void InitBase64Tables();
bool Base64TablesInitialised();

// One byte per UTF-16 unit: the unit's value up to 255, else 63 ("?").
Bytes TextToAnsiBytes(const std::string& text);
// One character per byte, U+0000..U+00FF.
std::string BytesToText(const Bytes& bytes);

// The DOM typed-value forms: one unbroken line out; white space skipped in.
std::string EncodeBase64(const Bytes& bytes);
Bytes DecodeBase64(const std::string& text);

// The whole file read as UTF-8 (a leading byte-order mark dropped). On any
// failure: shows "Error al leer el archivo '" & path (information icon,
// title "GetContent") and returns "".
std::string ReadUtf8TextFile(const std::string& path);
// The Base64 of the file's bytes; a missing or unreadable file raises the
// file error (53, 76, 75).
std::string FileToBase64(const std::string& path);

} // namespace fiscora
