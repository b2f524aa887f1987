// The soaks' own checks (suites named apart from the soaks, which `make soak`
// picks by name), where a fault of theirs would let a round pass that
// should fail: the sharing out of the stamps the runs count as their own,
// and the refusals read from the simulator's request log as it writes it.
#include "tests/crash/CrashFixture.h"
#include "tests/crash/SoakCount.h"

#include "sim/SimFaults.h"
#include "tests/support/SimServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

struct ClaimsCase {
    const char* what;
    std::vector<StampClaim> claims;
    bool met;
};

TEST(StampClaimsSharedOut, EachStampIsCountedByOneRunThatCouldHaveMadeIt) {
    const std::vector<ClaimsCase> cases = {
        {"a run counts the stamp made while it ran", {{"A", 1, {"X"}}}, true},
        {"a run counts a stamp made before it started", {{"A", 1, {}}}, false},
        {"two runs count one stamp between them", {{"A", 1, {"X"}}, {"B", 1, {"X"}}}, false},
        {"a run counts more stamps than were made while it ran", {{"A", 2, {"X"}}}, false},
        // The first run could take X, which the second needs: it takes Y.
        {"the stamps shared out so that every claim is met", {{"A", 1, {"X", "Y"}}, {"B", 1, {"X"}}}, true},
        {"stamps made that no run counts", {{"A", 0, {"X"}}, {"B", 1, {"X", "Y"}}}, true},
        {"three runs over two stamps", {{"A", 1, {"X", "Y"}}, {"B", 1, {"X", "Y"}}, {"C", 1, {"Y"}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string unmet = UnmetStampClaims(c.claims);
        EXPECT_EQ(unmet.empty(), c.met) << unmet;
    }
}

// A run killed before its shell opened its log (the soaks kill runs at
// random moments, some at once) leaves an empty log, which the round's
// checks read as a kill's outcome instead of ending the soak.
TEST(KilledRunsLog, ARunKilledBeforeItsShellOpenedTheLogLeavesAnEmptyOne) {
    TempDir dir;
    for (int i = 0; i < 5; ++i) {
        const CrashRun run = CrashSpawn("/bin/sleep", "", "30", dir.path() / ("run-" + std::to_string(i) + ".log"));
        ASSERT_GT(run.pid, 0);
        CrashKill(run);
        EXPECT_EQ(CrashWait(run, std::chrono::seconds(90)), 128 + SIGKILL);
        ASSERT_TRUE(std::filesystem::exists(run.log)) << run.log;
        EXPECT_EQ(ReadFileBytes(run.log), "");
    }
}

// A refusal a fault made is one the test told the service to give; one the
// service gave of itself (here: a document it cannot read) is not, and a
// code the case's own setting makes the service give is let through.
TEST(RefusalsReadFromTheServicesLog, TellTheRefusalsItWasToldToGive) {
    auto log = std::make_shared<SimRequestLog>();
    sim::SimOptions options;
    options.log = [log](const std::string& line) { log->Add(line); };
    SimServer server(options);
    httplib::Client client("127.0.0.1", server.Port());
    const std::string request =
        "<StampDocumentRequest><Action>TIMBRAR</Action><DocumentId>7</DocumentId><Document>no es un CFDI</Document>"
        "</StampDocumentRequest>";
    sim::SimFault refuse;
    refuse.kind = sim::FaultKind::Refusal;
    refuse.code = "300";
    refuse.text = "Usuario no v\xC3\xA1lido";
    server.Sim().SetFault("TIMBRAR", refuse);
    ASSERT_TRUE(client.Post("/cfdi/Stamp", request, "application/xml"));
    ASSERT_EQ(log->Size(), 1u);
    EXPECT_EQ(ReadSimLogLine(log->Lines()[0]).action, "TIMBRAR");
    EXPECT_EQ(ReadSimLogLine(log->Lines()[0]).document, "7");
    EXPECT_EQ(UntoldRefusals(log->Lines()), "") << "a fault's refusal was told";

    ASSERT_TRUE(client.Post("/cfdi/Stamp", request, "application/xml"));
    ASSERT_EQ(log->Size(), 2u);
    const SimLogEntry given = ReadSimLogLine(log->Lines()[1]);
    ASSERT_EQ(given.outcome.rfind("refused ", 0), 0u) << log->Lines()[1];
    EXPECT_NE(UntoldRefusals(log->Lines()), "");
    EXPECT_EQ(UntoldRefusals(log->Lines(), {given.outcome.substr(8)}), "");
}

} // namespace
} // namespace fiscora::test
