/*
 * Sets the process's time zone through the TZ variable and works out the UTC offset the C library
 * finds for a local date. A zone name is checked for its form, then for a file in the zone
 * database, and only then put in force and remembered. One mutex covers both the change and the
 * remembered name.
 */
#include "platform/runtime/ClockZone.h"

#include "platform/runtime/CalendarTm.h"
#include "platform/runtime/ComError.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace fiscora {

namespace {

std::mutex& ClockZoneMutex() {
    static std::mutex m;
    return m;
}

std::string& ClockZoneName() {
    static std::string name;
    return name;
}

// A zone name names a file of the zone database and nothing else: letters,
// digits, "_", "-", "+" and "/" between parts, no part "." or "..".
bool IsZoneName(const std::string& zone) {
    if (zone.empty() || zone.size() > 64 || zone.front() == '/' || zone.back() == '/') return false;
    std::string part;
    // Runs one step past the end, where a made-up "/" closes the last part through the same test.
    // In "a/../b" the second part comes out as ".." and the name is refused.
    for (size_t i = 0; i <= zone.size(); ++i) {
        const char c = i < zone.size() ? zone[i] : '/';
        if (c == '/') {
            if (part.empty() || part == "." || part == "..") return false;
            part.clear();
            continue;
        }
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '+' || c == '.';
        if (!plain) return false;
        part += c;
    }
    return true;
}

} // namespace

void SetClockZone(const std::string& zone) {
    std::lock_guard<std::mutex> lock(ClockZoneMutex());
    if (!IsZoneName(zone)) RaiseError(vberr::InvalidProcedureCall, "La zona horaria '" + zone + "' no existe");
    if (ClockZoneName() == zone) return;
    std::error_code ec;
    // With the error code argument a failed lookup does not throw a filesystem error; it counts as
    // a zone that does not exist.
    if (!std::filesystem::is_regular_file("/usr/share/zoneinfo/" + zone, ec))
        RaiseError(vberr::InvalidProcedureCall, "La zona horaria '" + zone + "' no existe");
    ::setenv("TZ", (":" + zone).c_str(), 1);
    ::tzset();
    // Recorded last, so a refused name leaves the answer of ClockZone as it was.
    ClockZoneName() = zone;
}

std::string ClockZone() {
    std::lock_guard<std::mutex> lock(ClockZoneMutex());
    return ClockZoneName();
}

std::string LocalUtcOffsetText(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm = CalendarTm(year, month, day, hour, minute, second);
    // mktime also fills in tm_gmtoff, with daylight saving time resolved for that date, so it has
    // to run before the offset is read.
    if (std::mktime(&tm) == static_cast<std::time_t>(-1))
        RaiseError(vberr::InvalidProcedureCall, "La fecha no se puede situar en la zona horaria local");
    const long offset = tm.tm_gmtoff;
    // The sign is taken off first so that hours and minutes both come out positive: -12600 seconds
    // gives 210 minutes, written "-03:30". Seconds short of a whole minute are dropped.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

} // namespace fiscora
