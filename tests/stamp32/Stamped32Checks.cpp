/*
 * Verifies the two signatures of a stamped 3.2 document by deriving the signed text again from the
 * XML. Each check parses the document, reads the signature attribute, builds the original chain
 * with the matching stylesheet and passes both to one RSA-SHA1 routine. The issuer's seal is
 * checked against a certificate from the test data, the stamp against the one the caller supplies.
 * Failures carry their reason, with the chain where one was built.
 */
#include "tests/stamp32/Stamped32Checks.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Variant.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XsltTransformer.h"
#include "tests/support/TestSupport.h"
#include "tests/v32/V32Fixture.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace fiscora::test {

namespace {

// A missing node, a Null attribute and an empty one all give "", so a caller cannot tell them
// apart.
std::string Stamped32Attribute(const XmlNodeRef& node, const char* name) {
    if (!node) return {};
    const Variant v = node->getAttribute(name);
    return v.IsNull() ? std::string() : Str(v);
}

// RSA-SHA1 of `text` under the certificate's key.
bool Stamped32Sha1Verifies(const std::string& der, const std::string& signatureBase64, const std::string& text) {
    const Bytes decoded = Base64Decode(signatureBase64);
    const std::string signature(decoded.begin(), decoded.end());
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets this copy.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
    if (!cert) return false;
    // X509_get_pubkey returns a reference of its own, which must be freed apart from the
    // certificate.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(cert.get()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The key is tested first because the calls after it use it. Comparing with 1 matters: OpenSSL
    // can report errors as negative values, which would otherwise count as true.
    return key && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

} // namespace

::testing::AssertionResult Seal32Verifies(const std::string& xml) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return ::testing::AssertionFailure() << "does not parse";
    const std::string seal = Stamped32Attribute(dom->documentElement(), "sello");
    // The tests expect this to pass both right after sealing and after stamping, so the chain must
    // not include the stamp or addenda added later.
    const std::string chain =
        XsltTransformer::Transform(SatSchema32("3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt"), std::string_view(xml));
    const std::string der = ReadFileBytes(TestDataDir() / "csd" / "EKU9003173C9.cer");
    if (!Stamped32Sha1Verifies(der, seal, chain))
        return ::testing::AssertionFailure() << "sello does not verify over " << chain;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Stamp10Verifies(const std::string& xml, const std::string& simCertificateDer) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return ::testing::AssertionFailure() << "does not parse";
    // Matching by local name finds the stamp whatever its prefix, with no namespace registered.
    XmlNodeRef tfd = dom->selectSingleNode("//*[local-name()='TimbreFiscalDigital']");
    if (!tfd) return ::testing::AssertionFailure() << "no TimbreFiscalDigital";
    if (Stamped32Attribute(tfd, "version") != "1.0") return ::testing::AssertionFailure() << "not TFD 1.0";
    // Only the stamp element is transformed, not the whole voucher; its chain starts "||1.0|"
    // followed by the UUID.
    const std::string chain = XsltTransformer::Transform(
        (ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "timbrefiscaldigital" /
         "cadenaoriginal_TFD_1_0.xslt")
            .string(),
        std::string_view(tfd->xml()));
    if (chain.rfind("||1.0|", 0) != 0) return ::testing::AssertionFailure() << "chain " << chain;
    if (!Stamped32Sha1Verifies(simCertificateDer, Stamped32Attribute(tfd, "selloSAT"), chain))
        return ::testing::AssertionFailure() << "selloSAT does not verify over " << chain;
    return ::testing::AssertionSuccess();
}

} // namespace fiscora::test
