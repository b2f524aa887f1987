/*
 * Checks a seal with OpenSSL in two ways, through the library and through the openssl command, and
 * locates the stylesheet for each kind of document. Both checks take the certificate and the seal
 * in base64 and the chain as the exact bytes that were signed, and decode the first two before
 * use.
 */
#include "tests/signing/SealTestSupport.h"

#include <cstdlib>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "tests/support/TestSupport.h"

namespace fiscora::test {

namespace {

// Reads the text through a base64 filter placed on a memory buffer. Once pushed, the buffer
// belongs to the filter's chain, so the one BIO_free_all releases both.
std::string DecodeBase64(const std::string& text) {
    std::unique_ptr<BIO, decltype(&BIO_free_all)> b64(BIO_new(BIO_f_base64()), &BIO_free_all);
    // The text is expected on a single line; without this flag the filter looks for line breaks.
    BIO_set_flags(b64.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    BIO_push(b64.get(), mem);
    std::string out(text.size(), '\0');
    // Decoded data is shorter than its base64, so a buffer of the text's size is enough. A failed
    // read gives an empty string.
    int n = BIO_read(b64.get(), out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

} // namespace

// An unknown kind gives an empty path.
std::filesystem::path Stylesheet(const std::string& kind) {
    auto sat = ResourcesDir() / "sat" / "www.sat.gob.mx";
    if (kind == "4.0") return sat / "sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt";
    if (kind == "3.3") return sat / "sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt";
    if (kind == "3.2") return sat / "sitio_internet/cfd/3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt";
    if (kind == "ret1") return sat / "esquemas/retencionpago/1/retenciones.xslt";
    if (kind == "ret2") return sat / "esquemas/retencionpago/2/retenciones.xslt";
    return {};
}

bool OpenSslVerifies(const std::string& certificateBase64, const std::string& chain, const std::string& sealBase64,
                     signing::SealDigest digest) {
    std::string der = DecodeBase64(certificateBase64);
    std::string sig = DecodeBase64(sealBase64);
    // d2i_X509 moves the pointer it is given, hence a separate variable.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return false;
    EVP_PKEY* pub = X509_get_pubkey(cert);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Compared with 1 because these calls can return a negative number on error, which would count
    // as true. If the setup fails, the second call is not made.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, digest == signing::SealDigest::Sha1 ? EVP_sha1() : EVP_sha256(),
                                   nullptr, pub) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(chain.data()), chain.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pub);
    X509_free(cert);
    return ok;
}

ToolVerdict OpenSslToolVerifies(const std::string& certificateBase64, const std::string& chain,
                                const std::string& sealBase64, signing::SealDigest digest) {
    // A machine without the command gives Skipped, so callers can tell it from a seal that does
    // not match.
    if (std::system("openssl version > /dev/null 2>&1") != 0) return ToolVerdict::Skipped;
    TempDir tmp;
    auto cer = tmp.path() / "cert.der";
    auto pub = tmp.path() / "pub.pem";
    auto sig = tmp.path() / "seal.bin";
    auto data = tmp.path() / "chain.txt";
    WriteFileBytes(cer, DecodeBase64(certificateBase64));
    WriteFileBytes(sig, DecodeBase64(sealBase64));
    WriteFileBytes(data, chain);
    // The dgst command needs the public key in a file, so it is extracted from the certificate
    // first; a certificate that cannot be read counts as Failed.
    std::string extract = "openssl x509 -inform DER -in '" + cer.string() + "' -pubkey -noout > '" + pub.string() + "' 2>/dev/null";
    if (std::system(extract.c_str()) != 0) return ToolVerdict::Failed;
    std::string verify = std::string("openssl dgst ") + (digest == signing::SealDigest::Sha1 ? "-sha1" : "-sha256") +
                         " -verify '" + pub.string() + "' -signature '" + sig.string() + "' '" + data.string() +
                         "' > /dev/null 2>&1";
    return std::system(verify.c_str()) == 0 ? ToolVerdict::Verified : ToolVerdict::Failed;
}

} // namespace fiscora::test
