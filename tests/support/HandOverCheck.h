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

// `writerKeeps`: the document's writer keeps its tree (the retention
// writers do not; their tree starts at the complement step).
template <class Doc, class Sealer>
SteppedDocument RunWriteComplementSeal(Doc& doc, bool handOver, Sealer sealer, bool writerKeeps = true) {
    const int16_t status = doc.CFDStatusID;
    SteppedDocument r;
    doc.XML = doc.GetXML();
    r.written = doc.XML;
    if (handOver)
        EXPECT_EQ(doc.KeptXmlTree.Holds(doc.XML), writerKeeps) << "the writer's tree";
    else
        doc.KeptXmlTree.Clear();
    r.inserted = doc.ObtieneComplemento();
    if (r.inserted) {
        // A Carta Porte 3.1 gets its identifier written into the text after
        // the insertion: its tree is parsed again at the seal.
        if (handOver && doc.XML.find("<cartaporte31:CartaPorte ") == std::string::npos)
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
void ExpectHandOverKeepsEveryByte(Doc& doc, Sealer sealer, bool writerKeeps = true) {
    const SteppedDocument old = RunWriteComplementSeal(doc, false, sealer, writerKeeps);
    const SteppedDocument now = RunWriteComplementSeal(doc, true, sealer, writerKeeps);
    ASSERT_EQ(now.written, old.written);
    ASSERT_TRUE(old.inserted) << old.error;
    // A document the authority's schema refuses (the demo's 4.0 export and
    // transfer loaded by the 3.3 collection) is refused alike both ways.
    if (!old.sealed && old.error.rfind("El XML no cumple con el esquema del SAT", 0) == 0) {
        EXPECT_EQ(now.error, old.error);
        EXPECT_EQ(now.sealed, old.sealed);
        return;
    }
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

// Each document of `ids` (name -> id), loaded by `load(name)`, through both
// sealers of its class.
template <class Doc, class Ids, class Load>
void ExpectHandOverKeepsEveryByteOfEach(const Ids& ids, Load load, bool writerKeeps = true) {
    const struct {
        const char* name;
        bool (*seal)(Doc&);
    } sealers[] = {
        {"Sellar", [](Doc& d) { return d.Sellar(); }},
        {"SDKSellar", [](Doc& d) { return d.SDKSellar(); }},
    };
    for (const auto& [name, id] : ids) {
        auto doc = load(name);
        ASSERT_TRUE(doc) << name;
        for (const auto& sealer : sealers) {
            SCOPED_TRACE(name + std::string(" ") + sealer.name);
            ExpectHandOverKeepsEveryByte(*doc, sealer.seal, writerKeeps);
        }
    }
}

} // namespace fiscora::test
