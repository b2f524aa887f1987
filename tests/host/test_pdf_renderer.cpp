// The kept browser that prints PDFs: what it leaves behind on the machine.
#include "host/HostEngine.h"
#include "host/HostPdfRenderer.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <signal.h>

namespace fiscora::test {
namespace {

namespace fs = std::filesystem;

// Chromium makes folders of its own under TMPDIR and, being ended by a kill
// with its process group, never removes them; a day's batches filled /tmp
// with thousands. Whatever TMPDIR the host runs with, the browser's
// temporary folders live and die with the renderer.
TEST(PdfRenderer, TheBrowserLeavesNoFoldersInTheHostsTemporaryFolder) {
    // The full browser and the default one (the headless shell when installed).
    std::vector<std::string> browsers;
    for (const std::string& program : {std::string("chromium"), HostEngine::DefaultPdfRenderer()}) {
        if (HostPdfRenderer::IsChromium(program) && !HostPdfRenderer::FindProgram(program).empty() &&
            std::find(browsers.begin(), browsers.end(), program) == browsers.end())
            browsers.push_back(program);
    }
    if (browsers.empty()) GTEST_SKIP() << "no chromium";
    for (const std::string& program : browsers) {
        SCOPED_TRACE(program);
        TempDir hostTemp;
        TempDir pages;
        const char* previous = std::getenv("TMPDIR");
        const std::string kept = previous ? previous : "";
        ::setenv("TMPDIR", hostTemp.path().c_str(), 1);

        const fs::path html = pages.path() / "page.html";
        std::ofstream(html) << "<html><body><p>Factura A-1</p></body></html>";
        {
            HostPdfRenderer renderer(program);
            std::string pdf, error;
            ASSERT_TRUE(renderer.Render(html.string(), std::chrono::seconds(60), pdf, error)) << error;
            EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
            ASSERT_TRUE(renderer.Render(html.string(), std::chrono::seconds(60), pdf, error)) << error;
        }
        if (previous) ::setenv("TMPDIR", kept.c_str(), 1); else ::unsetenv("TMPDIR");

        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(hostTemp.path())) left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// What printing cost is counted over every browser the renderer started: a
// browser ended from outside and started again keeps what the first one
// used, and the start is kept apart from the PDFs' own time.
TEST(PdfRenderer, CountsThePdfsTheirTimeAndTheBrowsersCpuAcrossARestart) {
    const std::string program = HostEngine::DefaultPdfRenderer();
    if (!HostPdfRenderer::IsChromium(program)) GTEST_SKIP() << "no Chromium";
    TempDir pages;
    const fs::path html = pages.path() / "page.html";
    std::ofstream(html) << "<html><body><p>Factura A-1</p></body></html>";
    HostPdfRenderer renderer(program);
    std::string pdf, error;
    EXPECT_EQ(renderer.Used().renders, 0);
    EXPECT_EQ(renderer.Used().cpuSeconds, 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(renderer.Render(html.string(), std::chrono::seconds(60), pdf, error)) << error;
    const HostPdfRenderer::Usage first = renderer.Used();
    EXPECT_EQ(first.renders, 3);
    EXPECT_GT(first.renderTime.count(), 0);
    EXPECT_GT(first.startTime.count(), 0);
    EXPECT_GT(first.cpuSeconds, 0);

    // Ended as a crash would end it: the next PDF starts another browser.
    ASSERT_GT(renderer.ProcessId(), 0);
    ::kill(renderer.ProcessId(), SIGKILL);
    ASSERT_TRUE(renderer.Render(html.string(), std::chrono::seconds(60), pdf, error)) << error;
    EXPECT_EQ(renderer.Starts(), 2);
    const HostPdfRenderer::Usage second = renderer.Used();
    EXPECT_EQ(second.renders, 4);
    EXPECT_GT(second.startTime, first.startTime);
    // The first browser's CPU is kept beside the second's start, which costs
    // a good part of the first browser's start and three PDFs.
    EXPECT_GT(second.cpuSeconds, first.cpuSeconds * 1.3) << first.cpuSeconds << " then " << second.cpuSeconds;
}

} // namespace
} // namespace fiscora::test
