/*
 * Parses the environment's request once, at the first point reached, then compares each point's
 * name with it and counts matches up to the kill.
 */
#include "platform/runtime/StopPoints.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fiscora {

namespace {

struct StopPointAsked {
    std::string point;  // empty: no point asked for
    long nth = 1;
};

const StopPointAsked& StopPointFromEnvironment() {
    static const StopPointAsked asked = [] {
        StopPointAsked a;
        const char* text = std::getenv(kStopAtEnvironment);
        if (!text) return a;
        a.point = text;
        const auto at = a.point.find('@');
        if (at != std::string::npos) {
            // Must precede the erase, which cuts the number off: "sealed@3" gives 3, while
            // "sealed@x" parses as 0 and becomes 1.
            a.nth = std::atol(a.point.c_str() + at + 1);
            a.point.erase(at);
            if (a.nth < 1) a.nth = 1;
        }
        return a;
    }();
    return asked;
}

} // namespace

void StopPointReached(const char* point) {
    const StopPointAsked& asked = StopPointFromEnvironment();
    if (asked.point.empty() || asked.point != point) return;
    // Shared by all threads and raised only by matching calls; with nth 3 the first two return.
    static std::atomic<long> reached{0};
    if (++reached < asked.nth) return;
    ::kill(::getpid(), SIGKILL);
}

} // namespace fiscora
