#pragma once
// The steps from a written text to a sealed one (writer -> complement ->
// seal) run twice on one document: once with every step parsing the text
// itself, once with the parsed tree handed on from step to step. Both must
// give the same bytes: text, chain, seal (RSA PKCS#1 v1.5 is deterministic)
// and certificate, and the same outcome.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace fiscora::test {

struct SteppedDocument {
    bool inserted = false;
    bool sealed = false;
    int16_t status = 0;
    std::string written, error, xml, chain, seal, certificate;
};

template <class Doc, class Sealer>
SteppedDocument RunWriteComplementSeal(Doc& doc, bool handOver, Sealer sealer) {
    const int16_t status = doc.CFDStatusID;
    SteppedDocument r;
    doc.XML = doc.GetXML();
    r.written = doc.XML;
    if (handOver)
        EXPECT_TRUE(doc.KeptXmlTree.Holds(doc.XML)) << "the writer keeps no tree";
    else
        doc.KeptXmlTree.Clear();
    r.inserted = doc.ObtieneComplemento();
    if (r.inserted) {
        if (handOver)
            EXPECT_TRUE(doc.KeptXmlTree.Holds(doc.XML)) << "the complement step keeps no tree";
        else
            doc.KeptXmlTree.Clear();
        r.sealed = sealer(doc);
    }
    EXPECT_FALSE(doc.KeptXmlTree.Holds(doc.XML)) << "a sealed tree stays kept";
    r.status = doc.CFDStatusID;
    r.error = doc.RespuestaError;
    r.xml = doc.XML;
    r.chain = doc.RespuestaCFDICadenaOriginal;
    r.seal = doc.RespuestaCFDSello;
    r.certificate = doc.RespuestaCFDCertificado;
    doc.CFDStatusID = status;
    doc.RespuestaError.clear();
    return r;
}

// Runs both ways and compares; the way without hand-over must seal.
template <class Doc, class Sealer>
void ExpectHandOverKeepsEveryByte(Doc& doc, Sealer sealer) {
    const SteppedDocument old = RunWriteComplementSeal(doc, false, sealer);
    const SteppedDocument now = RunWriteComplementSeal(doc, true, sealer);
    ASSERT_EQ(now.written, old.written);
    ASSERT_TRUE(old.inserted) << old.error;
    ASSERT_TRUE(old.sealed) << old.error;
    EXPECT_FALSE(old.seal.empty());
    EXPECT_EQ(now.inserted, old.inserted);
    EXPECT_EQ(now.sealed, old.sealed);
    EXPECT_EQ(now.status, old.status);
    EXPECT_EQ(now.error, old.error);
    EXPECT_EQ(now.xml, old.xml);
    EXPECT_EQ(now.chain, old.chain);
    EXPECT_EQ(now.seal, old.seal);
    EXPECT_EQ(now.certificate, old.certificate);
}

} // namespace fiscora::test
