// The zone of the local clock is a name of the zone database, never a path.
#include "platform/runtime/ClockZone.h"
#include "platform/runtime/ComError.h"

#include <gtest/gtest.h>

namespace fiscora::test {
namespace {

TEST(ClockZone, ANameThatIsNoZoneIsRefusedAndTheClockKeepsItsZone) {
    const std::string before = ClockZone();
    for (const char* name : {"", "Mars/Olympus_Mons", "../../etc/passwd", "America/../../../etc/passwd", "/etc/localtime",
                             "America/Mexico_City\n", "America"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(SetClockZone(name), ComError);
        EXPECT_EQ(ClockZone(), before);
    }
}

} // namespace
} // namespace fiscora::test
