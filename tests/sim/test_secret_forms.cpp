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
