#pragma once
// What a file kept for an outside checker must be: what it declares, it
// holds. A document whose root declares the local-taxes namespace (its Total
// counts those taxes) carries their complement in place, so a checker adds it
// up from the file alone.
#include <gtest/gtest.h>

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

} // namespace fiscora::test
