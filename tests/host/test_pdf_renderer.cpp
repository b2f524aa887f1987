// The kept browser that prints PDFs: what it leaves behind on the machine.
#include "host/HostPdfRenderer.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fiscora::test {
namespace {

namespace fs = std::filesystem;

// Chromium makes folders of its own under TMPDIR and, being ended by a kill
// with its process group, never removes them; a day's batches filled /tmp
// with thousands. Whatever TMPDIR the host runs with, the browser's
// temporary folders live and die with the renderer.
TEST(PdfRenderer, TheBrowserLeavesNoFoldersInTheHostsTemporaryFolder) {
    if (HostPdfRenderer::FindProgram("chromium").empty()) GTEST_SKIP() << "no chromium";
    TempDir hostTemp;
    TempDir pages;
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    ::setenv("TMPDIR", hostTemp.path().c_str(), 1);

    const fs::path html = pages.path() / "page.html";
    std::ofstream(html) << "<html><body><p>Factura A-1</p></body></html>";
    {
        HostPdfRenderer renderer("chromium");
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

} // namespace
} // namespace fiscora::test
