// End to end: an invoice sealed with the public test certificate and stamped
// by the simulator gets its HTML and PDF on the stamping road, and is mailed
// through the loopback SMTP server.
#include "tests/output/OutputFixture.h"

#include "tests/support/DemoCsd.h"
#include "tests/support/SimServer.h"
#include "tests/support/SmtpTestServer.h"

#include <ctime>

namespace fiscora::test {
namespace {

// The issue date-time of a document made now at postal code 86000 (UTC-6),
// two minutes in the past.
std::string Now86000() {
    std::time_t t = std::time(nullptr) - 6 * 3600 - 120;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    return buffer;
}

class StampedOutputTest : public OutputTest {
public:
    void SetUp() override {
        OutputTest::SetUp();
        // Sealing needs the stylesheets and the authority's mirror beside the component.
        for (const auto& e : fs::directory_iterator(ResourcesDir()))
            if (IsComponentResource(e) && !fs::exists(component / e.path().filename()))
                fs::copy_file(e.path(), component / e.path().filename());
        fs::create_directory_symlink(ResourcesDir() / "sat", component / "sat");
        UseDemoCsd();
        auto& s = Settings();
        s.gCFDIBusinessEntityID = 1;
        s.gSoftwareVersion = "QD 1.0";
        s.gTestMode = true;
        sim = std::make_unique<SimServer>();
        PointHostAt(*engine, *sim);
        engine->InstallYieldHook();
    }
    void TearDown() override {
        CurrentUI().SetDoEventsHook(nullptr);
        sim.reset();
        OutputTest::TearDown();
    }
    std::unique_ptr<SimServer> sim;
};

TEST_F(StampedOutputTest, AStampedInvoiceGetsItsPrintAndIsMailed) {
    auto d = StampedInvoice();
    // Written afresh, unsealed and unstamped, as the loader leaves it.
    d->RespuestaCFDIFolioFiscal.clear();
    d->CFDStatusID = 0;
    d->Fecha = Now86000();
    d->Action = "TIMBRAR";
    d->GetXMLCFDI40();
    ASSERT_TRUE(d->Sellar()) << d->RespuestaError;
    ASSERT_TRUE(d->WSTimbrar()) << d->RespuestaError << " / "
                                << (ui->Calls().empty() ? std::string() : ui->Calls().back().text);
    ASSERT_EQ(d->RespuestaCFDIFolioFiscal.size(), 36u);

    const fs::path html = out / d->GetDocumentFileName("HTML");
    const fs::path pdf = out / d->GetDocumentFileName("PDF");
    ASSERT_TRUE(fs::exists(html));
    ASSERT_TRUE(fs::exists(pdf));
    // Printed by the chosen renderer, kept running for the host: the stamp,
    // both parties, the total, on one page.
    if (HostPdfRenderer::IsChromium(HostEngine::DefaultPdfRenderer())) {
        ASSERT_NE(engine->PdfRenderer(), nullptr);
        EXPECT_GT(engine->PdfRenderer()->ProcessId(), 0);
    }
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find(d->RespuestaCFDIFolioFiscal), std::string::npos) << text;
    EXPECT_NE(text.find(d->RespuestaCFDINumSerieCertificadoSAT), std::string::npos);
    EXPECT_NE(text.find("EKU9003173C9"), std::string::npos);
    EXPECT_NE(text.find("URE180429TM6"), std::string::npos);
    EXPECT_NE(text.find("1,160.00"), std::string::npos);
    EXPECT_EQ(PdfPages(pdf), 1);
    const std::string page = ReadFileBytes(html);
    EXPECT_EQ(page.find("{{"), std::string::npos);
    // The stamp's QR image, once as a data URI of a PNG.
    EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
    fs::copy_file(pdf, OutputDir("pdf") / "stamped-invoice.pdf", fs::copy_options::overwrite_existing);

    SmtpTestServer smtp;
    SetSetting("SmtpServer", "127.0.0.1");
    SetSetting("SmtpPort", std::to_string(smtp.Port()));
    Settings().gEmailFiles = Settings().gEmailPDF = Settings().gEmailXML = true;
    d->ExecuteActionsAfterProcess();
    auto received = smtp.Messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rcpt.front(), "compras@example.org");
    EXPECT_NE(received[0].data.find(d->GetDocumentFileName("PDF")), std::string::npos);
    EXPECT_NE(received[0].data.find(d->GetDocumentFileName("XML")), std::string::npos);
}

} // namespace
} // namespace fiscora::test
