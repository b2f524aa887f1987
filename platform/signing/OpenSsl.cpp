/*
 * Wraps the OpenSSL calls that the signing code shares: Base64 in both directions, a PKCS#12 shape
 * test, error text and digest selection. The Base64 decoder checks the alphabet and padding itself
 * before OpenSSL sees the text, then corrects the length OpenSSL reports.
 */
#include "platform/signing/OpenSsl.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

namespace fiscora::signing {

std::string Base64Encode(std::string_view bytes) {
    if (bytes.empty()) return {};
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes: 5 bytes need 8 + 1 = 9. The resize below drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
        clean.push_back(c);
    }
    // Cleared before any check, so a false return leaves the output empty. Empty or blank text
    // returns true with no bytes; callers that need content test for that.
    bytes.clear();
    if (clean.empty()) return true;
    if (clean.size() % 4 != 0) return false;
    for (size_t i = 0; i < clean.size(); ++i) {
        char c = clean[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // "=" only as the last one or two characters.
        if (c == '=') ok = i + 2 >= clean.size() && (i + 1 == clean.size() || clean[i + 1] == '=');
        if (!ok) return false;
    }
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()),
                            static_cast<int>(clean.size()));
    if (n < 0) return false;
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes; take them off again.
    if (clean.back() == '=') --len;
    // Reading the second last character is in range because the length is a nonzero multiple of 4.
    // "TQ==" decodes to 3 bytes, and the two "=" reduce that to 1.
    if (clean[clean.size() - 2] == '=') --len;
    out.resize(len);
    bytes = std::move(out);
    return true;
}

bool IsPkcs12Structure(std::string_view der) {
    if (der.empty()) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    PKCS12* parsed = d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
    if (!parsed) {
        ERR_clear_error();
        return false;
    }
    PKCS12_free(parsed);
    // `p` points into `der`, not into the freed structure, so it can still be compared here.
    return p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
}

std::string TakeOpenSslError() {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0) last = code;
    // 0 means the queue was empty. Otherwise `last` is the most recently queued error, as
    // ERR_get_error hands out the oldest first.
    if (last == 0) return {};
    char buf[256];
    ERR_error_string_n(last, buf, sizeof buf);
    return buf;
}

const EVP_MD* DigestAlgorithm(SealDigest d) {
    return d == SealDigest::Sha1 ? EVP_sha1() : EVP_sha256();
}

const char* DigestName(SealDigest d) {
    return d == SealDigest::Sha1 ? "SHA-1" : "SHA-256";
}

} // namespace fiscora::signing
