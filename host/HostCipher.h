#pragma once
// The reference host's cipher for stored secrets (the CSD key password):
// AES-256-GCM with a 256-bit host key kept outside the database.
//
// The key comes from the environment variable FISCORA_HOST_KEY (64 hex
// digits) when it is set, else from the file "host.key" in the host's folder
// (64 hex digits). An enciphered text reads "fsc1:" followed by the Base64 of
// the 12-byte nonce, the cipher text and the 16-byte tag.
#include <string>

namespace fiscora {

class HostCipher {
public:
    static constexpr const char* kKeyFileName = "host.key";
    static constexpr const char* kKeyEnvVar = "FISCORA_HOST_KEY";

    // The host key for the folder; `create` writes a new random key file
    // (owner-only permissions) when there is neither a variable nor a file.
    // Raises when no key can be had.
    static HostCipher ForFolder(const std::string& hostFolder, bool create);
    // A cipher over a raw 32-byte key.
    explicit HostCipher(std::string key);
    ~HostCipher();
    HostCipher(const HostCipher&) = default;
    HostCipher& operator=(const HostCipher&) = default;

    std::string Encrypt(const std::string& plain) const;
    // Raises (without echoing anything of the text) when the text was not
    // enciphered with this key or was altered. "" deciphers to "".
    std::string Decrypt(const std::string& text) const;

private:
    std::string key_;
};

} // namespace fiscora
