#pragma once
// The server's own stamp certificate: an RSA-2048 key and a certificate whose
// serial holds the ASCII codes of a 20-digit certificate number, as the
// authority's are. Made with OpenSSL the first time the server starts in a
// data folder and kept there:
//   sim-stamp.cer      the certificate (DER): what a checker needs to verify a stamp
//   sim-stamp.key.pem  the private key (PEM), readable by its owner only
#include <memory>
#include <string>
#include <string_view>

namespace fiscora::sim {

class StampSigner {
public:
    // Loads the key and certificate from `dataDir`, making them when missing.
    explicit StampSigner(const std::string& dataDir);
    ~StampSigner();
    StampSigner(const StampSigner&) = delete;
    StampSigner& operator=(const StampSigner&) = delete;

    // Base64 of the RSA PKCS#1 v1.5 signature of `data` (SHA-256, or SHA-1 when `sha1`).
    std::string Sign(std::string_view data, bool sha1 = false) const;
    const std::string& CertificateNumber() const { return number_; }
    const std::string& CertificateDer() const { return der_; }
    std::string CertificatePath() const;

    static constexpr const char* kProviderRfc = "FSI010101AB1";

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string dataDir_;
    std::string number_;
    std::string der_;
};

} // namespace fiscora::sim
