#pragma once
// Small OpenSSL helpers shared by the signing code: owning pointers, Base64
// without line breaks, and the text of the last OpenSSL error.
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace fiscora::signing {

struct EvpPkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Standard Base64 (RFC 4648 alphabet, "=" padding), one line.
std::string Base64Encode(std::string_view bytes);
// Decodes standard Base64; blanks and line breaks are ignored. False when the
// text is not Base64.
bool Base64Decode(std::string_view text, std::string& bytes);

// Whether `der` is one whole PKCS#12 (PFX) structure, as parsed without its
// password: nothing left over after it.
bool IsPkcs12Structure(std::string_view der);

// Drains OpenSSL's error queue and returns the last reason as text (empty when
// the queue held nothing).
std::string TakeOpenSslError();

// Digest of the seal: SHA-1 for the older standards, SHA-256 for the current ones.
enum class SealDigest { Sha1, Sha256 };
const EVP_MD* DigestAlgorithm(SealDigest d);
const char* DigestName(SealDigest d);

} // namespace fiscora::signing
