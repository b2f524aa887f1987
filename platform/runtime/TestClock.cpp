/*
 * Gives the system time shifted by an offset that is parsed once from the environment, where the
 * test hooks are on.
 */
#include "platform/runtime/TestClock.h"

#include "platform/runtime/TestHooks.h"

#include <cerrno>
#include <cstdlib>

namespace fiscora {

namespace {

// A century either way at most: the clock stays a date.
constexpr long long kMaxOffsetSeconds = 100LL * 366 * 24 * 3600;

long long OffsetSeconds() {
    static const long long offset = [] {
        const char* given = TestHooksAsked() ? std::getenv(kClockOffsetEnvironment) : nullptr;
        if (!given || !*given) return 0LL;
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(given, &end, 10);
        // The value counts whole or not at all: trailing characters as in "60s", an overflow or a
        // number out of range all give 0.
        if (errno != 0 || *end != '\0' || value < -kMaxOffsetSeconds || value > kMaxOffsetSeconds) return 0LL;
        return value;
    }();
    return offset;
}

} // namespace

std::time_t ClockSeconds() { return std::time(nullptr) + static_cast<std::time_t>(OffsetSeconds()); }

} // namespace fiscora
