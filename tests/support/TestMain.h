#pragma once

namespace fiscora::test {

// What a test program exits with when none of its tests failed and some
// skipped; cmake/GTestSuites.cmake gives ctest the same number.
inline constexpr int kTestsSkippedExitCode = 77;

} // namespace fiscora::test
