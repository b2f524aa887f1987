#include "platform/signing/CredentialCache.h"

#include <cstdint>
#include <sys/stat.h>
#include <map>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/signing/Certificate.h"
#include "platform/signing/PrivateKey.h"

namespace fiscora::signing {

namespace {

struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t written = 0;  // nanoseconds
    bool operator==(const FileStamp&) const = default;
};

// Size and modification time; an empty stamp when the file cannot be queried
// (the load that follows then reports the unreadable file).
FileStamp StampOf(const std::string& path) {
    // One status call for both (a cached credential is checked on every seal).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    FileStamp s;
    s.size = static_cast<std::uintmax_t>(st.st_size);
    s.written = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

} // namespace

struct CredentialCache::State {
    struct KeyEntry {
        FileStamp stamp;
        std::string passwordDigest;  // salted SHA-256: the password itself is not kept
        std::shared_ptr<const PrivateKey> key;
    };
    struct CertEntry {
        FileStamp stamp;
        std::shared_ptr<const Certificate> cert;
    };
    std::mutex mutex;
    unsigned char salt[32] = {};
    std::map<std::string, KeyEntry> keys;
    std::map<std::string, CertEntry> certs;

    std::string Digest(const std::string& password) const {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, salt, sizeof salt);
        EVP_DigestUpdate(ctx, password.data(), password.size());
        EVP_DigestFinal_ex(ctx, md, &len);
        EVP_MD_CTX_free(ctx);
        return std::string(reinterpret_cast<char*>(md), len);
    }
};

CredentialCache::CredentialCache() : state_(std::make_unique<State>()) {
    if (RAND_bytes(state_->salt, sizeof state_->salt) != 1) {
        // Without random bytes the digest still works; it is only less opaque.
        OPENSSL_cleanse(state_->salt, sizeof state_->salt);
    }
}

CredentialCache::~CredentialCache() = default;

CredentialCache& CredentialCache::Shared() {
    static CredentialCache cache;
    return cache;
}

std::shared_ptr<const PrivateKey> CredentialCache::Key(const std::string& path, const std::string& password) {
    FileStamp stamp = StampOf(path);
    std::string digest = state_->Digest(password);
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->keys.find(path);
        if (it != state_->keys.end() && it->second.stamp == stamp && stamp.size != 0 &&
            it->second.passwordDigest == digest) {
            return it->second.key;
        }
    }
    // Opened outside the lock: decrypting a key is slow, other threads go on.
    auto key = PrivateKey::Load(path, password);
    std::lock_guard lock(state_->mutex);
    state_->keys[path] = State::KeyEntry{stamp, digest, key};
    return key;
}

std::shared_ptr<const Certificate> CredentialCache::Cert(const std::string& path) {
    FileStamp stamp = StampOf(path);
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->certs.find(path);
        if (it != state_->certs.end() && it->second.stamp == stamp && stamp.size != 0) return it->second.cert;
    }
    auto cert = Certificate::Load(path);
    std::lock_guard lock(state_->mutex);
    state_->certs[path] = State::CertEntry{stamp, cert};
    return cert;
}

void CredentialCache::Clear() {
    std::lock_guard lock(state_->mutex);
    state_->keys.clear();
    state_->certs.clear();
}

} // namespace fiscora::signing
