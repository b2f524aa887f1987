#pragma once
// A calendar date and time as the C library's broken-down time, for the
// local clock to place (daylight saving time left for it to find).
#include <ctime>

namespace fiscora {

inline std::tm CalendarTm(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return tm;
}

} // namespace fiscora
