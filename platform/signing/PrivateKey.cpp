/*
 * Opens an encrypted PKCS#8 RSA key and signs with it. Loading reads the file, parses the outer
 * structure, tries the password in up to two encodings and accepts only an RSA key, so signing can
 * rely on RSA padding. Each failure on that path raises SigningError with a text for its own
 * cause. The file reader here also serves certificate loading.
 */
#include "platform/signing/PrivateKey.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "platform/runtime/Encoding.h"
#include "platform/signing/SigningError.h"

namespace fiscora::signing {

namespace {

// The Windows-1252 bytes of a UTF-8 text; false when a character has no
// Windows-1252 byte (or the text is not UTF-8).
bool Utf8ToCp1252(const std::string& in, std::string& out) {
    out.clear();
    for (char32_t cp : Utf8ToCodePoints(in)) {
        int b = CodePointToWindows1252(cp);
        // `out` may already hold the characters converted so far; the caller overwrites it when
        // this returns false.
        if (b < 0) return false;
        out.push_back(static_cast<char>(b));
    }
    return true;
}

struct X509SigFree { void operator()(X509_SIG* p) const { X509_SIG_free(p); } };
struct P8InfoFree { void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); } };
struct KeyMdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };

// Wipes a copy of the password when it goes out of scope.
struct WipedText {
    std::string text;
    // OPENSSL_cleanse is used because a plain memset on memory about to be released may be
    // optimized away.
    ~WipedText() { if (!text.empty()) OPENSSL_cleanse(text.data(), text.size()); }
};

} // namespace

std::string ReadWholeFile(const std::string& path, const std::string& what) {
    if (path.empty()) throw SigningError("No se indicó el " + what + ".");
    std::error_code ec;
    // The `ec` overload reports a failed query as false instead of throwing, so a missing path, a
    // directory and a failed query all end in the same SigningError.
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw SigningError("No se pudo leer el " + what + " '" + path + "': el archivo no existe.");
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // An empty file sets the fail bit on `ss`, not on `in`, so it comes back as an empty string
    // and is refused later by the DER parse.
    if (in) ss << in.rdbuf();
    if (!in || in.bad()) throw SigningError("No se pudo leer el " + what + " '" + path + "'.");
    return ss.str();
}

std::shared_ptr<const PrivateKey> PrivateKey::FromEncryptedDer(std::string_view der, const std::string& password,
                                                                const std::string& sourceName) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509_SIG, X509SigFree> sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())));
    // As with certificates, the structure must span the whole input; bytes left over after it are
    // refused.
    if (!sig || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        ERR_clear_error();
        throw SigningError("El archivo de la llave privada '" + sourceName +
                           "' no es una llave privada cifrada (PKCS#8 en formato DER).");
    }

    // The password as Windows-1252 bytes, then as UTF-8 bytes when those differ.
    std::vector<WipedText> candidates(1);
    // A password with a character outside Windows-1252 falls back to its UTF-8 bytes, which leaves
    // one candidate. Plain ASCII also gives one, since both forms are equal. "ñ" gives two: F1
    // first, then C3 B1.
    if (!Utf8ToCp1252(password, candidates[0].text)) candidates[0].text = password;
    if (candidates[0].text != password) {
        candidates.emplace_back();
        candidates.back().text = password;
    }

    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8InfoFree> info;
    for (const WipedText& pw : candidates) {
        // A null result means this candidate did not open the key; the loop stops at the first one
        // that does.
        info.reset(PKCS8_decrypt(sig.get(), pw.text.data(), static_cast<int>(pw.text.size())));
        if (info) break;
    }
    // The first candidate may have failed before the second succeeded, so its errors are removed
    // even on success. Otherwise they would stay queued for a later TakeOpenSslError.
    ERR_clear_error();
    if (!info) {
        throw SigningError("La contraseña de la llave privada es incorrecta (archivo '" + sourceName + "').");
    }
    // Builds a separate key object; `info` keeps ownership of the decrypted structure and frees it
    // on return.
    EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
    if (!key) {
        ERR_clear_error();
        throw SigningError("El archivo de la llave privada '" + sourceName + "' no contiene una llave que se pueda usar.");
    }
    // Sign sets RSA padding and would fail with another key type, so such a key is refused here,
    // where the file can be named.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        throw SigningError("La llave privada '" + sourceName + "' no es una llave RSA.");
    }
    return std::make_shared<const PrivateKey>(std::move(key));
}

std::shared_ptr<const PrivateKey> PrivateKey::Load(const std::string& path, const std::string& password) {
    std::string der = ReadWholeFile(path, "archivo de la llave privada");
    auto key = FromEncryptedDer(der, password, path);
    OPENSSL_cleanse(der.data(), der.size());
    return key;
}

std::string PrivateKey::Sign(std::string_view data, SealDigest digest) const {
    std::unique_ptr<EVP_MD_CTX, KeyMdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    size_t len = 0;
    // Initialization must come first because it supplies `pctx`. The EVP_DigestSign call with a
    // null buffer only asks for the maximum signature length: 256 bytes for a 2048-bit key.
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, DigestAlgorithm(digest), nullptr, key_.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        throw SigningError("No se pudo calcular el sello: " + TakeOpenSslError());
    }
    std::string out(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        throw SigningError("No se pudo calcular el sello: " + TakeOpenSslError());
    }
    // The second call stores the length actually written in `len`, which may be below the maximum
    // asked for earlier.
    out.resize(len);
    return out;
}

} // namespace fiscora::signing
