// The authority's cancellation token in each version's form, and the 3.x
// signature road: the token signed at the fixed stamping address.
#include "tests/cancel/CancelFixture.h"

#include "core/cancel/KeyContainerHold.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/signing/Certificate.h"
#include "platform/signing/OpenSsl.h"
#include "platform/signing/PrivateKey.h"
#include "tests/support/DemoCsd.h"
#include "tests/support/RandomBytes.h"

#include <openssl/pkcs12.h>
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

namespace fiscora::test {

TEST(CancelToken, EachKindIsFilledInItsOwnForm) {
    const std::string uuid = "5FB2822E-396D-4725-8521-CDC4BDD20CCF";
    struct Row {
        const char* name;
        const CancelTokenKind* kind;
        std::string ns;      // the root's namespace
        bool uuidAsText;     // Folios/UUID text (3.x) or Folio@UUID (4.0)
    };
    const Row rows[] = {
        {"4.0", &kCancelToken40, kCancellationNamespace, false},
        {"4.0 retention", &kRetentionCancelToken20, "", false},
        {"3.x", &kCancelToken3x, kCancellationNamespace, true},
        {"3.x retention", &kRetentionCancelToken3x, kRetentionCancellationNamespace, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto token = XmlDocument::Create();
        ASSERT_TRUE(LoadCancelToken(*token, *r.kind));
        // An RFC holding "&" stays as stored in the token and comes out escaped.
        FillCancelToken(*token, *r.kind, {"2025-02-19T10:00:00", "A&B010101AB1", uuid, "02", ""});
        XmlNodeRef root = token->documentElement();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->baseName(), "Cancelacion");
        EXPECT_EQ(root->namespaceURI(), r.ns);
        EXPECT_EQ(Str(root->getAttribute("Fecha")), "2025-02-19T10:00:00");
        EXPECT_EQ(Str(root->getAttribute("RfcEmisor")), "A&B010101AB1");
        const std::string xml = token->xml();
        EXPECT_NE(xml.find("RfcEmisor=\"A&amp;B010101AB1\""), std::string::npos) << xml;
        if (r.uuidAsText) {
            EXPECT_NE(xml.find("<Folios><UUID>" + uuid + "</UUID></Folios>"), std::string::npos) << xml;
            EXPECT_EQ(xml.find("Motivo"), std::string::npos) << xml;
            EXPECT_EQ(xml.find("FolioSustitucion"), std::string::npos) << xml;
        } else {
            EXPECT_NE(xml.find("UUID=\"" + uuid + "\""), std::string::npos) << xml;
            EXPECT_NE(xml.find("Motivo=\"02\""), std::string::npos) << xml;
            EXPECT_EQ(xml.find("FolioSustitucion"), std::string::npos) << xml;
        }
    }
    // A 3.x kind over a template in the 4.0 form has no UUID element to fill.
    auto wrong = XmlDocument::Create();
    ASSERT_TRUE(LoadCancelToken(*wrong, kCancelToken40));
    EXPECT_THROW(FillCancelToken(*wrong, kCancelToken3x, {"2025-02-19T10:00:00", "EKU9003173C9", uuid, "", ""}),
                 ComError);
}

TEST_F(CancelTest, ThreeXTokenIsSignedAtTheFixedStampingAddress) {
    auto engine = host->Engine();
    cancel::KeyContainerHold hold;
    // "Cancelacion" chooses the 3.x base; the fixed address ignores it.
    engine->SaveDefaultValue("Cancelacion", Variant(std::string("SAT")));
    EXPECT_EQ(CancellationBaseUrl(*engine, CancellationBase::ChosenBySetting), server->BaseUrl() + "sat/");
    EXPECT_EQ(CancellationBaseUrl(*engine, CancellationBase::FixedStamping), server->BaseUrl());
    EXPECT_EQ(CancellationBaseUrl(*engine, CancellationBase::StampingService40), engine->GetUrlAzureStampingService());

    auto token = XmlDocument::Create();
    ASSERT_TRUE(LoadCancelToken(*token, kCancelToken3x));
    FillCancelToken(*token, kCancelToken3x,
                    {"2025-02-19T10:00:00", "EKU9003173C9", "5FB2822E-396D-4725-8521-CDC4BDD20CCF", "", ""});
    KeyContainerExchange pfx =
        RequestKeyContainer(*engine, Settings().gFileKEY, Settings().gFileCER, Settings().gCSDPassword, hold);
    ASSERT_TRUE(pfx.templateLoaded);
    const long root = Sim().Counters()["base.root"];
    const long sat = Sim().Counters()["base.sat"];
    SignatureExchange sign = RequestSignature(*engine, CancellationBaseUrl(*engine, CancellationBase::FixedStamping),
                                              kCancellationEndpoints3x, token->xml(), pfx.container);
    ASSERT_FALSE(sign.failed) << sign.failure.Shown().Shown();
    EXPECT_TRUE(sign.signedText.Contains("SignatureValue")) << sign.signedText.Described();
    EXPECT_TRUE(sign.signedText.Contains("<UUID>5FB2822E-396D-4725-8521-CDC4BDD20CCF</UUID>"));
    EXPECT_EQ(Sim().Counters()["base.root"], root + 1);
    EXPECT_EQ(Sim().Counters()["base.sat"], sat);
    // A cancellation request to an address nobody serves is an empty answer, not an error.
    EXPECT_TRUE(PostCancellationRequest(*engine, "http://127.0.0.1:9/", kCancellationEndpoints3x, "<a/>").Empty());
}

// A key container is masked while an exchange holds it, and forgotten by
// the scrubber once the last exchange that holds it ends: the secrets the
// run keeps do not grow with the documents it cancels.
TEST_F(CancelTest, AKeyContainerIsForgottenWhenItsExchangesEnd) {
    auto engine = host->Engine();
    std::string container;
    {
        cancel::KeyContainerHold first;
        KeyContainerExchange pfx =
            RequestKeyContainer(*engine, Settings().gFileKEY, Settings().gFileCER, Settings().gCSDPassword, first);
        container = pfx.container;
        ASSERT_FALSE(container.empty());
        ASSERT_EQ(container.find("ERROR"), std::string::npos) << container;
        {
            cancel::KeyContainerHold second;  // another document's exchange given the same container
            second.Hold(container);
            EXPECT_EQ(ScrubSecrets("c=" + container), "c=***");
        }
        EXPECT_EQ(ScrubSecrets("c=" + container), "c=***") << "forgotten while an exchange still held it";
    }
    EXPECT_EQ(ScrubSecrets("c=" + container), "c=" + container) << "still registered after its exchanges ended";
}

// The test CSD's key and certificate as a PKCS#12 container, in Base64.
std::string DemoKeyContainer() {
    UseDemoCsd();
    const auto key = signing::PrivateKey::FromEncryptedDer(ReadFileBytes(Settings().gFileKEY), Settings().gCSDPassword, "llave");
    const auto cert = signing::Certificate::FromDer(ReadFileBytes(Settings().gFileCER), "certificado");
    PKCS12* p12 = PKCS12_create("12345678a", "CSD", key->Handle(), cert->Handle(), nullptr, 0, 0, 0, 0, 0);
    EXPECT_NE(p12, nullptr);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length > 0 ? length : 0));
    OPENSSL_free(der);
    return signing::Base64Encode(bytes);
}

// Only a key container is registered as a secret: any other answer of the
// key-container service (a megabyte of Base64, a text, the Base64 of other
// bytes, a container with more after it) is another side's text, and
// registering it would make every search that long.
TEST(KeyContainerHoldTest, OnlyAKeyContainerIsRegistered) {
    ForgetSecrets();
    const std::string container = DemoKeyContainer();
    ASSERT_LE(container.size(), cancel::KeyContainerHold::kLongestKeyContainer);
    {
        cancel::KeyContainerHold hold;
        hold.Hold(container);
        EXPECT_EQ(ScrubSecrets("c=" + container.substr(100, 60)), "c=***");
    }
    std::string megabyte, tenMegabytes;
    while (megabyte.size() < (1u << 20)) megabyte += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=";
    while (tenMegabytes.size() < (10u << 20)) tenMegabytes += megabyte;
    std::string otherBytes;
    ASSERT_TRUE(signing::Base64Decode(container, otherBytes));
    struct Case {
        const char* what;
        std::string answer;
    } cases[] = {
        {"a megabyte of Base64", megabyte},
        {"ten megabytes of Base64", tenMegabytes},
        {"the Base64 of random bytes", signing::Base64Encode(RandomBytes(2400, 41))},
        {"a container with more after it", signing::Base64Encode(otherBytes + RandomBytes(12, 42))},
        {"a container cut short", signing::Base64Encode(otherBytes.substr(0, otherBytes.size() - 40))},
        {"a refusal", "ERROR: La contrase\xC3\xB1" "a de la llave privada no es v\xC3\xA1lida"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(cancel::KeyContainerHold::IsKeyContainer(c.answer));
        cancel::KeyContainerHold hold;
        hold.Hold(c.answer);
        const std::string piece = "c=" + c.answer.substr(0, 80);
        EXPECT_EQ(ScrubSecrets(piece), piece);
    }
    EXPECT_TRUE(cancel::KeyContainerHold::IsKeyContainer(container));
    ForgetSecrets();
}

// What the activity log keeps of an answer is its status and the service's
// named fields, each one line past the seam; what it carries (an
// acknowledgement, a list, a signed text, a container) by its size or a
// mask; an answer of another shape by its kind and size: never the answer
// whole, whatever it holds besides.
TEST(CancelToken, AnAnswerIsLoggedByItsNamedFieldsNeverWhole) {
    const std::string ack = EncodeBase64(ToBytes(std::string("<Acuse Fecha=\"2025-02-19T10:00:00\"/>")));
    struct Case {
        const char* what;
        std::string answer;
        std::string logged;        // the whole log line, when given
        std::vector<std::string> shown, unseen;
    };
    const Case cases[] = {
        {"the documented answer",
         "<StampDocumentResponse><StatusId>-1</StatusId><StatusMessage>202 - UUID Previamente cancelado\xE2\x80\xAE</StatusMessage>"
         "<Cancellation_State>Vigente</Cancellation_State><ResponseValue>" + ack + "</ResponseValue>"
         "<Other>sin nombre documentado</Other></StampDocumentResponse>",
         "StatusId=-1; StatusMessage=202 - UUID Previamente cancelado\\u202E; Cancellation_State=Vigente; "
         "ResponseValue: " + std::to_string(ack.size()) + " bytes",
         {},
         {}},
        {"a list of requests", "<StampDocumentResponse><StatusId>1</StatusId><Cancellation_ListResult>QS0xfEItMg==</Cancellation_ListResult></StampDocumentResponse>",
         "StatusId=1; Cancellation_ListResult: 12 bytes", {}, {}},
        {"a page of another shape", "<html><body>Servicio no disponible</body></html>", "", {"no es un XML", " bytes"},
         {"Servicio no disponible"}},
        {"XML of another shape", "<Respuesta><Texto>otra cosa</Texto></Respuesta>", "", {" bytes"}, {"otra cosa"}},
        {"a plain failure", "ERROR: servicio\r\nocupado\x07", "ERROR: servicio ocupado\\x07", {}, {}},
        {"no answer", "", "el servicio no dio respuesta", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string logged = CancellationAnswerToLog(ForeignBytes::Received(c.answer));
        if (!c.logged.empty()) {
            EXPECT_EQ(logged, c.logged);
        }
        for (const std::string& s : c.shown) EXPECT_NE(logged.find(s), std::string::npos) << logged;
        for (const std::string& s : c.unseen) EXPECT_EQ(logged.find(s), std::string::npos) << logged;
    }

    // The key-container and signing services: a container masked, a signed
    // text by its size (it goes on in the next request), a failure by its words.
    const std::string container(400, 'Q');
    const std::string signedText = "<Cancelacion><Folios>5FB2822E</Folios></Cancelacion>";
    std::string escaped = signedText;
    XmlEscape(escaped);
    EXPECT_EQ(KeyServiceAnswerToLog(ForeignBytes::Received("<string>" + container + "</string>")), "<string>***</string>");
    EXPECT_EQ(KeyServiceAnswerToLog(ForeignBytes::Received("<string>" + escaped + "</string>")),
              "<string>(texto firmado, " + std::to_string(signedText.size()) + " bytes)</string>");
    EXPECT_EQ(KeyServiceAnswerToLog(ForeignBytes::Received("<string>ERROR: La llave no corresponde</string>")),
              "<string>ERROR: La llave no corresponde</string>");
    EXPECT_EQ(KeyServiceAnswerToLog(ForeignBytes::Received("Bad Gateway")).find("Bad Gateway"), std::string::npos);
}

} // namespace fiscora::test
