// The test programs' main: GoogleTest's own, with one exit code more. A run
// whose tests all passed but where some skipped (no browser, no tmux, the
// command not built) exits kTestsSkippedExitCode, which the suites' ctest
// entries take as "skipped" (cmake/GTestSuites.cmake), so a skipped test is
// never counted as passed.
#include "tests/support/TestMain.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int failed = RUN_ALL_TESTS();
    if (failed != 0) return failed;
    if (testing::UnitTest::GetInstance()->skipped_test_count() > 0) return fiscora::test::kTestsSkippedExitCode;
    return 0;
}
