#include "core/cancel/RequestSettle.h"

#include "core/cancel/CfdRowWrite.h"
#include "core/common/RunSecrets.h"

#include "platform/runtime/Format.h"
#include "platform/runtime/ServiceDates.h"
#include "platform/runtime/TestClock.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace fiscora::cancel {

namespace {

// The default of "ServiceTimeout" when the host sets none, as the engine reads it.
constexpr double kDefaultRequestSeconds = 180;
// What a mark dated by its first reader says of the date it had.
constexpr const char* kUndatedWords = "no tenía fecha de salida y ";
constexpr const char* kAheadWords = "tenía una fecha de salida posterior a la hora de este equipo y ";

// The setting as written ("" unset), and its value when it is a number.
struct SettingText {
    bool set = false;
    bool number = false;
    double value = 0;
    std::string text;
};

SettingText ReadSetting(IHostEngine& engine, const char* name) {
    SettingText out;
    try {
        const Variant value = engine.GetDefaultValue(name);
        if (IsNull(value) || Str(value).empty()) return out;
        out.set = true;
        out.text = Str(value);
        if (IsNumeric(value)) {
            out.value = CDbl(value);
            out.number = std::isfinite(out.value);
        }
    } catch (const std::exception&) {
        out.number = false;
    }
    return out;
}

} // namespace

bool WriteCancelText(IHostEngine& engine, int32_t documentId, int32_t financialOperationId, const std::string& uuid,
                     const std::string& text, const std::string* expected, std::string& why) {
    // The text is the host's words, with a service's already past the seam
    // where they came in (ServiceSaid): it is written as it stands.
    return UpdateCfdRowSynced(engine, documentId, financialOperationId, uuid, "CFDCancelStatusError = ?",
                              {Variant(text)}, expected ? "CFDCancelStatusError = ?" : "",
                              expected ? std::vector<Variant>{Variant(*expected)} : std::vector<Variant>{},
                              why);
}

SettleBound RequestSettleBound(IHostEngine& engine) {
    SettleBound bound;
    const SettingText settle = ReadSetting(engine, kSettleSetting);
    const std::string named = std::string(kSettleSetting) + " '" + settle.text + "'";
    const auto note = [&bound](const std::string& words) { bound.note += (bound.note.empty() ? "" : "; ") + words; };
    if (!settle.set) {
        bound.seconds = kDefaultSettleSeconds;
    } else if (!settle.number || settle.value <= 0) {
        bound.seconds = kDefaultSettleSeconds;
        note(named + " no es un número de segundos mayor que 0: se toman " + std::to_string(kDefaultSettleSeconds));
    } else if (settle.value > static_cast<double>(kMostSettleSeconds)) {
        bound.seconds = kMostSettleSeconds;
        note(named + " pasa del máximo de 7 días: se toman " + std::to_string(kMostSettleSeconds));
    } else {
        bound.seconds = static_cast<long>(std::ceil(settle.value));
        if (static_cast<double>(bound.seconds) != settle.value)
            note(named + " no es un número entero de segundos: se toman " + std::to_string(bound.seconds));
    }
    // A request is on its way until its own time-out at least: the service
    // may take it at the last moment of that wait.
    // As the engine reads it: 1 to 3600 seconds, else its default.
    const SettingText timeout = ReadSetting(engine, "ServiceTimeout");
    double request = timeout.number ? timeout.value : kDefaultRequestSeconds;
    if (!(request >= 1 && request <= 3600)) request = kDefaultRequestSeconds;
    const long requestSeconds = static_cast<long>(std::ceil(request));
    if (bound.seconds < requestSeconds) {
        bound.seconds = requestSeconds;
        note((settle.set ? named : std::string(kSettleSetting)) +
             " es menor que el tiempo de espera de la solicitud (ServiceTimeout" +
             (timeout.number && timeout.value == request ? " '" + timeout.text + "'" : std::string(" por omisión")) +
             "): se toman " + std::to_string(requestSeconds));
    }
    return bound;
}

long RequestSettleSeconds(IHostEngine& engine) { return RequestSettleBound(engine).seconds; }

int64_t MomentNow() { return static_cast<int64_t>(ClockSeconds()); }

std::string MomentWords(int64_t at) {
    const std::time_t t = static_cast<std::time_t>(at);
    std::tm lt{};
    if (!localtime_r(&t, &lt)) return "?";
    const long offset = lt.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld:%02ld", lt.tm_year + 1900, lt.tm_mon + 1,
                  lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::string DepartureWords(const RequestDeparture& departure) {
    std::string words;
    switch (departure.basis) {
    case RequestDeparture::Basis::Undated: words = kUndatedWords + std::string(kCountedLead) + MomentWords(departure.at); break;
    case RequestDeparture::Basis::Ahead: words = kAheadWords + std::string(kCountedLead) + MomentWords(departure.at); break;
    case RequestDeparture::Basis::Left:
        words = departure.at != 0 ? kLeftOnLead + MomentWords(departure.at) : std::string("salió hacia el servicio");
        break;
    }
    if (departure.service != 0) words += " (" + std::string(kServiceLead) + MomentWords(departure.service) + ")";
    return words;
}

int64_t ServiceMomentOf(int64_t answerDate) { return answerDate > 0 ? answerDate + 1 : 0; }

namespace {

// How far an answer's date may stray from the run's others and still tell
// the same time: a tenth of the bound, within 5 s and 5 minutes (an HTTP date
// drops its second's fraction, and an answer takes its time to come).
int64_t SettleTolerance(long bound) {
    const int64_t tenth = bound / 10;
    return tenth < 5 ? 5 : tenth > 300 ? 300 : tenth;
}

} // namespace

int64_t CountedServiceDate(IHostEngine& engine, int64_t date, int64_t now) {
    if (date <= 0) return 0;
    return JudgeServiceDate(date, now, SettleTolerance(RequestSettleSeconds(engine))).taken ? date : 0;
}

SettleVerdict JudgeRequestSettled(IHostEngine& engine, const RequestDeparture& departure, int64_t serviceNow,
                                  int64_t now) {
    SettleVerdict out;
    if (!departure) {
        out.mayStillAct = false;
        return out;
    }
    const long bound = RequestSettleSeconds(engine);
    const ServiceDateTrust trust = JudgeServiceDate(serviceNow, now, SettleTolerance(bound));
    if (!trust.taken)
        out.untrusted = trust.why;
    else if (departure.service == 0)
        out.untrusted = "el servicio no ha dado una hora de la solicitud que se pueda tomar";
    // This machine's clock may keep the mark (while it puts the request
    // within the bound), never end it: a clock behind the one that dated
    // the mark (the moment ahead of it) says nothing either way.
    if (departure.at != 0 && departure.at <= now && now < departure.at + bound) return out;
    if (out.untrusted.empty()) {
        // The service's own clock, its moment of the request and its
        // answer's date, both told by the service and counted on.
        if (serviceNow < departure.service + bound) return out;
        out.mayStillAct = false;
        out.ended = "la respuesta del servicio, fechada el " + MomentWords(serviceNow) +
                    ", pasa del plazo contado desde su hora de la solicitud (" + MomentWords(departure.service) + ")";
        return out;
    }
    // The service never dated it so it counts: two bounds on this
    // workstation's own clock from when it first saw the mark.
    if (departure.firstSeen != 0 && departure.firstSeen <= now && now >= departure.firstSeen + 2 * bound) {
        out.mayStillAct = false;
        out.ended = "el servicio no dio una hora que se pueda tomar (" + out.untrusted +
                    "), y pasaron dos plazos por la hora de este equipo desde que vio la solicitud pendiente por "
                    "primera vez (" + MomentWords(departure.firstSeen) + ")";
    }
    return out;
}

bool RequestMayStillAct(IHostEngine& engine, const RequestDeparture& departure, int64_t serviceNow, int64_t now) {
    return JudgeRequestSettled(engine, departure, serviceNow, now).mayStillAct;
}

std::string NotShownYetWords(IHostEngine& engine, const RequestDeparture& departure, int64_t serviceNow,
                             int64_t now) {
    const SettleBound bound = RequestSettleBound(engine);
    const SettleVerdict verdict = JudgeRequestSettled(engine, departure, serviceNow, now);
    // Every moment in this machine's zone, with its offset, so one sentence
    // reads in one zone.
    const std::string local =
        departure.at != 0 ? "a partir del " + MomentWords(departure.at + bound.seconds) + " por la hora de este equipo" +
                                (departure.at > now ? " (que va antes de la salida de la solicitud: no la acorta)" : "") +
                                " "
                          : std::string();
    std::string service;
    if (departure.service != 0) {
        service = "cuando la hora del servicio pase del " + MomentWords(departure.service + bound.seconds);
        if (serviceNow != 0 && verdict.untrusted.empty()) service += " (su respuesta dice " + MomentWords(serviceNow) + ")";
    } else {
        service = "cuando la hora del servicio pase del plazo contado desde la primera que dé";
    }
    if (!verdict.untrusted.empty()) {
        service += "; " + verdict.untrusted + ", y la marca se mantiene";
        if (departure.firstSeen != 0)
            service += " (sin una hora del servicio que se pueda tomar, a partir del " +
                       MomentWords(departure.firstSeen + 2 * bound.seconds) + " por la hora de este equipo)";
    }
    return "el servicio aún no muestra la solicitud, que " + DepartureWords(departure) +
           "; cada consulta se lo pregunta, y " + local + "su respuesta de que no la tiene se tomará como definitiva " +
           service + (bound.note.empty() ? std::string() : " (" + bound.note + ")");
}

} // namespace fiscora::cancel
