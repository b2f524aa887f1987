#pragma once
// The issuer's CSD certificate (X.509 in DER): its Base64 text for the CFDI's
// certificate attribute, its 20-digit certificate number, and the checks made
// with its public key (the key pair matches; a seal verifies).
#include <memory>
#include <string>
#include <string_view>

#include "platform/signing/OpenSsl.h"

namespace fiscora::signing {

class PrivateKey;

class Certificate {
public:
    // From the DER bytes; `sourceName` names the origin in error texts.
    // Throws SigningError when the bytes are not a certificate.
    static std::shared_ptr<const Certificate> FromDer(std::string_view der, const std::string& sourceName);
    // From the Base64 of the DER (the certificate attribute of a CFDI).
    static std::shared_ptr<const Certificate> FromBase64(std::string_view text, const std::string& sourceName);
    // Reads a .cer file (DER). Throws SigningError, also for an unreadable file.
    static std::shared_ptr<const Certificate> Load(const std::string& path);

    const std::string& Der() const { return der_; }
    // Base64 of the DER in one line.
    const std::string& Base64() const { return base64_; }
    // The certificate number: the authority writes it into the serial as the
    // ASCII codes of its 20 digits ("3330303031..." gives "30001..."). A serial
    // that is not made of digit codes gives its decimal value instead.
    const std::string& Number() const { return number_; }

    // True when `key` is the private half of this certificate's public key.
    bool Matches(const PrivateKey& key) const;
    // True when `signature` (raw bytes) is an RSA PKCS#1 v1.5 signature of
    // `data` with the digest under this certificate's key.
    bool Verify(std::string_view data, std::string_view signature, SealDigest digest) const;

    X509* Handle() const { return cert_.get(); }

    Certificate(X509Ptr cert, std::string der);

private:
    X509Ptr cert_;
    std::string der_;
    std::string base64_;
    std::string number_;
};

// The certificate a CFDI's certificate attribute carries (its Base64 text),
// read once per thread for as long as the texts asked about carry the same
// one (a batch seals with one certificate): each document's check costs a
// comparison, not a certificate read. Throws as FromBase64 does.
std::shared_ptr<const Certificate> CarriedCertificate(std::string_view certificateBase64);

// Verifies a seal as a receiver would: `certificateBase64` is the certificate
// attribute, `sealBase64` the seal attribute, `chain` the original chain.
// False for a seal that does not verify or inputs that do not decode.
bool VerifySeal(std::string_view certificateBase64, std::string_view chain, std::string_view sealBase64,
                SealDigest digest);

} // namespace fiscora::signing
