/*
 * Builds an RSA key and a matching certificate in memory, writes them as a pair of files and
 * returns their paths with the password and number, so a test can pass the result straight to the
 * loaders. The ready-made pair of the shared test data is located by a second function, which
 * reads its password from a file beside it.
 */
#include "tests/signing/TestCsd.h"

#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "tests/support/TestSupport.h"

namespace fiscora::test {

GeneratedCsd MakeCsd(const std::filesystem::path& dir, const std::string& name, const std::string& password,
                     const std::string& number, long notBeforeDays, long notAfterDays) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) throw std::runtime_error("RSA key generation failed");

    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    // The characters are read as one big-endian integer: "3000..." becomes the bytes 33 30 30 30
    // in hex, and 20 digits fill 20 bytes.
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(number.data()), static_cast<int>(number.size()), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Days become seconds from now: the default -3650 gives -315360000.
    X509_gmtime_adj(X509_getm_notBefore(cert), notBeforeDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), notAfterDays * 86400L);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("PRUEBA FISCORA"), -1, -1, 0);
    X509_set_issuer_name(cert, subject);
    X509_set_pubkey(cert, key);
    // Signing comes last because the signature covers the fields set above.
    X509_sign(cert, key, EVP_sha256());

    unsigned char* der = nullptr;
    int derLen = i2d_X509(cert, &der);
    GeneratedCsd out;
    out.cerPath = dir / (name + ".cer");
    out.keyPath = dir / (name + ".key");
    out.password = password;
    out.number = number;
    WriteFileBytes(out.cerPath, std::string(reinterpret_cast<char*>(der), static_cast<size_t>(derLen)));
    OPENSSL_free(der);

    // The data pointer refers to the BIO's own memory, so the bytes are written out before
    // BIO_free.
    BIO* bio = BIO_new(BIO_s_mem());
    i2d_PKCS8PrivateKey_bio(bio, key, EVP_des_ede3_cbc(), password.data(), static_cast<int>(password.size()), nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    WriteFileBytes(out.keyPath, std::string(data, static_cast<size_t>(len)));
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

SharedCsd PublicTestCsd() {
    auto dir = TestDataDir() / "csd";
    std::string pw = ReadFileBytes(dir / "EKU9003173C9.password");
    while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r' || pw.back() == ' ')) pw.pop_back();
    return {dir / "EKU9003173C9.key", dir / "EKU9003173C9.cer", pw};
}

} // namespace fiscora::test
