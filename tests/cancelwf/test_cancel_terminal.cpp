// `fiscora cancel` as a person runs it: in a pseudo-terminal (tmux), choosing
// the reason on the screen and reading the result table.
#include "tests/cancelwf/CancelWorkflowFixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

std::string RunShell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

class CancelTerminal : public CancelWorkflow {
protected:
    void SetUp() override {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        binary = BuildDir() / "cli" / "fiscora";
        if (!fs::exists(binary)) GTEST_SKIP() << "the fiscora command is not built";
        CancelWorkflow::SetUp();
        socket = "fiscora-cancel-test-" + std::to_string(::getpid());
    }
    void TearDown() override {
        RunShell("tmux -L " + socket + " kill-server 2>/dev/null");
        if (engine) CancelWorkflow::TearDown();
    }
    void Start(const std::string& args) {
        const std::string cmd = "FISCORA_HOME=" + ResourcesDir().string() + " FISCORA_DATA_ROOT=" +
                                (temp->path() / "data").string() + " " + binary.string() + " cancel --db " +
                                demo.databasePath + " --service " + sim->BaseUrl() + " " + args +
                                "; echo EXIT:$?; sleep 60";
        RunShell("tmux -L " + socket + " new-session -d -x 160 -y 50 '" + cmd + "'");
    }
    std::string Screen() { return RunShell("tmux -L " + socket + " capture-pane -p -S -200"); }
    bool WaitFor(const std::string& text, int seconds = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (Screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Type(const std::string& keys) {
        RunShell("tmux -L " + socket + " send-keys '" + keys + "' Enter");
    }

    fs::path binary;
    std::string socket;
};

TEST_F(CancelTerminal, ReasonChosenOnScreenAndResultTableShown) {
    const int32_t doc = Id("A", "1002");
    Stamp(std::to_string(doc));
    sim::SetNeedsAcceptance(sim->Sim(), Uuid(doc), false);
    Start("--ids " + std::to_string(doc));
    ASSERT_TRUE(WaitFor("Motivo (1-4")) << Screen();
    const std::string menu = Screen();
    EXPECT_NE(menu.find("1) 01 Comprobante emitido con errores con relación"), std::string::npos) << menu;
    EXPECT_NE(menu.find("2) 02 Comprobante emitido con errores sin relación"), std::string::npos) << menu;
    Type("2");
    ASSERT_TRUE(WaitFor("EXIT:")) << Screen();
    const std::string last = Screen();
    EXPECT_NE(last.find("Motivo: 02"), std::string::npos) << last;
    EXPECT_NE(last.find("Resultado"), std::string::npos) << last;
    EXPECT_NE(last.find("Factura ID" + std::to_string(doc)), std::string::npos) << last;
    EXPECT_NE(last.find("Cancelación exitosa"), std::string::npos) << last;
    EXPECT_NE(last.find("EXIT:0"), std::string::npos) << last;
    EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), "3");
    EXPECT_EQ(Cfd(doc, "CFDiCancellationReasonID"), "02");
    EXPECT_EQ(sim::CancellationState(sim->Sim(), Uuid(doc)), "cancelled");
}

TEST_F(CancelTerminal, ReplacementReasonWithoutUuidIsAUsageError) {
    Start("--ids 1 --reason 01");
    ASSERT_TRUE(WaitFor("EXIT:")) << Screen();
    EXPECT_NE(Screen().find("EXIT:2"), std::string::npos) << Screen();
}

} // namespace
} // namespace fiscora::test
