#include "platform/runtime/ServiceDates.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

namespace fiscora {

namespace {

// The latest answers kept: enough for a run's agreement, bounded however
// long it runs.
constexpr std::size_t kServiceDatesKept = 64;

struct HeardServiceDate {
    int64_t date = 0;
    double steady = 0; // seconds of the steady clock when it came
};

std::mutex& ServiceDatesMutex() {
    static std::mutex m;
    return m;
}

std::deque<HeardServiceDate>& ServiceDatesHeard() {
    static std::deque<HeardServiceDate> heard;
    return heard;
}

double SteadySecondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::string ServiceUtcWords(int64_t at) {
    const std::time_t t = static_cast<std::time_t>(at);
    std::tm ut{};
    if (!gmtime_r(&t, &ut)) return "?";
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d +00:00", ut.tm_year + 1900, ut.tm_mon + 1,
                  ut.tm_mday, ut.tm_hour, ut.tm_min, ut.tm_sec);
    return text;
}

void NoteServiceDate(int64_t date) {
    if (date <= 0) return;
    const std::lock_guard<std::mutex> lock(ServiceDatesMutex());
    auto& heard = ServiceDatesHeard();
    heard.push_back({date, SteadySecondsNow()});
    while (heard.size() > kServiceDatesKept) heard.pop_front();
}

void ForgetServiceDates() {
    const std::lock_guard<std::mutex> lock(ServiceDatesMutex());
    ServiceDatesHeard().clear();
}

ServiceDateTrust JudgeServiceDate(int64_t date, int64_t now, int64_t tolerance) {
    ServiceDateTrust out;
    if (date <= 0) {
        out.why = "esta respuesta no trae la hora del servicio";
        return out;
    }
    const int64_t apart = date > now ? date - now : now - date;
    if (apart > kServiceDateMostSkew) {
        out.why = "la hora de la respuesta del servicio (" + ServiceUtcWords(date) +
                  ") dista más de un día de la de este equipo, y no se toma";
        return out;
    }
    const std::lock_guard<std::mutex> lock(ServiceDatesMutex());
    const auto& heard = ServiceDatesHeard();
    // The answer judged: the latest heard with that date (a date this run
    // did not hear, as a test's engine gives, stands for one heard now).
    double offset = static_cast<double>(date) - SteadySecondsNow();
    for (auto it = heard.rbegin(); it != heard.rend(); ++it)
        if (it->date == date) {
            offset = static_cast<double>(it->date) - it->steady;
            break;
        }
    // Every dated answer the run heard must tell the same time, this one's
    // among them: a run whose answers disagree counts on none of them (which
    // one is right it cannot tell, whichever are more).
    double farthest = 0;
    for (const HeardServiceDate& h : heard) {
        const double gap = static_cast<double>(h.date) - h.steady - offset;
        const double size = gap < 0 ? -gap : gap;
        if (size > static_cast<double>(tolerance) && size > farthest) farthest = size;
    }
    if (farthest > 0) {
        out.why = "la hora de la respuesta del servicio (" + ServiceUtcWords(date) +
                  ") no concuerda con las demás respuestas del servicio en esta corrida ni con el tiempo que esta "
                  "corrida midió (se apartan " + std::to_string(static_cast<long long>(farthest)) + " s), y no se toma";
        return out;
    }
    out.taken = true;
    return out;
}

} // namespace fiscora
