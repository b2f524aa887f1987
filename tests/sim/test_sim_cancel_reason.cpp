// A 4.0 or 3.3 CFDI is cancelled only with a reason: the older token (the
// UUID as the text of Folios/UUID, no Motivo) is refused for it, whichever
// address it comes through, and the service holds no request afterwards. The
// same token cancels a 3.2 CFDI, so the refusal is the reason's and not the
// token's.
#include "sim/SimCancellation.h"
#include "sim/SimText.h"
#include "tests/sim/SimTestDocs.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/Encoding.h"
#include "platform/signing/Certificate.h"
#include "platform/signing/PrivateKey.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

#include <gtest/gtest.h>

namespace fiscora::test {
namespace {

constexpr const char* kIssuer = "EKU9003173C9";
constexpr const char* kOlderPath = "/ElectronicInvoicingRestService.svc/Document/Process";

// The token without a reason, signed with the issuer's public test CSD as the
// signing route signs (the signature over the Windows-1252 text, last in the root).
std::string SignedReasonlessToken(const std::string& uuid) {
    auto doc = XmlDocument::Create();
    EXPECT_TRUE(doc->loadXML(std::string("<Cancelacion xmlns=\"http://cancelacfd.sat.gob.mx\" RfcEmisor=\"") + kIssuer +
                             "\" Fecha=\"2026-01-01T10:00:00\"><Folios><UUID>" + uuid +
                             "</UUID></Folios></Cancelacion>"));
    const auto csd = TestDataDir() / "csd";
    std::string password = ReadFileBytes(csd / "EKU9003173C9.password");
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r' || password.back() == ' '))
        password.pop_back();
    const auto key = signing::PrivateKey::Load((csd / "EKU9003173C9.key").string(), password);
    const auto cert = signing::Certificate::Load((csd / "EKU9003173C9.cer").string());
    const std::string signature = key->Sign(Utf8ToWindows1252(doc->xml()), signing::SealDigest::Sha256);
    constexpr const char* dsig = "http://www.w3.org/2000/09/xmldsig#";
    XmlNodeRef block = doc->createNode(XmlNodeType::Element, "Signature", dsig);
    XmlNodeRef value = doc->createNode(XmlNodeType::Element, "SignatureValue", dsig);
    value->setText(Base64Encode(signature));
    XmlNodeRef certificate = doc->createNode(XmlNodeType::Element, "X509Certificate", dsig);
    certificate->setText(cert->Base64());
    block->appendChild(value);
    block->appendChild(certificate);
    doc->documentElement()->appendChild(block);
    return doc->xml();
}

std::string CancelRequestXml(const std::string& signedToken, const std::string& token, const std::string& uuid) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><StampDocumentRequest><Action>CANCELAR</Action>"
           "<CancellationParameters /><Document>" +
           sim::XmlEscapeText(signedToken) + "</Document><DocumentId>1</DocumentId><Token>" + token +
           "</Token><UUID>" + uuid + "</UUID></StampDocumentRequest>";
}

TEST(SimCancelReason, AReasonlessTokenIsRefusedFor40And33AndTakenFor32) {
    SimServer server;
    const std::string token = server.Token(kIssuer);
    struct Case {
        const char* name;
        const TestDoc* doc;
        const char* stampPath;
        bool refused;
    };
    const Case cases[] = {
        {"4.0", &kInvoice40, "/cfdi/Stamp", true},
        {"3.3", &kInvoice33, kOlderPath, true},
        {"3.2", &kInvoice32, kOlderPath, false},
    };
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stamped = PostStamp(
            server, StampRequestXml(SealedDocument(server.Sim(), *c.doc), token, std::to_string(id++)), nullptr, 20000,
            c.stampPath);
        ASSERT_EQ(AnswerField(stamped, "StatusId"), "3") << stamped;
        const std::string uuid = server.Sim().Stamps().back().uuid;
        ASSERT_FALSE(uuid.empty());
        sim::SetNeedsAcceptance(server.Sim(), uuid, false);
        const std::string request = CancelRequestXml(SignedReasonlessToken(uuid), token, uuid);
        // Through both addresses: the service's rule is the CFDI's version, not the route.
        for (const char* path : {"/cfdi/Stamp", kOlderPath}) {
            SCOPED_TRACE(path);
            const std::string answer = PostStamp(server, request, nullptr, 20000, path);
            if (c.refused) {
                EXPECT_NE(AnswerField(answer, "StatusMessage").find("Motivo de cancelación requerido"), std::string::npos)
                    << answer;
                EXPECT_NE(AnswerField(answer, "StatusId"), "3") << answer;
                EXPECT_EQ(sim::CancellationState(server.Sim(), uuid), "");
            } else {
                EXPECT_EQ(sim::CancellationState(server.Sim(), uuid), "cancelled") << answer;
            }
        }
    }
}

} // namespace
} // namespace fiscora::test
