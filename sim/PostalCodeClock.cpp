/*
 * Turns a Mexican postal code into a fixed time-zone rule and converts between UTC instants and
 * civil time under that rule, without the machine's own zone settings. ZoneOf hands out a pointer
 * to one of the constants below, and the caller passes that rule to the other methods. Both
 * directions of conversion rest on OffsetAt, which adds the daylight hour where the rule has one.
 * The rules are constants and the methods keep no state between calls.
 */
#include "sim/PostalCodeClock.h"

#include <cstdio>
#include <cstring>

namespace fiscora::sim {

namespace {

const TimeZoneRule kCentral{"America/Mexico_City", -360, false};
const TimeZoneRule kSouthEast{"America/Cancun", -300, false};
const TimeZoneRule kPacific{"America/Mazatlan", -420, false};
const TimeZoneRule kSonora{"America/Hermosillo", -420, false};
const TimeZoneRule kNorthWest{"America/Tijuana", -480, true};
const TimeZoneRule kBorderMountain{"America/Ciudad_Juarez", -420, true};
const TimeZoneRule kBorderCentral{"America/Matamoros", -360, true};

struct PrefixZone {
    const char* prefix;
    const TimeZoneRule* zone;
};

// Longest prefix wins.
const PrefixZone kTable[] = {
    {"21", &kNorthWest},      {"22", &kNorthWest},      // Baja California (Mexicali, Tijuana)
    {"23", &kPacific},                                  // Baja California Sur
    {"80", &kPacific},        {"81", &kPacific},        {"82", &kPacific},   // Sinaloa
    {"63", &kPacific},                                  // Nayarit
    {"83", &kSonora},         {"84", &kSonora},         {"85", &kSonora},    // Sonora
    {"32", &kBorderMountain},                           // Ciudad Juárez
    {"87", &kBorderCentral},  {"88", &kBorderCentral},  // northern Tamaulipas (Matamoros, Reynosa, Nuevo Laredo)
    {"77", &kSouthEast},                                // Quintana Roo
};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int y, unsigned m, unsigned d) {
    // January and February count as the last months of the year before, so the leap day ends its
    // year and the month formula needs no leap case. For 1970-01-01: era 4, yoe 369, doy 306, doe
    // 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// Day of month of the n-th Sunday of a month.
int NthSunday(int y, unsigned m, int n) {
    long days = DaysFromCivil(y, m, 1);
    int weekday = static_cast<int>((days % 7 + 11) % 7);   // 0 = Sunday (1970-01-01 was a Thursday)
    // 1 March 2024 is a Friday (5), so the first Sunday is day 1 + 2 = 3 and the second is day 10.
    // The outer % 7 keeps day 1 when the month opens on a Sunday.
    int first = 1 + (7 - weekday) % 7;
    return first + 7 * (n - 1);
}

// Subtracting the negative offset takes local time to UTC: at -360 the span opens at 08:00 UTC and
// closes at 07:00 UTC, its end excluded.
bool InBorderDst(std::time_t utc, const TimeZoneRule& zone) {
    std::tm tm{};
    gmtime_r(&utc, &tm);
    int y = tm.tm_year + 1900;
    // Starts the second Sunday of March at 2:00 standard time, ends the first
    // Sunday of November at 2:00 daylight time (= 1:00 standard time).
    std::time_t start = (DaysFromCivil(y, 3, static_cast<unsigned>(NthSunday(y, 3, 2))) * 86400) + 2 * 3600 -
                        zone.utcOffsetMinutes * 60;
    std::time_t end = (DaysFromCivil(y, 11, static_cast<unsigned>(NthSunday(y, 11, 1))) * 86400) + 1 * 3600 -
                      zone.utcOffsetMinutes * 60;
    return utc >= start && utc < end;
}

} // namespace

const TimeZoneRule* PostalCodeClock::ZoneOf(const std::string& postalCode) {
    if (postalCode.size() != 5) return nullptr;
    for (char c : postalCode)
        if (c < '0' || c > '9') return nullptr;
    const TimeZoneRule* best = &kCentral;
    size_t bestLen = 0;
    for (const auto& p : kTable) {
        size_t len = std::strlen(p.prefix);
        if (len > bestLen && postalCode.compare(0, len, p.prefix) == 0) {
            best = p.zone;
            bestLen = len;
        }
    }
    return best;
}

int PostalCodeClock::OffsetAt(std::time_t utc, const TimeZoneRule& zone) {
    return zone.utcOffsetMinutes + (zone.borderDst && InBorderDst(utc, zone) ? 60 : 0);
}

std::string PostalCodeClock::LocalTimeText(std::chrono::system_clock::time_point utc, const TimeZoneRule& zone) {
    std::time_t t = std::chrono::system_clock::to_time_t(utc);
    std::time_t local = t + OffsetAt(t, zone) * 60;
    std::tm tm{};
    gmtime_r(&local, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

bool PostalCodeClock::CivilToUtc(const std::string& text, const TimeZoneRule& zone, std::time_t& utc) {
    int y, mo, d, h, mi, s;
    char t;
    if (text.size() < 19 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &t, &h, &mi, &s) != 7)
        return false;
    if ((t != 'T' && t != ' ') || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 ||
        mi < 0 || s < 0)
        return false;
    std::time_t civil = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                        mi * 60 + s;
    std::time_t guess = civil - zone.utcOffsetMinutes * 60;
    // The hour taken off puts both clock changes right. At -360 in March, 03:00 guesses 09:00 UTC,
    // is tested at 08:00, counts as daylight time and gives 08:00. In November the repeated 01:30
    // is tested at 06:30 UTC, so its first, daylight occurrence is chosen.
    utc = civil - OffsetAt(guess - 3600, zone) * 60;
    return true;
}

bool PostalCodeClock::InstantOf(const std::string& text, const TimeZoneRule& zone, std::time_t& utc) {
    if (!CivilToUtc(text, zone, utc)) return false;
    // CivilToUtc has already refused texts under 19 characters, so this cannot run past the end.
    const std::string suffix = text.substr(19);
    if (suffix.empty()) return true;
    if (suffix == "Z") {
        static const TimeZoneRule kUtc{"UTC", 0, false};
        return CivilToUtc(text, kUtc, utc);
    }
    int h = 0, m = 0;
    char sign = suffix[0];
    if (suffix.size() != 6 || (sign != '+' && sign != '-') || suffix[3] != ':' ||
        std::sscanf(suffix.c_str() + 1, "%2d:%2d", &h, &m) != 2 || h > 14 || m > 59 || h < 0 || m < 0)
        return false;
    const TimeZoneRule fixed{"offset", (sign == '-' ? -1 : 1) * (h * 60 + m), false};
    return CivilToUtc(text, fixed, utc);
}

} // namespace fiscora::sim
