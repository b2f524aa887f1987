// What the logs keep of a stamp call's answer: the request carried the token,
// so the answer is never quoted whole; its status and the service's own
// fields are kept, each one line past the seam.
#include "core/service/ServiceExchange.h"

#include "platform/runtime/SecretScrubber.h"

#include <gtest/gtest.h>

#include <string>

using namespace fiscora;

namespace {

ForeignBytes Said(const std::string& text) { return ForeignBytes::Received(text); }

TEST(StampAnswerLog, TheDocumentedAnswerIsKeptAsItsFieldsNeverWhole) {
    RegisterSecret("TokenDeLaCorrida0123456789");
    const std::string answer =
        "<StampDocumentResponse><StatusId>3</StatusId><StatusMessage>Timbrado\nTokenDeLaCorrida0123456789"
        "</StatusMessage><Uuid>0A1B2C3D-0000-4000-8000-000000000001</Uuid>"
        "<CertificationDate>2026-12-15T10:00:00</CertificationDate>"
        "<DocumentXml>PENmZGk6Q29tcHJvYmFudGU+PFRva2VuPlRva2VuRGVMYUNvcnJpZGE8L1Rva2VuPg==</DocumentXml>"
        "</StampDocumentResponse>";
    EXPECT_EQ(StampAnswerToLog(Said(answer)),
              "StatusId=3; StatusMessage=Timbrado ***; Uuid=0A1B2C3D-0000-4000-8000-000000000001; "
              "CertificationDate=2026-12-15T10:00:00");
    // A failure is one line of its words; what is no documented answer is described.
    EXPECT_EQ(StampAnswerToLog(Said("ERROR: sin\r\nconexi\xC3\xB3n")), "ERROR: sin conexi\xC3\xB3n");
    EXPECT_EQ(StampAnswerToLog(Said("<html>no</html>")), "la respuesta del servicio no es un XML, 15 bytes");
    EXPECT_EQ(StampAnswerToLog(Said("servicio ca\xC3\xAD" "do")), "la respuesta del servicio no es un XML, 15 bytes");
    ForgetSecrets();
}

} // namespace
