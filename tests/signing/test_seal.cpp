// The signing component end to end: sample CFDI and retention documents are
// sealed with the public test CSD, written under test-output/sealed, read
// back, and their seals checked independently against the certificate that
// the sealed document carries, over a chain computed again from the file.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/runtime/ComError.h"
#include "platform/signing/Certificate.h"
#include "platform/signing/Sealer.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XsltTransformer.h"
#include "tests/signing/SealTestSupport.h"
#include "tests/signing/TestCsd.h"
#include "tests/support/TestSupport.h"

using namespace fiscora;
using namespace fiscora::signing;
using namespace fiscora::test;

namespace {

std::string SealSample(const std::string& name) { return ReadFileBytes(TestDataDir() / "cfdi" / name); }

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::shared_ptr<XmlDocument> Parse(const std::string& text) {
    auto doc = XmlDocument::Create();
    doc->setPreserveWhiteSpace(true);
    EXPECT_TRUE(doc->loadXML(text)) << doc->parseError().reason;
    return doc;
}

std::string Attr(const XmlNodeRef& node, const char* name) { return Str(node->getAttribute(name)); }

// Puts `number` where the document names its certificate (each version has
// its own attribute name).
void NameCertificate(XmlDocument& doc, const std::string& number) {
    auto root = doc.documentElement();
    for (const char* name : {"NoCertificado", "noCertificado", "NumCert"})
        if (root->getAttribute(name).IsString()) root->setAttribute(name, Variant(number));
}

std::string WithCertificateNumber(const std::string& xml, const std::string& number) {
    auto doc = Parse(xml);
    NameCertificate(*doc, number);
    return doc->xml();
}

SealDigest Other(SealDigest d) { return d == SealDigest::Sha1 ? SealDigest::Sha256 : SealDigest::Sha1; }

struct SampleCase {
    const char* file;
    const char* stylesheet;
    const char* sealAttribute;
    const char* certificateAttribute;
    SealDigest digest;
    const char* callerVersion;  // deliberately not the document's own in most rows
    int32_t documentType;
    bool sealedWithPublicCsd;   // the sample already carries a seal of the public test CSD
};

const SampleCase kSamples[] = {
    {"cfdi40-valid.xml", "4.0", "Sello", "Certificado", SealDigest::Sha256, "3.3", 5, true},
    {"created-cfdi40-pago20-valid.xml", "4.0", "Sello", "Certificado", SealDigest::Sha256, "4.0", 31, true},
    {"created-with-discounts-40.xml", "4.0", "Sello", "Certificado", SealDigest::Sha256, "4.0", 5, true},
    {"cfdi33-valid.xml", "3.3", "Sello", "Certificado", SealDigest::Sha256, "3.2", 5, false},  // an older CSD of the same RFC
    {"created-with-discounts-33.xml", "3.3", "Sello", "Certificado", SealDigest::Sha256, "3.2", 5, true},
    {"cfdi32-real.xml", "3.2", "sello", "certificado", SealDigest::Sha1, "4.0", 0, false},
    {"retenciones10.xml", "ret1", "Sello", "Cert", SealDigest::Sha1, "4.0", 83, true},
    {"retenciones20.xml", "ret2", "Sello", "Certificado", SealDigest::Sha256, "3.3", 83, true},
};

// Seals `xml`, writes the sealed document to test-output/sealed/<outName> and
// checks the written file independently. Returns the component's result.
SealResult SealWriteAndCheck(const std::string& xml, const SampleCase& c, const std::string& outName,
                             const std::string& keyPath, const std::string& cerPath, const std::string& password) {
    Sealer sealer;
    SealResult r = sealer.ApplySealToDocument(Variant(xml), Stylesheet(c.stylesheet).string(), keyPath, cerPath,
                                              password, c.documentType, c.callerVersion);
    EXPECT_EQ(r.Error, "");
    if (!r.Error.empty()) return r;
    EXPECT_FALSE(r.CadenaOriginal.empty());
    EXPECT_EQ(r.CadenaOriginal.substr(0, 2), "||");

    // Put the seal and certificate where the document kind keeps them, and save.
    auto doc = Parse(xml);
    auto root = doc->documentElement();
    root->setAttribute(c.sealAttribute, Variant(r.Sello));
    root->setAttribute(c.certificateAttribute, Variant(r.Certificado));
    auto out = OutputDir("sealed") / outName;
    doc->save(out.string());
    WriteFileBytes(out, WithoutStamp(ReadFileBytes(out)));

    // Read the file back: the chain computed again from it is the one that was
    // signed, and the seal verifies against the certificate inside the file.
    auto saved = XmlDocument::Create();
    EXPECT_TRUE(saved->load(out.string())) << saved->parseError().reason;
    auto savedRoot = saved->documentElement();
    std::string chain = XsltTransformer::Transform(Stylesheet(c.stylesheet).string(), *saved);
    EXPECT_EQ(chain, r.CadenaOriginal);
    std::string cert = Attr(savedRoot, c.certificateAttribute);
    std::string seal = Attr(savedRoot, c.sealAttribute);
    EXPECT_TRUE(OpenSslVerifies(cert, chain, seal, c.digest));
    EXPECT_FALSE(OpenSslVerifies(cert, chain, seal, Other(c.digest)));
    EXPECT_NE(OpenSslToolVerifies(cert, chain, seal, c.digest), ToolVerdict::Failed);
    return r;
}

} // namespace

TEST(Seal, SamplesSealAndVerifyIndependently) {
    auto csd = PublicTestCsd();
    for (const SampleCase& c : kSamples) {
        SCOPED_TRACE(c.file);
        const std::string sample = SealSample(c.file);
        // The unsigned document: the sample with its seal emptied, naming the
        // public CSD (two samples were sealed with other certificates).
        auto unsignedDoc = Parse(sample);
        unsignedDoc->documentElement()->setAttribute(c.sealAttribute, Variant(""));
        NameCertificate(*unsignedDoc, "30001000000500003416");
        const std::string xml = unsignedDoc->xml();
        SealResult r = SealWriteAndCheck(xml, c, std::string("sealed-") + c.file, csd.keyPath, csd.cerPath, csd.password);
        EXPECT_EQ(r.NoCertificado, "30001000000500003416");
        EXPECT_EQ(r.Property(1).AsString(), r.Sello);
        EXPECT_EQ(r.Property(2).AsString(), r.Certificado);
        EXPECT_EQ(r.Property(4).AsString(), r.CadenaOriginal);
        EXPECT_EQ(r.Property(5).AsString(), "");
        if (c.sealedWithPublicCsd) {
            // The sample was sealed with the same CSD elsewhere: PKCS#1 v1.5
            // signatures are deterministic, so the very same seal comes back.
            auto original = Parse(sample)->documentElement();
            EXPECT_EQ(r.Sello, Attr(original, c.sealAttribute));
        }
    }
}

TEST(Seal, ChainsMatchThePublishedOnes) {
    auto csd = PublicTestCsd();
    Sealer sealer;
    // The published chain of cfdi33-valid.xml is that of the document carrying
    // the public CSD's number, as the writers put it before sealing.
    auto doc = Parse(SealSample("cfdi33-valid.xml"));
    doc->documentElement()->setAttribute("NoCertificado", Variant("30001000000500003416"));
    SealResult r33 = sealer.ApplySealToDocument(Variant(doc->xml()), Stylesheet("3.3").string(), csd.keyPath,
                                                csd.cerPath, csd.password, 5, "3.2");
    EXPECT_EQ(r33.Error, "");
    EXPECT_EQ(r33.CadenaOriginal, Trimmed(SealSample("cfdi33-valid-cadenaorigen.txt")));

    // The 3.2 sample names another issuer's certificate, which the public CSD
    // does not seal for: its published chain is that of the stylesheet alone.
    EXPECT_EQ(XsltTransformer::Transform(Stylesheet("3.2").string(), *Parse(SealSample("cfdi32-real.xml"))),
              Trimmed(SealSample("cfdi32-real-cadenaorigen.txt")));
}

TEST(Seal, ExistingSealsOfStampedSamplesVerifyOverOurChain) {
    // Documents sealed elsewhere with other issuers' certificates: our chain
    // and our choice of digest must be the ones their seals were made with.
    struct Case { const char* file; const char* stylesheet; const char* seal; const char* cert; } cases[] = {
        {"cfdi40-real.xml", "4.0", "Sello", "Certificado"},
        {"cfdi33-real.xml", "3.3", "Sello", "Certificado"},
        {"cfdi32-real.xml", "3.2", "sello", "certificado"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto doc = Parse(SealSample(c.file));
        auto root = doc->documentElement();
        std::string chain = XsltTransformer::Transform(Stylesheet(c.stylesheet).string(), *doc);
        Variant version = root->getAttribute("Version");
        if (version.IsNull()) version = root->getAttribute("version");  // 3.2 writes it in lower case
        SealDigest digest = SealDigestFor(root->baseName(), Str(version));
        EXPECT_TRUE(VerifySeal(Attr(root, c.cert), chain, Attr(root, c.seal), digest));
    }
}

TEST(Seal, UnicodeDataIsSignedAsUtf8) {
    auto csd = PublicTestCsd();
    std::string xml = SealSample("cfdi40-valid.xml");
    // A receiver name with accents, an eñe and an escaped ampersand.
    auto doc = Parse(xml);
    doc->selectSingleNode("//cfdi:Receptor")->setAttribute("Nombre", Variant("PEÑA & CÍA ÁÉÍÓÚ"));
    std::string changed = doc->xml();
    SealResult r = SealWriteAndCheck(changed, kSamples[0], "sealed-cfdi40-unicode.xml", csd.keyPath, csd.cerPath,
                                     csd.password);
    EXPECT_NE(r.CadenaOriginal.find("|PEÑA & CÍA ÁÉÍÓÚ|"), std::string::npos);
}

TEST(Seal, ExpiredCertificateStillSeals) {
    // Validity dates are the entry's business (its expiry warning), not the
    // seal's: a certificate that expired years ago seals and verifies.
    TempDir tmp;
    auto csd = MakeCsd(tmp.path(), "vencido", "clave vencida", "30001000000500000077", -4000, -3000);
    auto doc = Parse(SealSample("cfdi40-valid.xml"));
    NameCertificate(*doc, "30001000000500000077");
    SealResult r = SealWriteAndCheck(doc->xml(), kSamples[0], "sealed-cfdi40-expired-csd.xml",
                                     csd.keyPath.string(), csd.cerPath.string(), csd.password);
    EXPECT_EQ(r.NoCertificado, "30001000000500000077");
}

TEST(Seal, FailuresSayWhatFailedAndGiveNoSeal) {
    TempDir tmp;
    auto csd = PublicTestCsd();
    auto other = MakeCsd(tmp.path(), "otro", "otra clave", "30001000000500000055");
    WriteFileBytes(tmp.path() / "no-es-xslt.xslt", "esto no es una hoja de estilo");
    WriteFileBytes(tmp.path() / "no-compila.xslt",
                   "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                   "<xsl:template match='/'><xsl:value-of select='||'/></xsl:template></xsl:stylesheet>");
    const std::string xml = SealSample("cfdi40-valid.xml");
    const std::string xslt = Stylesheet("4.0").string();
    const std::string key = csd.keyPath.string(), cer = csd.cerPath.string();

    struct Case {
        const char* name;
        std::string xml, xslt, key, cer, password;
        std::string expected;
    } cases[] = {
        {"wrong password", xml, xslt, key, cer, "Incorrecta99", "La contraseña de la llave privada es incorrecta"},
        {"key of another certificate", xml, xslt, other.keyPath.string(), cer, other.password, "no corresponde al certificado"},
        {"certificate of another key", xml, xslt, key, other.cerPath.string(), csd.password, "no corresponde al certificado"},
        {"missing stylesheet", xml, (tmp.path() / "cadenaoriginal_4_0.xslt").string(), key, cer, csd.password, "No se encontró la hoja de estilo"},
        {"stylesheet not XML", xml, (tmp.path() / "no-es-xslt.xslt").string(), key, cer, csd.password, "Error en la hoja de estilo"},
        {"stylesheet that does not compile", xml, (tmp.path() / "no-compila.xslt").string(), key, cer, csd.password, "Error en la hoja de estilo"},
        {"document that does not parse", "<cfdi:Comprobante Version=\"4.0\"", xslt, key, cer, csd.password, "El XML del documento no es válido"},
        {"empty document", "", xslt, key, cer, csd.password, "No se recibió el XML"},
        {"stylesheet of another version", SealSample("cfdi33-valid.xml"), xslt, key, cer, csd.password, "no produjo la cadena original"},
        {"document of another kind", "<Factura><Total>10</Total></Factura>", xslt, key, cer, csd.password, "no produjo la cadena original"},
        {"missing key file", xml, xslt, (tmp.path() / "nada.key").string(), cer, csd.password, "No se pudo leer el archivo de la llave privada"},
        {"missing certificate file", xml, xslt, key, (tmp.path() / "nada.cer").string(), csd.password, "No se pudo leer el archivo del certificado"},
        // The document names the certificate it is sealed with.
        {"document naming another certificate", xml, xslt, other.keyPath.string(), other.cerPath.string(), other.password,
         "El certificado '" + other.cerPath.string() + "' tiene el número 30001000000500000055 y el documento indica "
         "NoCertificado=\"30001000000500003416\""},
        {"document naming no certificate", WithCertificateNumber(xml, ""), xslt, key, cer, csd.password,
         "tiene el número 30001000000500003416 y el documento indica NoCertificado=\"\""},
        {"3.2 document naming another certificate", SealSample("cfdi32-real.xml"), Stylesheet("3.2").string(), key, cer,
         csd.password, "y el documento indica noCertificado=\"00001000000403543235\""},
    };
    Sealer sealer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SealResult r = sealer.ApplySealToDocument(Variant(c.xml), c.xslt, c.key, c.cer, c.password, 5, "4.0");
        EXPECT_NE(r.Error.find(c.expected), std::string::npos) << r.Error;
        EXPECT_EQ(r.Sello, "");
        EXPECT_EQ(r.Certificado, "");
        EXPECT_EQ(r.CadenaOriginal, "");
        if (!c.password.empty()) {
            EXPECT_EQ(r.Error.find(c.password), std::string::npos);
        }
    }
    // A text that is not a String variant is refused too.
    EXPECT_NE(sealer.ApplySealToDocument(Variant(), xslt, key, cer, csd.password, 5, "4.0").Error, "");
}

TEST(Seal, DigestFollowsTheDocumentsOwnVersion) {
    struct Case { const char* root; const char* version; SealDigest expected; } cases[] = {
        {"Comprobante", "4.0", SealDigest::Sha256}, {"Comprobante", "3.3", SealDigest::Sha256},
        {"Comprobante", "3.2", SealDigest::Sha1},   {"Comprobante", "2.2", SealDigest::Sha1},
        {"Retenciones", "1.0", SealDigest::Sha1},   {"Retenciones", "2.0", SealDigest::Sha256},
        {"Comprobante", "", SealDigest::Sha256},    {"Comprobante", "x", SealDigest::Sha256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.version);
        EXPECT_EQ(SealDigestFor(c.root, c.version), c.expected);
    }
}

TEST(Seal, FactoryCanBeReplacedAndRefuse) {
    EXPECT_NE(std::dynamic_pointer_cast<Sealer>(CreateSealer()), nullptr);
    SetSealerFactory([] { return std::shared_ptr<ISealer>(); });
    try {
        CreateSealer();
        ADD_FAILURE() << "no error raised";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Number(), 429);
    }
    SetSealerFactory({});
    EXPECT_NE(CreateSealer(), nullptr);
}

TEST(Seal, PathsInTheHostsWindowsFormAreFound) {
    // The host keeps paths as Windows wrote them: backslashes, any case.
    auto csd = PublicTestCsd();
    TempDir tmp;
    std::filesystem::copy_file(csd.keyPath, tmp.path() / "eku9003173c9.KEY");
    std::filesystem::copy_file(csd.cerPath, tmp.path() / "Eku9003173c9.Cer");
    auto windowsForm = [](std::string p) {
        for (char& ch : p) {
            if (ch == '/') ch = '\\';
        }
        return p;
    };
    Sealer sealer;
    SealResult r = sealer.ApplySealToDocument(Variant(SealSample("cfdi40-valid.xml")), windowsForm(Stylesheet("4.0").string()),
                                              windowsForm((tmp.path() / "EKU9003173C9.key").string()),
                                              windowsForm((tmp.path() / "EKU9003173C9.cer").string()), csd.password, 5,
                                              "4.0");
    EXPECT_EQ(r.Error, "");
    EXPECT_TRUE(OpenSslVerifies(r.Certificado, r.CadenaOriginal, r.Sello, SealDigest::Sha256));
}

TEST(Seal, SeveralThreadsSealWithTheSharedCache) {
    // Host threads each run their own batch; keys and certificates are shared,
    // stylesheets are compiled per thread.
    auto csd = PublicTestCsd();
    const std::string xml = SealSample("created-with-discounts-40.xml");
    const std::string xslt = Stylesheet("4.0").string();
    std::vector<SealResult> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Sealer sealer;
            for (size_t i = 0; i < 2; ++i) {
                results[t * 2 + i] = sealer.ApplySealToDocument(Variant(xml), xslt, csd.keyPath, csd.cerPath,
                                                                csd.password, 5, "4.0");
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.Error, "");
        EXPECT_EQ(r.Sello, results[0].Sello);
        EXPECT_TRUE(OpenSslVerifies(r.Certificado, r.CadenaOriginal, r.Sello, SealDigest::Sha256));
    }
}
