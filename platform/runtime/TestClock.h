#pragma once
// The machine's clock as a process reads it, in seconds since the epoch.
// A test puts a run's clock on a moment of its choosing (a daylight-saving
// night in the host's zone) with FISCORA_CLOCK_OFFSET=<seconds>, added to the
// machine's clock; it acts only where the test hooks are asked for
// (platform/runtime/TestHooks.h), so a stray variable changes nothing. The
// database's own 'now' is not moved by it.
#include <ctime>

namespace fiscora {

inline constexpr const char* kClockOffsetEnvironment = "FISCORA_CLOCK_OFFSET";

// The machine's clock, plus a test's offset (read once per process).
std::time_t ClockSeconds();

} // namespace fiscora
