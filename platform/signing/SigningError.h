#pragma once
// The failure the signing component reports: a Spanish text that says what
// went wrong (an unreadable file, a wrong password, a key that does not belong
// to the certificate, a stylesheet that cannot be applied...). The text never
// holds the key's password or key material.
#include <stdexcept>
#include <string>

namespace fiscora::signing {

class SigningError : public std::runtime_error {
public:
    explicit SigningError(const std::string& text) : std::runtime_error(text) {}
};

} // namespace fiscora::signing
