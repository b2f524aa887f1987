#pragma once
// Local time at a Mexican postal code, from a small table of postal-code
// prefixes and the country's time zones: the central zone (most of the
// country, no daylight saving since 2022), the south-east zone (Quintana Roo,
// UTC-5 all year), the Pacific zone (UTC-7, no daylight saving), the
// north-west (Baja California, UTC-8) and the northern border strips, which
// keep the United States' daylight-saving calendar.
#include <chrono>
#include <ctime>
#include <string>

namespace fiscora::sim {

struct TimeZoneRule {
    const char* name;
    int utcOffsetMinutes;   // standard time
    bool borderDst;         // follows the United States' daylight-saving calendar
};

class PostalCodeClock {
public:
    // The zone of a postal code (five digits); the central zone for a code
    // outside the table; nullptr when the text is not a postal code.
    static const TimeZoneRule* ZoneOf(const std::string& postalCode);
    // "yyyy-mm-ddThh:mm:ss" at the zone for the instant `utc`.
    static std::string LocalTimeText(std::chrono::system_clock::time_point utc, const TimeZoneRule& zone);
    // The instant of a civil date-time ("yyyy-mm-ddThh:mm:ss", anything after
    // the seconds ignored) read at the zone. False when the text is no date-time.
    static bool CivilToUtc(const std::string& text, const TimeZoneRule& zone, std::time_t& utc);
    // The instant of a date-time that may carry its UTC offset after the
    // seconds ("2021-01-13T14:15:16-06:00", "...Z"): read at that offset when it
    // does, else at the zone as CivilToUtc. False when the text is no date-time
    // or its offset is malformed.
    static bool InstantOf(const std::string& text, const TimeZoneRule& zone, std::time_t& utc);
    // Offset from UTC in minutes at the instant (daylight saving included).
    static int OffsetAt(std::time_t utc, const TimeZoneRule& zone);
};

} // namespace fiscora::sim
