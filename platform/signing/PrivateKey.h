#pragma once
// The issuer's CSD private key: an encrypted PKCS#8 structure in DER, opened
// with its password, that signs original chains with RSA PKCS#1 v1.5.
#include <memory>
#include <string>
#include <string_view>

#include "platform/signing/OpenSsl.h"

namespace fiscora::signing {

class PrivateKey {
public:
    // Decrypts the DER bytes of an encrypted PKCS#8 key. `password` is UTF-8
    // text; it is tried as Windows-1252 bytes first (how the authority's tool
    // and the host keep passwords) and then as the UTF-8 bytes. `sourceName`
    // names the file in error texts. Throws SigningError: not an encrypted key,
    // wrong password, not an RSA key.
    static std::shared_ptr<const PrivateKey> FromEncryptedDer(std::string_view der, const std::string& password,
                                                              const std::string& sourceName);
    // Reads and decrypts a key file. Throws SigningError, also for an unreadable file.
    static std::shared_ptr<const PrivateKey> Load(const std::string& path, const std::string& password);

    // RSA PKCS#1 v1.5 signature of `data` with the digest; raw signature bytes.
    std::string Sign(std::string_view data, SealDigest digest) const;

    EVP_PKEY* Handle() const { return key_.get(); }

    explicit PrivateKey(EvpPkeyPtr key) : key_(std::move(key)) {}

private:
    EvpPkeyPtr key_;
};

// Whole file as bytes; throws SigningError with `what` ("archivo de la llave
// privada", "archivo del certificado") naming the file when it cannot be read.
std::string ReadWholeFile(const std::string& path, const std::string& what);

} // namespace fiscora::signing
