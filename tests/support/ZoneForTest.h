#pragma once
// The local clock's zone for one scope of a test (the dates it expects, as
// a run under that zone writes them); the zone before it comes back at its end.
#include "platform/runtime/ClockZone.h"

#include <string>

namespace fiscora::test {

class ZoneForTest {
public:
    explicit ZoneForTest(const std::string& zone) : before_(ClockZone()) { SetClockZone(zone); }
    ~ZoneForTest() {
        if (!before_.empty()) SetClockZone(before_);
    }
    ZoneForTest(const ZoneForTest&) = delete;
    ZoneForTest& operator=(const ZoneForTest&) = delete;

private:
    std::string before_;
};

} // namespace fiscora::test
