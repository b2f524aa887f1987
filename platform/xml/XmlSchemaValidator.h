#pragma once
// Schema (XSD) validation of documents. The schemas are given as one path or
// several joined by "|"; each is a file path or an address of the tax
// authority (http://www.sat.gob.mx/...), which resolves to the local mirror
// (XmlResourceResolver). Includes and imports inside the schemas resolve the
// same way; nothing is read from the network. Compiled schema sets are
// cached (per process, shared by threads) by their list.
#include <string>
#include <string_view>

namespace fiscora {

class XmlDocument;

class XmlSchemaValidator {
public:
    // True when the document is valid against all the schemas; otherwise
    // false with the first reason (the parser's or the validator's message).
    // A schema that cannot be read or compiled is a failure with its reason.
    static bool Validate(std::string_view xmlText, std::string_view schemaList, std::string& reason);
    static bool Validate(const XmlDocument& doc, std::string_view schemaList, std::string& reason);
    // Drops the compiled schemas.
    static void ClearCache();
};

} // namespace fiscora
