#pragma once
// The zone of the process's local clock. `Now`, file times, the log's stamps
// and the database's local time ('localtime') all read the local clock, and a
// document's dates must be the time at its place of issue whatever zone the
// machine itself runs in: the host sets its zone once when it opens.
#include <string>

namespace fiscora {

// Makes `zone` (a time-zone database name such as "America/Mexico_City") the
// zone of the local clock. Raises 5 (invalid procedure call) for a name that
// is no zone of the machine's database; setting the zone already in force
// changes nothing.
void SetClockZone(const std::string& zone);

// The zone set by SetClockZone, or "" while the machine's own zone holds.
std::string ClockZone();

// The offset from UTC of the local clock's zone at the local date and time
// given, as "+hh:mm" or "-hh:mm" (ISO 8601), daylight saving time included
// where the zone kept it on that date. Raises 5 for a date the clock cannot
// place.
std::string LocalUtcOffsetText(int year, int month, int day, int hour, int minute, int second);

} // namespace fiscora
