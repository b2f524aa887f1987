#pragma once
// Keys and certificates loaded once per path for a batch. A cached entry is
// used again only while its file is unchanged (size and modification time)
// and, for a key, only with the same password: a different password opens the
// file again, so a wrong password is never hidden by an earlier good one.
// Safe to use from several threads.
#include <memory>
#include <string>

namespace fiscora::signing {

class PrivateKey;
class Certificate;

class CredentialCache {
public:
    // The process-wide cache that the signing component uses.
    static CredentialCache& Shared();

    // Throw SigningError as PrivateKey::Load and Certificate::Load do.
    std::shared_ptr<const PrivateKey> Key(const std::string& path, const std::string& password);
    std::shared_ptr<const Certificate> Cert(const std::string& path);

    // Forgets every entry (end of a batch).
    void Clear();

    CredentialCache();
    ~CredentialCache();
    CredentialCache(const CredentialCache&) = delete;
    CredentialCache& operator=(const CredentialCache&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace fiscora::signing
