#pragma once
// Schema (XSD) validation of documents. The schemas are given as one path or
// several joined by "|"; each is a file path or an address of the tax
// authority (http://www.sat.gob.mx/...), which resolves to the local mirror
// (XmlResourceResolver). Includes and imports inside the schemas resolve the
// same way; nothing is read from the network. Compiled schema sets are
// cached (per process, shared by threads) by their list.
#include <string>
#include <string_view>
#include <vector>

namespace fiscora {

class XmlDocument;

// What the validator refused first, told by kind and by the names of the
// document as written (prefixes and all), so that it can be said in the
// words of whoever shows it.
struct XmlSchemaFault {
    enum class Kind {
        None,
        Length,              // `limit` is the length the value must have
        MinLength,
        MaxLength,
        Pattern,             // `limit` is the pattern
        Enumeration,         // `limit` lists the values allowed
        MinInclusive,
        MaxInclusive,
        MinExclusive,
        MaxExclusive,
        TotalDigits,
        FractionDigits,
        Datatype,            // the value is no value of its type (`limit` names the type)
        FixedValue,          // `limit` is the only value allowed
        MissingAttribute,
        AttributeNotAllowed,
        ElementNotExpected,  // `expected` names what may stand there
        MissingChild,        // `expected` names what is missing
        UndeclaredElement,   // no schema declares the element
        Other,
    };
    Kind kind = Kind::None;
    std::string element;    // the element, as written ("cfdi:Comprobante")
    std::string parent;     // its parent, as written ("" for the root)
    std::string attribute;  // the attribute, as written ("" for the element itself)
    std::string value;      // the value refused
    std::string length;     // the value's length, for the length kinds
    std::string limit;
    std::vector<std::string> expected;  // element names, with the document's prefixes where it declares them
    std::string elementNamespace;
    std::string message;    // the validator's own words (English)
};

class XmlSchemaValidator {
public:
    // True when the document is valid against all the schemas; otherwise
    // false with the first reason (the parser's or the validator's message).
    // A schema that cannot be read or compiled is a failure with its reason.
    static bool Validate(std::string_view xmlText, std::string_view schemaList, std::string& reason);
    static bool Validate(const XmlDocument& doc, std::string_view schemaList, std::string& reason);
    // The same, with the first fault told by kind (Kind::None when the
    // schemas could not be read: `reason` says why).
    static bool Validate(const XmlDocument& doc, std::string_view schemaList, std::string& reason,
                         XmlSchemaFault& fault);
    // Drops the compiled schemas.
    static void ClearCache();
};

} // namespace fiscora
