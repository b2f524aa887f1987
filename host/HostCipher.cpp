/*
 * Finds or creates the host key and uses it to turn texts into printable, authenticated
 * AES-256-GCM blobs and back. ForFolder picks the key and builds the cipher; Encrypt packs nonce,
 * cipher text and tag in the order in which Decrypt slices them, so a change of layout must be
 * made in both. Decrypt gives one message for a malformed text, a wrong key and altered data.
 */
#include "host/HostCipher.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fiscora {

namespace {

// Decrypt refuses a text without this prefix, so changing it makes the texts already stored
// unreadable.
constexpr const char* kPrefix = "fsc1:";
constexpr long kCipherError = vberr::ObjectErrorBase + 0x1101;

// The 32-byte key from its 64 hex digits (white space around them, such as
// a key file's last line break, allowed); "" when the text is not such a key.
std::string HexToBytes(std::string_view hex) {
    while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.back()))) hex.remove_suffix(1);
    while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.front()))) hex.remove_prefix(1);
    const std::string digits(hex);
    if (digits.size() != 64) return {};
    try {
        const Bytes key = HexDecode(digits);
        return std::string(key.begin(), key.end());
    } catch (const ComError&) {
        // A digit that is not hexadecimal ends as an empty result, so ForFolder can name the
        // source that held the bad key.
        return {};
    }
}

std::string BytesToHex(const std::string& bytes) { return HexEncode(bytes, false); }

std::string CipherB64(const std::string& bytes) {
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes. For 28 bytes that is 10 groups, a buffer of 41 and n = 40; the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool UnB64(const std::string& text, std::string& out) {
    if (text.empty() || text.size() % 4 != 0) return false;
    out.assign(text.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts padding as zero bytes, so they are taken off here: 40 characters
    // ending in "==" give n = 30 and 28 real bytes.
    std::size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return true;
}

[[noreturn]] void CannotDecipher() {
    RaiseError(kCipherError, "El texto guardado no se puede descifrar con la llave de este anfitri\xC3\xB3n");
}

// Lets unique_ptr free the context on every way out, the raises included.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

} // namespace

HostCipher HostCipher::ForFolder(const std::string& hostFolder, bool create) {
    // An empty variable counts as unset, but a malformed one raises instead of falling back to the
    // file, whose key could be a different one.
    if (const char* env = std::getenv(kKeyEnvVar); env && *env) {
        std::string key = HexToBytes(env);
        if (key.empty()) RaiseError(kCipherError, std::string(kKeyEnvVar) + " must hold 64 hexadecimal digits");
        return HostCipher(key);
    }
    std::filesystem::path file = std::filesystem::path(hostFolder) / kKeyFileName;
    if (std::filesystem::exists(file)) {
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string key = HexToBytes(ss.str());
        if (key.empty()) RaiseError(kCipherError, "El archivo de llave del anfitri\xC3\xB3n " + file.string() + " no es v\xC3\xA1lido");
        return HostCipher(key);
    }
    // A new key cannot decipher texts stored under a lost one, so a missing file is an error
    // unless the caller asked for creation.
    if (!create) RaiseError(kCipherError, "El archivo de llave del anfitri\xC3\xB3n " + file.string() + " no existe");
    std::string key(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32) != 1)
        RaiseError(kCipherError, "No random bytes for a new host key");
    std::filesystem::create_directories(file.parent_path());
    std::string hex = BytesToHex(key);
    {
        // The file is opened empty and its mode narrowed before the digits go in; the other order
        // would expose them for a moment under the default mode.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out) RaiseError(kCipherError, "No se puede escribir el archivo de llave del anfitri\xC3\xB3n " + file.string());
        ::chmod(file.c_str(), S_IRUSR | S_IWUSR);
        out << hex << "\n";
        if (!out) RaiseError(kCipherError, "No se puede escribir el archivo de llave del anfitri\xC3\xB3n " + file.string());
    }
    OPENSSL_cleanse(hex.data(), hex.size());
    return HostCipher(key);
}

HostCipher::HostCipher(std::string key) : key_(std::move(key)) {
    // OpenSSL receives only a pointer and reads 32 bytes from it, so a shorter key would be read
    // past its end.
    if (key_.size() != 32) RaiseError(kCipherError, "La llave del anfitri\xC3\xB3n debe tener 32 bytes");
}

// Each copy of the cipher wipes its own key; a plain memset before the memory is freed could be
// optimised away.
HostCipher::~HostCipher() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::string HostCipher::Encrypt(const std::string& plain) const {
    // Twelve bytes is GCM's default nonce length, so none is set on the context. The nonce must be
    // new for each text, because GCM breaks down when one repeats under the same key.
    unsigned char iv[12];
    if (RAND_bytes(iv, sizeof iv) != 1) RaiseError(kCipherError, "No random bytes for the nonce");
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    // GCM output is as long as its input, and the resize below cuts the spare bytes. A 10-byte
    // text makes a blob of 12 + 10 + 16 = 38 bytes, 52 Base64 characters, 57 with the prefix.
    std::string ct(plain.size() + 16, '\0');
    int len = 0, fin = 0;
    unsigned char tag[16];
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                           iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(ct.data()), &len,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(ct.data()) + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) != 1)
        RaiseError(kCipherError, "El texto no se puede cifrar");
    ct.resize(static_cast<std::size_t>(len + fin));
    std::string blob(reinterpret_cast<char*>(iv), sizeof iv);
    blob += ct;
    blob.append(reinterpret_cast<char*>(tag), sizeof tag);
    return std::string(kPrefix) + CipherB64(blob);
}

std::string HostCipher::Decrypt(const std::string& text) const {
    // Encrypt gives a non-empty result even for "", so an empty value here was never enciphered.
    if (text.empty()) return {};
    std::string p(kPrefix);
    if (text.compare(0, p.size(), p) != 0) CannotDecipher();
    std::string blob;
    // 28 is nonce plus tag, the blob of an empty text; with fewer bytes the subtraction below
    // would wrap around.
    if (!UnB64(text.substr(p.size()), blob) || blob.size() < 28) CannotDecipher();
    const auto* iv = reinterpret_cast<const unsigned char*>(blob.data());
    std::string ct = blob.substr(12, blob.size() - 28);
    std::string tag = blob.substr(blob.size() - 16);
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    std::string plain(ct.size() + 16, '\0');
    int len = 0, fin = 0;
    // The tag must be set before the final call, which is the one that checks it; until then the
    // deciphered bytes are unverified.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                           iv) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          reinterpret_cast<const unsigned char*>(ct.data()), static_cast<int>(ct.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1) {
        // The update step may already have written text that failed the check, so it is wiped
        // before raising.
        OPENSSL_cleanse(plain.data(), plain.size());
        CannotDecipher();
    }
    plain.resize(static_cast<std::size_t>(len + fin));
    return plain;
}

} // namespace fiscora
