// A test that skips (no browser, no tmux, the command not built) is reported
// as skipped, never as passed: the test programs' main exits 77 when tests
// skipped and none failed, and the suites' ctest entries take 77 as a skip.
// The probe suite below does what FISCORA_SKIP_PROBE asks (nothing when it
// is unset, so the suite passes in an ordinary run); the tests run this very
// program with it, directly and under ctest.
#include "tests/support/TestMain.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fiscora::test {
namespace {

std::string SkipProbeMode() {
    const char* mode = std::getenv("FISCORA_SKIP_PROBE");
    return mode ? mode : "";
}

TEST(SkipReportingProbe, SkipsWhenAsked) {
    if (SkipProbeMode().rfind("skip", 0) == 0) GTEST_SKIP() << "asked to skip";
}

TEST(SkipReportingProbe, FailsWhenAsked) {
    if (SkipProbeMode() == "skip-and-fail") ADD_FAILURE() << "asked to fail";
}

// Runs `command` through the shell with FISCORA_SKIP_PROBE set to `mode`.
ShellRun RunWithSkipProbe(const std::string& mode, const std::string& command) {
    return RunShell("export FISCORA_SKIP_PROBE='" + mode + "'; " + command + " 2>&1");
}

std::string SelfProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

struct SkipCase {
    const char* mode;
    int exitCode;          // of the program itself
    const char* ctestSays; // what ctest reports of the suite
};
const SkipCase kSkipCases[] = {
    {"", 0, "Passed"},
    {"skip", kTestsSkippedExitCode, "Skipped"},
    {"skip-and-fail", 1, "Failed"},
};

TEST(SkipReporting, TheProgramExitsWithTheSkipCodeOnlyWhenNothingFailed) {
    for (const SkipCase& k : kSkipCases) {
        ShellRun run = RunWithSkipProbe(k.mode, "'" + SelfProgram() + "' --gtest_filter='SkipReportingProbe.*'");
        EXPECT_EQ(run.exitCode, k.exitCode) << k.mode << "\n" << run.output;
    }
}

TEST(SkipReporting, CtestReportsASkippedSuiteAsSkippedAndAFailureAsFailed) {
    TempDir dir;
    const auto suites = dir.path() / "probe_suites.cmake";
    std::string write = std::string("'") + FISCORA_CMAKE_COMMAND + "' -D TEST_EXECUTABLE='" + SelfProgram() +
                        "' -D TEST_PROGRAM=probe -D TEST_WORKING_DIR='" + dir.path().string() +
                        "' -D TEST_TIMEOUT=60 -D DISCOVERY_TIMEOUT=60 -D CTEST_FILE='" + suites.string() + "' -P '" +
                        (SourceDir() / "cmake" / "GTestSuites.cmake").string() + "'";
    ShellRun listed = RunWithSkipProbe("", write);
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    std::ofstream(dir.path() / "CTestTestfile.cmake") << "include(\"" << suites.string() << "\")\n";
    for (const SkipCase& k : kSkipCases) {
        ShellRun run = RunWithSkipProbe(k.mode, "cd '" + dir.path().string() + "' && '" + FISCORA_CTEST_COMMAND +
                                                        "' -R '^probe[.]SkipReportingProbe$'");
        EXPECT_NE(run.output.find(k.ctestSays), std::string::npos) << k.mode << "\n" << run.output;
        EXPECT_EQ(run.exitCode == 0, std::string(k.ctestSays) != "Failed") << k.mode << "\n" << run.output;
    }
}

} // namespace
} // namespace fiscora::test
