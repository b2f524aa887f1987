// The seal call of the main module (CalcularSello) over the signing component
// and the reference host's activity-log setting, and the rewrapping of a
// stamped CFDI (WrapStampedXml).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/common/ThreadSettings.h"
#include "core/output/StampedFiles.h"
#include "core/stamp/SealCall.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/signing/Certificate.h"
#include "platform/signing/Sealer.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeList.h"
#include "tests/signing/LoggingHostTest.h"
#include "tests/signing/SealTestSupport.h"
#include "tests/signing/TestCsd.h"
#include "tests/support/TestSupport.h"

using namespace fiscora;
using namespace fiscora::test;

namespace {

// The reference host with the activity log switched on, and the component's
// folder in a scratch directory.
class SealCallTest : public LoggingHostTest {
protected:
    // The base fixture goes first, since it prepares the host and folder the seal calls run in.
    // The XML is kept as the file's raw text, while the stylesheet is kept only as a path, the
    // form CalcularSello takes it in.
    void SetUp() override {
        LoggingHostTest::SetUp();
        csd_ = PublicTestCsd();
        xml_ = ReadFileBytes(TestDataDir() / "cfdi" / "cfdi40-valid.xml");
        xslt_ = Stylesheet("4.0").string();
    }
    void TearDown() override {
        LoggingHostTest::TearDown();
        // The factory outlives a single test, so an empty one is set here to drop any replacement.
        // Without it a ThrowingSealer would still answer in the tests that run next.
        signing::SetSealerFactory({});
    }

    // Returns the checkpoint marks in log order, repeats included. Each piece is 16 characters:
    // the 15 of "CalcularSello: " and one digit, so a step 10 would read as 1.
    static std::vector<std::string> Checkpoints(const std::string& log) {
        std::vector<std::string> out;
        size_t pos = 0;
        while ((pos = log.find("CalcularSello: ", pos)) != std::string::npos) {
            out.push_back(log.substr(pos, 16));
            pos += 16;
        }
        return out;
    }

    SharedCsd csd_;
    std::string xml_;
    std::string xslt_;
};

// A component that fails inside the call, as a broken installation would.
class ThrowingSealer : public signing::ISealer {
public:
    // Leaves by an exception, so the caller gets no SealResult at all. A wrong password takes the
    // other road: a result whose Error is filled.
    signing::SealResult ApplySealToDocument(const Variant&, const std::string&, const std::string&,
                                            const std::string&, const std::string&, int32_t,
                                            const std::string&) override {
        RaiseError(vberr::FileNotFound, "No se encontró la biblioteca de firmado");
    }
};

} // namespace

TEST_F(SealCallTest, SuccessFillsTheThreeTextsAndLogsEveryStep) {
    std::string chain, seal, cert, error;
    // The call is given xml_ itself, so this copy shows whether sealing altered the caller's text.
    const std::string original = xml_;
    ASSERT_TRUE(CalcularSello(xml_, xslt_, csd_.keyPath, csd_.cerPath, csd_.password, chain, seal, cert, error, 5, "4.0"))
        << error;
    EXPECT_EQ(xml_, original);
    EXPECT_EQ(error, "");
    // The seal is checked by the component's own verifier and then by the test helper, so the
    // outcome does not rest on the component alone.
    EXPECT_TRUE(signing::VerifySeal(cert, chain, seal, signing::SealDigest::Sha256));
    EXPECT_TRUE(OpenSslVerifies(cert, chain, seal, signing::SealDigest::Sha256));
    std::string log = Log();
    // Comparing whole vectors also catches a step that is missing, repeated or out of order.
    EXPECT_EQ(Checkpoints(log), (std::vector<std::string>{"CalcularSello: 0", "CalcularSello: 1", "CalcularSello: 2",
                                                          "CalcularSello: 3", "CalcularSello: 4", "CalcularSello: 5"}));
    EXPECT_EQ(log.find(csd_.password), std::string::npos);
}

TEST_F(SealCallTest, ComponentErrorTextIsReturnedAndOutputsStay) {
    // The outputs start with marked texts so that a failed call that cleared them would be told
    // apart from one that left them alone.
    std::string chain = "antes-cadena", seal = "antes-sello", cert = "antes-cert", error;
    EXPECT_FALSE(CalcularSello(xml_, xslt_, csd_.keyPath, csd_.cerPath, "Incorrecta", chain, seal, cert, error, 5, "4.0"));
    // Calling the component directly with the same arguments supplies the expected text, so its
    // wording can change without breaking this test. The search for "contraseña" then makes sure
    // the shared text is really about the password.
    signing::Sealer direct;
    EXPECT_EQ(error, direct.ApplySealToDocument(Variant(xml_), xslt_, csd_.keyPath, csd_.cerPath, "Incorrecta", 5, "4.0").Error);
    EXPECT_NE(error.find("contraseña"), std::string::npos);
    EXPECT_EQ(chain, "antes-cadena");
    EXPECT_EQ(seal, "antes-sello");
    EXPECT_EQ(cert, "antes-cert");
    // The component returned an error instead of raising one, so checkpoint 1 is still reached;
    // the steps after it belong to a successful seal.
    EXPECT_EQ(Checkpoints(Log()), (std::vector<std::string>{"CalcularSello: 0", "CalcularSello: 1"}));
}

TEST_F(SealCallTest, RunTimeErrorsGiveTheirDescription) {
    // logLines shows how far the call got: with no component nothing is logged, and when the
    // component raises only checkpoint 0 has been written.
    struct Case {
        const char* name;
        signing::SealerFactory factory;
        const char* expected;
        size_t logLines;
    } cases[] = {
        {"component cannot be created", [] { return std::shared_ptr<signing::ISealer>(); },
         "El componente ActiveX no puede crear el objeto", 0},
        {"component fails inside the call", [] { return std::make_shared<ThrowingSealer>(); },
         "No se encontró la biblioteca de firmado", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps each count independent of the cases before it. Removing a file that does not exist
        // is no error.
        std::filesystem::remove(dir_.path() / "component" / "LogCFDI2.txt");
        signing::SetSealerFactory(c.factory);
        std::string chain = "c", seal = "s", cert = "x", error;
        EXPECT_FALSE(CalcularSello(xml_, xslt_, csd_.keyPath, csd_.cerPath, csd_.password, chain, seal, cert, error, 5, "4.0"));
        EXPECT_EQ(error, c.expected);
        // One comparison covers the three outputs: "c", "s" and "x" joined give "csx" only if none
        // was changed.
        EXPECT_EQ(chain + seal + cert, "csx");
        EXPECT_EQ(Checkpoints(Log()).size(), c.logLines);
    }
}

TEST_F(SealCallTest, LogThatCannotBeWrittenLeavesNoHalfSetResults) {
    // A folder where the log file should be: the log write fails after the seal
    // was computed; the call reports the failure and hands over nothing.
    std::filesystem::create_directories(dir_.path() / "component" / "LogCFDI2.txt");
    std::string chain = "c", seal = "s", cert = "x", error;
    // The arguments are the ones that seal successfully elsewhere, which leaves the blocked log as
    // the cause of the failure.
    EXPECT_FALSE(CalcularSello(xml_, xslt_, csd_.keyPath, csd_.cerPath, csd_.password, chain, seal, cert, error, 5, "4.0"));
    EXPECT_NE(error, "");
    EXPECT_EQ(chain + seal + cert, "csx");
}

TEST(WrapStampedXml, KeepsOnlyTheComprobanteUnderAUtf8Declaration) {
    const std::string comprobante =
        "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\" Sello=\"abc\">"
        "<cfdi:Emisor Rfc=\"EKU9003173C9\" Nombre=\"PEÑA &amp; CÍA\"/>"
        "<cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
        "UUID=\"A39DA66B-52CA-49E3-879B-5C05185B0EF7\"/></cfdi:Complemento></cfdi:Comprobante>";
    // The Comprobante is the root in the first case and nested inside another element in the
    // second, so it has to be found at either depth.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"declaration of another encoding and a comment",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<!-- timbrado -->\n" + comprobante},
        {"inside the service's answer record",
         "<StampDocumentResponse xmlns=\"http://example.invalid/answer\"><Document>" + comprobante +
             "</Document></StampDocumentResponse>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = XmlDocument::Create();
        ASSERT_TRUE(doc->loadXML(c.text)) << doc->parseError().reason;
        // Taken as serialized before the wrapping, so the later comparison is not upset by
        // differences between the literal and the serializer's output.
        std::string before = doc->selectSingleNode("//cfdi:Comprobante")->xml();
        // Holds the first document alive while doc is pointed at a new one. Otherwise its memory
        // could be reused and the two pointers compare equal by chance.
        auto given = doc;
        WrapStampedXml(doc);
        ASSERT_NE(doc, given);
        auto children = doc->childNodes();
        // The declaration counts as a child node, so two means the declaration and the root, with
        // no comment left beside them.
        ASSERT_EQ(children->length(), 2);
        EXPECT_EQ(children->item(0)->nodeType(), XmlNodeType::ProcessingInstruction);
        EXPECT_EQ(children->item(0)->nodeName(), "xml");
        EXPECT_NE(children->item(0)->xml().find("utf-8"), std::string::npos);
        EXPECT_EQ(doc->documentElement()->nodeName(), "cfdi:Comprobante");
        EXPECT_EQ(doc->documentElement()->xml(), before);
        EXPECT_EQ(doc->xml().find("timbrado"), std::string::npos);
        EXPECT_EQ(doc->xml().find("StampDocumentResponse"), std::string::npos);
        // The result reads back as the same CFDI.
        auto again = XmlDocument::Create();
        EXPECT_TRUE(again->loadXML(doc->xml())) << again->parseError().reason;
        EXPECT_EQ(Str(again->documentElement()->getAttribute("Sello")), "abc");
    }
}

TEST(WrapStampedXml, DocumentWithoutComprobanteRaisesAndStaysAsItWas) {
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML("<retenciones:Retenciones xmlns:retenciones=\"http://www.sat.gob.mx/esquemas/retencionpago/2\"/>"));
    auto given = doc;
    EXPECT_THROW(WrapStampedXml(doc), ComError);
    // The same pointer shows that the failed call did not swap the document; the root's name is
    // then checked on it.
    EXPECT_EQ(doc, given);
    EXPECT_EQ(doc->documentElement()->nodeName(), "retenciones:Retenciones");

    // A null document must raise the same error type instead of being dereferenced.
    std::shared_ptr<XmlDocument> none;
    EXPECT_THROW(WrapStampedXml(none), ComError);
}
