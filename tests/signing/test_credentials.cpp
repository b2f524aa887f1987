// Keys, certificates and signatures of the signing component, against the
// public test CSD and certificates made by the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/signing/Certificate.h"
#include "platform/signing/CredentialCache.h"
#include "platform/signing/PrivateKey.h"
#include "platform/signing/SigningError.h"
#include "tests/signing/TestCsd.h"
#include "tests/support/TestSupport.h"

using namespace fiscora::signing;
using namespace fiscora::test;

namespace {

// Runs the call and returns the text of its SigningError. Another type of exception passes through
// and fails the test, and a call that succeeds gives "<no error>", which matches none of the
// expected texts.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SigningError& e) {
        return e.what();
    }
    return "<no error>";
}

} // namespace

TEST(Credentials, PublicTestCsdOpensAndMatches) {
    auto csd = PublicTestCsd();
    auto key = PrivateKey::Load(csd.keyPath, csd.password);
    auto cert = Certificate::Load(csd.cerPath);
    EXPECT_EQ(cert->Number(), "30001000000500003416");
    EXPECT_TRUE(cert->Matches(*key));
    // The certificate text is the one line of Base64 that the sample invoice carries.
    std::string sample = ReadFileBytes(TestDataDir() / "cfdi" / "cfdi40-valid.xml");
    // The quotes on both sides make this a comparison with the whole attribute value, not with a
    // part of it.
    EXPECT_NE(sample.find("Certificado=\"" + cert->Base64() + "\""), std::string::npos);
    EXPECT_EQ(cert->Base64().find('\n'), std::string::npos);
    // Decoding the text must give back the same DER bytes, so a certificate taken from a document
    // equals the one loaded from its file.
    auto again = Certificate::FromBase64(cert->Base64(), "x");
    EXPECT_EQ(again->Der(), cert->Der());
}

TEST(Credentials, SignaturesVerifyWithTheirDigestOnly) {
    auto csd = PublicTestCsd();
    auto key = PrivateKey::Load(csd.keyPath, csd.password);
    auto cert = Certificate::Load(csd.cerPath);
    // The chain holds characters of two and three bytes in UTF-8, so signing and verifying are
    // tried on more than plain ASCII.
    const std::string chain = "||4.0|A|1|2025-01-01T00:00:00|ñandú \xE2\x82\xAC||";
    for (SealDigest d : {SealDigest::Sha256, SealDigest::Sha1}) {
        SCOPED_TRACE(DigestName(d));
        std::string sig = key->Sign(chain, d);
        // Sign returns raw bytes, as many as the RSA modulus has: 2048 bits / 8 = 256. That is why
        // the signature goes through Base64Encode before VerifySeal below.
        EXPECT_EQ(sig.size(), 256u);
        EXPECT_EQ(sig, key->Sign(chain, d));  // PKCS#1 v1.5 is deterministic
        EXPECT_TRUE(cert->Verify(chain, sig, d));
        EXPECT_FALSE(cert->Verify(chain + "x", sig, d));
        // A PKCS#1 v1.5 signature contains the identifier of its digest, so the right text with
        // the other digest must fail too.
        SealDigest other = d == SealDigest::Sha1 ? SealDigest::Sha256 : SealDigest::Sha1;
        EXPECT_FALSE(cert->Verify(chain, sig, other));
        EXPECT_TRUE(VerifySeal(cert->Base64(), chain, Base64Encode(sig), d));
        // Text that is not Base64 must give false; an exception here would end the test.
        EXPECT_FALSE(VerifySeal(cert->Base64(), chain, "no base64!", d));
    }
}

TEST(Credentials, ErrorTextsSayWhatFailed) {
    TempDir tmp;
    auto csd = PublicTestCsd();
    // A second pair with its own key and number, needed at the end to try a certificate against a
    // key that is not its own.
    auto other = MakeCsd(tmp.path(), "otro", "clave", "30001000000500009999");
    WriteFileBytes(tmp.path() / "texto.key", "esto no es una llave");
    WriteFileBytes(tmp.path() / "texto.cer", "esto no es un certificado");

    // Each row holds a part of the message expected, because the full text may say more, such as
    // the path. The lambdas capture by reference and run while the locals above are still alive.
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* expected;
    } cases[] = {
        {"wrong password", [&] { PrivateKey::Load(csd.keyPath, "incorrecta"); }, "La contraseña de la llave privada es incorrecta"},
        {"missing key file", [&] { PrivateKey::Load((tmp.path() / "nada.key").string(), "x"); }, "No se pudo leer el archivo de la llave privada"},
        {"empty key path", [&] { PrivateKey::Load("", "x"); }, "No se indicó el archivo de la llave privada"},
        {"key file of text", [&] { PrivateKey::Load((tmp.path() / "texto.key").string(), "x"); }, "no es una llave privada cifrada"},
        {"certificate given as key", [&] { PrivateKey::Load(csd.cerPath, csd.password); }, "no es una llave privada cifrada"},
        {"missing certificate", [&] { Certificate::Load((tmp.path() / "nada.cer").string()); }, "No se pudo leer el archivo del certificado"},
        {"certificate of text", [&] { Certificate::Load((tmp.path() / "texto.cer").string()); }, "no es un certificado válido"},
        {"key given as certificate", [&] { Certificate::Load(csd.keyPath); }, "no es un certificado válido"},
    };
    // The trace adds the row's name to a failure, since the checks share the same lines for all
    // rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = ErrorOf(c.call);
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
    // The password never appears in an error text.
    EXPECT_EQ(ErrorOf([&] { PrivateKey::Load(csd.keyPath, "MiClaveSecreta1"); }).find("MiClaveSecreta1"), std::string::npos);

    // Matches is tried both ways: the public certificate must refuse the generated key, and the
    // generated certificate must accept it.
    auto key = PrivateKey::Load(other.keyPath, other.password);
    EXPECT_FALSE(Certificate::Load(csd.cerPath)->Matches(*key));
    EXPECT_TRUE(Certificate::Load(other.cerPath)->Matches(*key));
    EXPECT_EQ(Certificate::Load(other.cerPath)->Number(), "30001000000500009999");
}

TEST(Credentials, NonAsciiPasswordIsTriedAsWindows1252AndAsUtf8) {
    TempDir tmp;
    // A key encrypted with the Windows-1252 bytes of "contraseña" and one with its UTF-8 bytes.
    auto ansi = MakeCsd(tmp.path(), "ansi", "contrase\xF1" "a", "30001000000500000001");
    // The literal is split before the "a" because a hex escape takes in the hex digits that follow
    // it: "\xB1a" would be read as one escape.
    auto utf8 = MakeCsd(tmp.path(), "utf8", "contrase\xC3\xB1" "a", "30001000000500000002");
    // The caller passes the UTF-8 bytes in both calls. This key opens only if they are also tried
    // as Windows-1252, where C3 B1 becomes the single byte F1.
    EXPECT_NO_THROW(PrivateKey::Load(ansi.keyPath, "contrase\xC3\xB1" "a"));
    EXPECT_NO_THROW(PrivateKey::Load(utf8.keyPath, "contrase\xC3\xB1" "a"));
    // Trying two encodings must not loosen the comparison: a plain "n" in place of "ñ" is still a
    // wrong password.
    EXPECT_THROW(PrivateKey::Load(utf8.keyPath, "contrasena"), SigningError);
}

TEST(Credentials, CacheReusesAndRechecksPasswordAndFile) {
    TempDir tmp;
    auto csd = MakeCsd(tmp.path(), "c", "uno", "30001000000500000003");
    CredentialCache cache;
    // k1 stays held to the end of the test, so a key loaded anew could not compare equal to it by
    // reusing its address.
    auto k1 = cache.Key(csd.keyPath, "uno");
    EXPECT_EQ(k1, cache.Key(csd.keyPath, "uno"));
    // A cached key does not stand in for a wrong password.
    EXPECT_THROW(cache.Key(csd.keyPath, "dos"), SigningError);
    // The refused attempt must leave the cached key in place: the right password still gets the
    // same object.
    EXPECT_EQ(k1, cache.Key(csd.keyPath, "uno"));

    auto c1 = cache.Cert(csd.cerPath);
    EXPECT_EQ(c1, cache.Cert(csd.cerPath));

    // A file replaced during the batch is read again.
    auto replacement = MakeCsd(tmp.path(), "r", "tres", "30001000000500000004");
    // The new files take over the old paths, so the path alone cannot tell the cache that the
    // content changed. The new key is encrypted with "tres" instead of "uno".
    std::filesystem::copy_file(replacement.keyPath, csd.keyPath, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(replacement.cerPath, csd.cerPath, std::filesystem::copy_options::overwrite_existing);
    // The write time is set five seconds ahead so that it surely differs from that of the first
    // files, even if the copy falls within the same tick of a coarse file clock.
    auto later = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5);
    std::filesystem::last_write_time(csd.keyPath, later);
    std::filesystem::last_write_time(csd.cerPath, later);
    // The old password opened the old key; an error here shows that the replaced file was read and
    // k1 was not handed out again.
    EXPECT_THROW(cache.Key(csd.keyPath, "uno"), SigningError);
    auto k2 = cache.Key(csd.keyPath, "tres");
    EXPECT_NE(k1, k2);
    EXPECT_EQ(cache.Cert(csd.cerPath)->Number(), "30001000000500000004");

    // A file that went away is reported, not served from the cache.
    std::filesystem::remove(csd.cerPath);
    EXPECT_THROW(cache.Cert(csd.cerPath), SigningError);

    // The key file is still on disk, only the certificate was removed. After Clear the same path
    // and password therefore load again, and give an object other than k2, which is still held.
    cache.Clear();
    EXPECT_NE(k2, cache.Key(csd.keyPath, "tres"));
}

// The certificate a sealed text carries is read once while the texts carry
// the same one; a text that carries another, even one whose Base64 is as
// long (certificates made alike are), is read as itself.
TEST(Credentials, ACarriedCertificateIsReadAsItselfAfterAnotherOfTheSameLength) {
    TempDir tmp;
    const std::string first = Certificate::Load(MakeCsd(tmp.path(), "a", "uno", "30001000000500000011").cerPath)->Base64();
    const std::string second =
        Certificate::Load(MakeCsd(tmp.path(), "b", "dos", "30001000000500000022").cerPath)->Base64();
    // These are assertions that stop the test: with unequal lengths or equal texts, the rows below
    // would no longer try the case they are meant for.
    ASSERT_EQ(first.size(), second.size());
    ASSERT_NE(first, second);
    // The order matters: the first text, the same again, then the other of equal length, then back
    // to the first. The numbers must come out as ...11, ...11, ...22, ...11, so a result kept from
    // the previous row shows up as a wrong number.
    const struct {
        const std::string& text;
        const char* number;
    } carried[] = {{first, "30001000000500000011"},
                   {first, "30001000000500000011"},
                   {second, "30001000000500000022"},
                   {first, "30001000000500000011"}};
    for (const auto& c : carried) {
        SCOPED_TRACE(c.number);
        const auto read = CarriedCertificate(c.text);
        EXPECT_EQ(read->Number(), c.number);
        // The number alone comes from the serial; comparing the Base64 as well shows that the
        // whole certificate is the one carried.
        EXPECT_EQ(read->Base64(), c.text);
    }
}
