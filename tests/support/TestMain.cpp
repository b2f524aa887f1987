// The test programs' main: GoogleTest's own, with one exit code more. A run
// whose tests all passed but where some skipped (no browser, no tmux, the
// command not built) exits kTestsSkippedExitCode, which the suites' ctest
// entries take as "skipped" (cmake/GTestSuites.cmake), so a skipped test is
// never counted as passed.
#include "tests/support/TestMain.h"

#include "platform/runtime/SecretScrubber.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {
// A process keeps the secrets its runs registered; one test program is many
// runs, and a secret one test set (a wrong password such as "incorrecta")
// would mask that word in the next test's texts.
class ForgetSecretsBetweenTests : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override { fiscora::ForgetSecrets(); }
};

// Under the sanitizers a suite may give the processes its tests start (the
// `fiscora` commands, above all) sanitizer options of their own in
// FISCORA_COMMAND_ASAN_OPTIONS (cmake/Fiscora.cmake: the commands' leak check
// at exit, kept in the suites named there). The sanitizer read this program's
// ASAN_OPTIONS before main, so the program keeps its own; its children
// inherit the options with these after them, which win.
void GiveStartedProcessesTheirSanitizerOptions() {
    const char* own = std::getenv("FISCORA_COMMAND_ASAN_OPTIONS");
    if (!own || !*own) return;
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string options = inherited ? inherited : "";
    if (!options.empty() && options.back() != ':') options += ':';
    options += own;
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    ::unsetenv("FISCORA_COMMAND_ASAN_OPTIONS");
}
} // namespace

int main(int argc, char** argv) {
    GiveStartedProcessesTheirSanitizerOptions();
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ForgetSecretsBetweenTests);
    int failed = RUN_ALL_TESTS();
    if (failed != 0) return failed;
    if (testing::UnitTest::GetInstance()->skipped_test_count() > 0) return fiscora::test::kTestsSkippedExitCode;
    return 0;
}
