#pragma once
// Small helpers the output, mail and file members of every document version
// share (core/output/DocumentOutput.h and core/output/DocumentFiles.h use them).
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <exception>
#include <string>

namespace fiscora::output {

// A host value as a 32-bit number through the engine (Null and "" give 0).
int32_t AsLong(IHostEngine& engine, const Variant& v);
// A value as text; Null and Empty give "".
std::string AsText(const Variant& v);
// False for a text that cannot name a file at all (control characters,
// wildcards, quotes, angle brackets, pipes).
bool IsQueryablePath(const std::string& path);
// A usable path that names an existing file.
bool PresentFile(const std::string& path);
// The description of an error as a message box shows it.
std::string ErrorText(const std::exception& e);
// A list of one or more mail addresses joined by ";": each one
// local@domain.tld, without blanks, quotes, angle brackets or commas.
bool IsValidMailAddressList(const std::string& text);

// The XML declaration every fetched stamped file is given.
inline constexpr const char* kStampedFileDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The text without a byte-order mark, leading blanks and its own XML
// declaration, so that exactly one declaration stands in front of it.
std::string WithoutXmlDeclaration(std::string text);
// The text of an XML file's bytes as UTF-8, decoded by the encoding its
// declaration names (a Western single-byte one is converted; UTF-8 and no
// declaration stay as they are).
std::string DeclaredXmlText(const std::string& bytes);
// Whether the bytes are a well-formed XML document with a root element.
bool IsXmlDocumentText(const std::string& bytes);

// The customer's addenda text for a stamped document: a new template engine
// set up with the receiver's RFC, the customer and the host document, asked
// for its addenda definition (TipoModeloID 1); "" when none applies.
using AddendaRequest = std::string (*)(const std::string& officialNumber, int32_t businessEntityID,
                                       int32_t documentID);

} // namespace fiscora::output
