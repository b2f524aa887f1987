/*
 * Turns DER or Base64 input into an X.509 certificate object and uses its public key to check key
 * pairs and seals. Loading from a file or from Base64 ends in the same DER parse, after which the
 * constructor derives the Base64 text and the number once. Input that does not parse raises
 * SigningError, whereas the key and signature checks answer false and leave OpenSSL's error queue
 * empty. The last certificate read from an attribute text stays cached per thread.
 */
#include "platform/signing/Certificate.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "platform/signing/PrivateKey.h"
#include "platform/signing/SigningError.h"

namespace fiscora::signing {

namespace {

struct BnFree { void operator()(BIGNUM* p) const { BN_free(p); } };
struct CertMdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };

std::string SerialNumberText(X509* cert) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    std::unique_ptr<BIGNUM, BnFree> bn(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!bn) return {};
    // Sized from the number itself, so leading zero bytes are dropped. Bytes 33 30 31 (hex) are
    // all digit codes and give "301"; bytes 01 02 are not and give the decimal "258".
    std::string bytes(static_cast<size_t>(BN_num_bytes(bn.get())), '\0');
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    // A zero serial has no bytes, so it must not count as digits; it goes on to the decimal form
    // and gives "0".
    bool digits = !bytes.empty();
    for (char c : bytes) digits = digits && c >= '0' && c <= '9';
    if (digits) return bytes;
    char* dec = BN_bn2dec(bn.get());
    std::string out = dec ? dec : "";
    OPENSSL_free(dec);
    return out;
}

} // namespace

Certificate::Certificate(X509Ptr cert, std::string der)
    : cert_(std::move(cert)), der_(std::move(der)) {
    // Encodes the member, because the parameter `der` has already been moved from.
    base64_ = Base64Encode(der_);
    number_ = SerialNumberText(cert_.get());
}

std::shared_ptr<const Certificate> Certificate::FromDer(std::string_view der, const std::string& sourceName) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // d2i_X509 moves `p` past what it parsed, so a certificate followed by extra bytes is refused
    // too.
    if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        ERR_clear_error();
        throw SigningError("El archivo del certificado '" + sourceName + "' no es un certificado válido (X.509 en formato DER).");
    }
    return std::make_shared<const Certificate>(std::move(cert), std::string(der));
}

std::shared_ptr<const Certificate> Certificate::FromBase64(std::string_view text, const std::string& sourceName) {
    std::string der;
    // Blank text decodes successfully to no bytes, hence the separate test for empty.
    if (!Base64Decode(text, der) || der.empty()) {
        throw SigningError("El certificado '" + sourceName + "' no está en Base64.");
    }
    return FromDer(der, sourceName);
}

std::shared_ptr<const Certificate> Certificate::Load(const std::string& path) {
    return FromDer(ReadWholeFile(path, "archivo del certificado"), path);
}

bool Certificate::Matches(const PrivateKey& key) const {
    EVP_PKEY* pub = X509_get0_pubkey(cert_.get());
    // EVP_PKEY_eq also returns negative values, for example for different key types, so only 1
    // counts as a match. `pub` is borrowed from the certificate and must not be freed.
    bool same = pub && EVP_PKEY_eq(pub, key.Handle()) == 1;
    ERR_clear_error();
    return same;
}

bool Certificate::Verify(std::string_view data, std::string_view signature, SealDigest digest) const {
    EVP_PKEY* pub = X509_get0_pubkey(cert_.get());
    std::unique_ptr<EVP_MD_CTX, CertMdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    // The init call fills `pctx`, which `ctx` owns, so the padding can only be set after it.
    // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for other errors;
    // comparing with 1 turns both into false.
    bool ok = pub && ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, DigestAlgorithm(digest), nullptr, pub) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    ERR_clear_error();
    return ok;
}

std::shared_ptr<const Certificate> CarriedCertificate(std::string_view certificateBase64) {
    thread_local std::string text;
    thread_local std::shared_ptr<const Certificate> read;
    if (!read || text != certificateBase64) {
        // Dropped before the read: if FromBase64 throws, `read` stays null and the next call reads
        // again, even for the text still held in `text`. Callers that hold the earlier certificate
        // keep it alive through their own pointer.
        read.reset();
        read = Certificate::FromBase64(certificateBase64, "Certificado");
        text = certificateBase64;
    }
    return read;
}

bool VerifySeal(std::string_view certificateBase64, std::string_view chain, std::string_view sealBase64,
                SealDigest digest) {
    std::string signature;
    if (!Base64Decode(sealBase64, signature) || signature.empty()) return false;
    try {
        return Certificate::FromBase64(certificateBase64, "Certificado")->Verify(chain, signature, digest);
    } catch (const SigningError&) {
        return false;
    }
}

} // namespace fiscora::signing
