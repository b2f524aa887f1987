/*
 * Keeps one RSA key and its self-signed certificate in a data folder and signs text with that key.
 * The constructor makes the pair when either file is missing, then reads both files back, so new
 * and existing credentials take the same path. The parsed key stays in Impl for Sign(), while the
 * certificate is kept as DER bytes together with the number read from it. Failures of OpenSSL and
 * of file writes leave as exceptions.
 */
#include "sim/StampSigner.h"

#include "platform/signing/Certificate.h"
#include "platform/signing/OpenSsl.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace fiscora::sim {

using signing::EvpPkeyPtr;
using signing::X509Ptr;

// Holds the OpenSSL key so that the header needs no OpenSSL types; the key is freed with the
// signer.
struct StampSigner::Impl {
    EvpPkeyPtr key;
};

namespace {

const char* kCerName = "sim-stamp.cer";
const char* kKeyName = "sim-stamp.key.pem";

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("El certificado de timbrado del simulador: " + what + " " + signing::TakeOpenSslError());
}

// A file that cannot be opened gives an empty string, not an error; for the key file it is the PEM
// parse in the constructor that then fails.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes `bytes` to a new file readable by its owner only.
void WritePrivate(const fs::path& p, const std::string& bytes) {
    fs::path tmp = p;
    tmp += ".tmp";
    ::unlink(tmp.c_str());
    // O_EXCL refuses an existing file, so a temporary left by an interrupted run has to be
    // unlinked first. The 0600 mode applies from creation, so the key is not readable by others
    // even while it is being written.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) throw std::runtime_error("El simulador no puede escribir su archivo de llave " + p.string());
    size_t done = 0;
    while (done < bytes.size()) {
        // One write may take fewer bytes than asked: with 1700 bytes, if 1000 are taken, the next
        // turn sends 700 from offset 1000.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::runtime_error("El simulador no puede escribir su archivo de llave " + p.string());
        }
        done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    // The rename comes after the sync, so the final name is only given to a completely written
    // key.
    fs::rename(tmp, p);
}

// Writes `bytes` whole under a name of this process, then gives the file its
// name in one step: a reader sees the old file or the new one, never half.
void WriteFile(const fs::path& p, const std::string& bytes) {
    fs::path tmp = p;
    tmp += "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out) throw std::runtime_error("El simulador no puede escribir " + p.string());
    }
    fs::rename(tmp, p);
}

// `n` may be at most 64, the size of the buffer. Each random byte gives one digit by its
// remainder: 137 becomes '7'.
std::string RandomDigits(int n) {
    std::string s;
    unsigned char b[64];
    if (RAND_bytes(b, n) != 1) Fail("no random bytes");
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + b[i] % 10);
    return s;
}

// Writes the key before the certificate. If a first run stops between the two, the certificate is
// missing and the next start makes a new pair.
void MakeCredentials(const fs::path& dir) {
    EvpPkeyPtr key(EVP_RSA_gen(2048));
    if (!key) Fail("cannot make the RSA key");
    X509Ptr cert(X509_new());
    if (!cert) Fail("cannot make the certificate");
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert.get(), 2);
    // The serial carries the ASCII codes of the 20-digit number.
    std::string number = "20001000000" + RandomDigits(9);
    // Each digit becomes the two hex characters of its code: "20" turns into "3230". The 11 fixed
    // and 9 random digits thus give 40 hex characters, a serial of 20 bytes.
    std::string hex;
    for (char c : number) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(c));
        hex += buf;
    }
    // BN_hex2bn allocates the number when the pointer is null; it is freed once its value has been
    // copied into the serial.
    BIGNUM* bn = nullptr;
    if (!BN_hex2bn(&bn, hex.c_str())) Fail("bad serial");
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Validity starts 86400 seconds back, so a checker whose clock is a few hours behind still
    // finds the certificate valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 4L * 365 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    auto add = [&](const char* field, const char* value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                   0);
    };
    add("CN", "FISCORA SIMULATED STAMPING SERVICE");
    add("O", "FISCORA SIMULATED STAMPING SERVICE");
    add("x500UniqueIdentifier", StampSigner::kProviderRfc);
    // Issuer and subject are the same name, and the certificate is signed with its own key. The
    // signature covers the fields set above, so it has to come last.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) Fail("cannot sign the certificate");

    // With a null pointer i2d_X509 allocates the buffer itself, and the caller must release it
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    int len = i2d_X509(cert.get(), &der);
    if (len <= 0) Fail("cannot encode the certificate");
    std::string derText(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);

    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || !PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        BIO_free(bio);
        Fail("cannot encode the key");
    }
    char* data = nullptr;
    // `data` points into the BIO's own memory, so it is copied and wiped before the BIO is freed.
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    OPENSSL_cleanse(data, static_cast<size_t>(n));
    BIO_free(bio);
    WritePrivate(dir / kKeyName, pem);
    OPENSSL_cleanse(pem.data(), pem.size());
    WriteFile(dir / kCerName, derText);
}

} // namespace

StampSigner::StampSigner(const std::string& dataDir) : impl_(std::make_unique<Impl>()), dataDir_(dataDir) {
    fs::path dir(dataDir);
    fs::create_directories(dir);
    // One missing file replaces both, since a key and a certificate from different runs would not
    // match.
    if (!fs::exists(dir / kCerName) || !fs::exists(dir / kKeyName)) MakeCredentials(dir);
    std::string pem = ReadAll(dir / kKeyName);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // The BIO reads straight from `pem` without copying it, so the text may be wiped only after
    // the parse. The key is checked after the cleanup, which therefore also runs on failure.
    impl_->key.reset(bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!impl_->key) Fail("cannot read " + (dir / kKeyName).string());
    der_ = ReadAll(dir / kCerName);
    auto cert = signing::Certificate::FromDer(der_, kCerName);
    number_ = cert->Number();
}

// Defined here because destroying the unique_ptr needs the complete Impl.
StampSigner::~StampSigner() = default;

std::string StampSigner::CertificatePath() const { return (fs::path(dataDir_) / kCerName).string(); }

std::string StampSigner::Sign(std::string_view data, bool sha1) const {
    // Every call has its own digest context, so no signing state passes from one call to the next.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, sha1 ? EVP_sha1() : EVP_sha256(), nullptr, impl_->key.get()) != 1)
        Fail("cannot start the signature");
    // The first call, without a buffer, only asks for the size, 256 bytes with a 2048-bit key; the
    // second signs and sets the real length.
    size_t len = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        Fail("cannot sign");
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        Fail("cannot sign");
    sig.resize(len);
    return signing::Base64Encode(sig);
}

} // namespace fiscora::sim
