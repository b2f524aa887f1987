#pragma once
// What a file kept for an outside checker must be: what it declares, it
// holds. A document whose root declares the local-taxes namespace (its Total
// counts those taxes) carries their complement in place, so a checker adds it
// up from the file alone.
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace fiscora::test {

inline ::testing::AssertionResult HoldsWhatItDeclares(const std::string& xml) {
    const std::string root = xml.substr(0, xml.find('>', xml.find("Comprobante")));
    if (root.find("http://www.sat.gob.mx/implocal") != std::string::npos &&
        xml.find("<implocal:ImpuestosLocales") == std::string::npos)
        return ::testing::AssertionFailure() << "declares the local-taxes namespace but holds no ImpuestosLocales";
    return ::testing::AssertionSuccess();
}

// The document's text as the stamping road writes it: its complement (the
// local taxes, when it has them) put in place, as the stamp step puts it.
template <class Doc>
std::string TextWithItsComplement(Doc& doc) {
    if (!doc.Complemento.empty()) {
        EXPECT_TRUE(doc.ObtieneComplemento()) << doc.RespuestaError;
    }
    return doc.XML;
}

// As an outside validator checks it: against the schemas the document's own
// xsi:schemaLocation attributes name (the root's and the stamp's), and no
// other; a complement whose schema it does not name is refused ("no global
// element declared" for it).
inline ::testing::AssertionResult IsValidByItsSchemaLocation(const std::string& xml) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml) || !dom->documentElement()) return ::testing::AssertionFailure() << "not XML\n" << xml;
    const std::string prefix = "http://www.sat.gob.mx/sitio_internet/cfd/";
    std::string pairs;
    for (std::size_t at = xml.find("schemaLocation=\""); at != std::string::npos;
         at = xml.find("schemaLocation=\"", at + 1)) {
        const std::size_t start = at + 16, end = xml.find('"', start);
        if (end != std::string::npos) pairs += " " + xml.substr(start, end - start);
    }
    std::istringstream in(pairs);
    std::string ns, location, schemas;
    while (in >> ns >> location) {
        if (location.rfind(prefix, 0) != 0)
            return ::testing::AssertionFailure() << "a location outside the authority's: " << location;
        const std::string file =
            (ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd" / location.substr(prefix.size())).string();
        if (schemas.find(file) == std::string::npos) schemas += (schemas.empty() ? "" : "|") + file;
    }
    std::string reason;
    if (XmlSchemaValidator::Validate(xml, schemas, reason)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

} // namespace fiscora::test
