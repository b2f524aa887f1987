// Every form a careless service quotes its request in (the simulator's
// `echo` fault) is masked by the run's scrubber: each secret of a key
// container request, a signature request and a stamp request, in each form,
// leaves nothing a person could read, while the failure's own words stay.
#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/SecretScrubber.h"
#include "sim/SimEchoForms.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/SecretLeaks.h"

#include <gtest/gtest.h>

namespace fiscora::test {
namespace {

TEST(SecretForms, EveryQuotedFormOfEverySecretIsMasked) {
    const std::vector<WatchedSecret> secrets = {
        {"key", RandomBytes(1217, 1)},
        {"container", Base64Encode(RandomBytes(2533, 2))},
        {"key password", "12345678a"},
        {"password with blanks", "clave de prueba \xC3\xB1/+="},
        {"container password", "Hb4t8#k-5qw29zd"},
        {"token", "T0k3n-de-servicio-9f8e7d6c5b4a"},
    };
    SecretScrubber scrubber;
    for (const auto& s : secrets) scrubber.Add(s.value);
    const std::string request =
        "<CreatePfxFileRequest><KeyFile><File>" + Base64Encode(secrets[0].value) + "</File><Password>" +
        Base64Encode(secrets[2].value) + "</Password></KeyFile></CreatePfxFileRequest><SignatureRequest><PfxFileEncoded>" +
        secrets[1].value + "</PfxFileEncoded><PfxFilePassword>" + secrets[4].value +
        "</PfxFilePassword></SignatureRequest><StampDocumentRequest><Token>" + secrets[5].value +
        "</Token><Password>" + secrets[3].value + "</Password></StampDocumentRequest>";
    for (const char* form : {"raw", "xml", "url", "urllower", "json", "wrap60", "wrap76"}) {
        SCOPED_TRACE(form);
        std::string quoted;
        ASSERT_TRUE(sim::QuoteInForm(request, form, quoted));
        // Without the scrubber the quote does carry every secret.
        EXPECT_GE(SecretLeaks(quoted, secrets).size(), secrets.size()) << quoted.substr(0, 300);
        const std::string shown = scrubber.Scrub("ERROR: el firmador fall\xC3\xB3 (c\xC3\xB3" "digo 305): " + quoted);
        for (const std::string& leak : SecretLeaks(shown, secrets)) ADD_FAILURE() << leak << " in " << shown;
        EXPECT_EQ(shown.rfind("ERROR: el firmador fall\xC3\xB3 (c\xC3\xB3" "digo 305): ", 0), 0u) << shown;
    }
}

// Pieces: a long secret quoted in part (a service that cuts its quote) is
// masked down to 40 characters; a word that is no secret, or a secret's
// piece shorter than that, stays as it is.
TEST(SecretForms, PiecesOfALongSecretAndWordsThatAreNone) {
    const std::string container = Base64Encode(RandomBytes(1500, 3));
    SecretScrubber scrubber;
    scrubber.Add(container);
    scrubber.Add("12345678a");
    struct Case {
        std::string text;
        bool masked;
    } cases[] = {
        {"cortado: " + container.substr(500, 40) + ". fin", true},
        {"(" + container.substr(500, 39) + ")", false}, // a letter next to it could make 40
        {"La contrase\xC3\xB1" "a de la llave privada no es v\xC3\xA1lida", false},
        {"usuario=%31%32%33%34%35%36%37%38%61&x=1", true},
        {"Password: MTIz\r\nNDU2Nzhh", true},
        {"", false},
    };
    for (const Case& c : cases) {
        const std::string shown = scrubber.Scrub(c.text);
        EXPECT_EQ(shown != c.text, c.masked) << c.text << " -> " << shown;
        if (c.masked) {
            EXPECT_NE(shown.find("***"), std::string::npos) << shown;
        }
    }
    EXPECT_EQ(scrubber.Scrub("cortado: " + container.substr(500, 40) + ". fin"), "cortado: ***. fin");
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

std::string CutFormsRequest(const std::vector<WatchedSecret>& s) {
    return "<CreatePfxFileRequest><KeyFile><File>" + Base64Encode(s[0].value) + "</File><Password>" +
           Base64Encode(s[1].value) + "</Password></KeyFile></CreatePfxFileRequest><SignatureRequest><PfxFileEncoded>" +
           s[2].value + "</PfxFileEncoded><PfxFilePassword>" + s[3].value +
           "</PfxFilePassword></SignatureRequest><StampDocumentRequest><Token>" + s[4].value +
           "</Token></StampDocumentRequest>";
}

std::vector<WatchedSecret> CutFormsSecrets() {
    std::mt19937 gen(7);
    std::string key(1217, '\0');
    for (char& c : key) c = static_cast<char>(gen() & 0xFF);
    std::string container(2533, '\0');
    for (char& c : container) c = static_cast<char>(gen() & 0xFF);
    return {{"key", key},
            {"key password", "12345678a"},
            {"container", Base64Encode(container)},
            {"container password", "Hb4t8#k-5qw29zd"},
            {"token", "T0k3n-de-servicio-9f8e7d6c5b4a"}};
}

// The test's own reader (not the scrubber) reads every secret back out of
// every cut form: what the next test asks of the scrubber is a real leak.
TEST(SecretForms, TheReaderFindsEverySecretInEveryCutForm) {
    const auto secrets = CutFormsSecrets();
    const std::string request = CutFormsRequest(secrets);
    for (const char* form : sim::kCutEchoForms) {
        SCOPED_TRACE(form);
        std::string quoted;
        ASSERT_TRUE(sim::QuoteInForm(request, form, quoted));
        EXPECT_GE(SecretLeaks("ERROR: " + quoted, secrets).size(), secrets.size()) << quoted.substr(0, 300);
    }
}

// Every cut form of every secret is masked by the run's scrubber (the
// canonical-form engine), the failure's own words kept.
TEST(SecretForms, EveryCutFormOfEverySecretIsMasked) {
    const auto secrets = CutFormsSecrets();
    SecretScrubber scrubber;
    for (const auto& s : secrets) scrubber.Add(s.value);
    const std::string request = CutFormsRequest(secrets);
    for (const char* form : sim::kCutEchoForms) {
        SCOPED_TRACE(form);
        std::string quoted;
        ASSERT_TRUE(sim::QuoteInForm(request, form, quoted));
        const std::string shown = scrubber.Scrub("ERROR: el firmador fall\xC3\xB3: " + quoted);
        for (const std::string& leak : SecretLeaks(shown, secrets)) ADD_FAILURE() << leak;
        EXPECT_EQ(shown.rfind("ERROR: el firmador fall\xC3\xB3: ", 0), 0u) << shown.substr(0, 200);
    }
}

} // namespace
} // namespace fiscora::test
