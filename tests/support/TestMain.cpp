// The test programs' main: GoogleTest's own, with one exit code more. A run
// whose tests all passed but where some skipped (no browser, no tmux, the
// command not built) exits kTestsSkippedExitCode, which the suites' ctest
// entries take as "skipped" (cmake/GTestSuites.cmake), so a skipped test is
// never counted as passed.
#include "tests/support/TestMain.h"

#include "platform/runtime/SecretScrubber.h"

#include <gtest/gtest.h>

namespace {
// A process keeps the secrets its runs registered; one test program is many
// runs, and a secret one test set (a wrong password such as "incorrecta")
// would mask that word in the next test's texts.
class ForgetSecretsBetweenTests : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override { fiscora::ForgetSecrets(); }
};
} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ForgetSecretsBetweenTests);
    int failed = RUN_ALL_TESTS();
    if (failed != 0) return failed;
    if (testing::UnitTest::GetInstance()->skipped_test_count() > 0) return fiscora::test::kTestsSkippedExitCode;
    return 0;
}
