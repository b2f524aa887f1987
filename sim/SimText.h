#pragma once
// Small text helpers of the simulator.
#include <string>
#include <string_view>

namespace fiscora::sim {

// Escapes & < > for XML text; for attribute values also " ' and, as
// character references, tab, line feed and carriage return.
std::string XmlEscapeText(std::string_view text, bool attribute = false);
// The same escape appended to `out`.
void AppendXmlEscaped(std::string& out, std::string_view text, bool attribute = false);
// True when the text declares a DTD or entities (refused before any parse:
// no external entities, no entity expansion).
bool HasDocumentTypeDeclaration(std::string_view text);
// A text fit for the request log: printable ASCII, at most 64 characters.
std::string SafeLogText(std::string_view text);
// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);
// "%XX" escapes decoded; anything else, a malformed escape included, as it stands.
std::string PercentDecode(std::string_view text);
// A random version-4 UUID in upper case.
std::string NewUuid();

} // namespace fiscora::sim
