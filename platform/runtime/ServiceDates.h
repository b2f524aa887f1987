#pragma once
// The dates the services' answers carry (HTTP "Date"), as this process heard
// them: each with the moment of this process's steady clock it came at, so
// a date can be judged against the run's other answers and against the time
// the run has measured itself. A node of a service whose clock is off, or a
// proxy that dates its answers on its own, jumps against the rest; a date
// far from this machine's clock is no reckoning to count a bound on.
#include <cstdint>
#include <string>

namespace fiscora {

// Farther than this from this machine's clock, a service's date is not taken
// (workstations sharing a host may keep clocks hours apart, never a day).
inline constexpr int64_t kServiceDateMostSkew = 24 * 3600;

// Notes the date of an answer just heard (zero: the answer carried none).
void NoteServiceDate(int64_t date);

// Whether `date` (an answer's date this run heard) may be counted on:
// within kServiceDateMostSkew of `now`, and agreeing, within `tolerance`
// seconds, with every dated answer this run heard (each date less the steady
// time it came at: a service's clock moves as this run's own does). Answers
// that disagree leave the run counting on none: it cannot tell which is right.
// `why` says, in a person's words, why it is not taken.
struct ServiceDateTrust {
    bool taken = false;
    std::string why;
};
ServiceDateTrust JudgeServiceDate(int64_t date, int64_t now, int64_t tolerance);

// "2026-03-08 09:59:31 +00:00": a moment of a service's clock, in UTC.
std::string ServiceUtcWords(int64_t at);

// Forgets every date heard (a test's fresh run in the same process).
void ForgetServiceDates();

} // namespace fiscora
