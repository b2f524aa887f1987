#include "core/cancel/RequestSettle.h"

#include "core/cancel/CfdRowWrite.h"
#include "core/common/RunSecrets.h"
#include "core/common/modMain.h"

#include "platform/runtime/Format.h"
#include "platform/runtime/ServiceDates.h"
#include "platform/runtime/TestClock.h"

#include <algorithm>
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

int64_t SettleTolerance(long bound) {
    const int64_t tenth = bound / 10;
    return tenth < 5 ? 5 : tenth > 300 ? 300 : tenth;
}

SettleBound MarkSettleBound(IHostEngine& engine, const RequestDeparture& departure) {
    SettleBound bound = RequestSettleBound(engine);
    if (departure.bound > bound.seconds) {
        bound.note += std::string(bound.note.empty() ? "" : "; ") + "la solicitud salió con un plazo de " +
                      std::to_string(departure.bound) + " s, mayor que el de hoy (" + std::to_string(bound.seconds) +
                      " s): se toman " + std::to_string(departure.bound);
        bound.seconds = departure.bound;
    }
    return bound;
}

std::string OffsetWords(int64_t seconds) {
    const int64_t a = seconds < 0 ? -seconds : seconds;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02lld:%02lld:%02lld", seconds < 0 ? '-' : '+', static_cast<long long>(a / 3600),
                  static_cast<long long>(a / 60 % 60), static_cast<long long>(a % 60));
    return text;
}

int64_t CountedServiceDate(IHostEngine& engine, int64_t date, int64_t now) {
    if (date <= 0) return 0;
    return JudgeServiceDate(date, now, SettleTolerance(RequestSettleSeconds(engine))).taken ? date : 0;
}

namespace {

int64_t Distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

} // namespace

SettleVerdict JudgeRequestSettled(IHostEngine& engine, const RequestDeparture& departure, int64_t serviceNow,
                                  int64_t now) {
    SettleVerdict out;
    if (!departure) {
        out.mayStillAct = false;
        return out;
    }
    const long bound = MarkSettleBound(engine, departure).seconds;
    const int64_t tolerance = SettleTolerance(bound);
    const ServiceDateTrust trust = JudgeServiceDate(serviceNow, now, tolerance);
    // This machine's clock within the bound of the moment the mark dates keeps it.
    const bool keptHere = departure.at != 0 && departure.at <= now && now < departure.at + bound;
    const int64_t keptUntil = keptHere ? departure.at + bound : 0;
    if (!trust.taken) {
        out.untrusted = trust.why;
    } else if (departure.service == 0) {
        out.untrusted = "el servicio no ha dado una hora de la solicitud que se pueda tomar";
    } else if (!departure.offsetKnown) {
        out.untrusted = "la marca no guarda la diferencia entre la hora del servicio y la de este equipo";
    } else if (Distance(serviceNow - now, departure.offset) > tolerance) {
        // The clocks no longer tell the same time as when the count began:
        // neither ends it (the next reading starts the count again).
        out.untrusted = "la diferencia entre la hora del servicio y la de este equipo pasó de " +
                        OffsetWords(departure.offset) + " a " + OffsetWords(serviceNow - now);
        return out;
    }
    if (out.untrusted.empty()) {
        // Both clocks: the service's since its moment of the request, and
        // this machine's since the same moment read on it (the offset as it
        // was then, and is now within the tolerance).
        const int64_t localStart = departure.service - departure.offset;
        out.until = std::max(localStart + bound, keptUntil);
        if (keptHere || serviceNow < departure.service + bound || now < localStart + bound - tolerance) return out;
        out.mayStillAct = false;
        out.ended = "la respuesta del servicio, fechada el " + MomentWords(serviceNow) + ", pasa del plazo de " +
                    std::to_string(bound) + " s contado desde su hora de la solicitud (" +
                    MomentWords(departure.service) + "), y la hora de este equipo concuerda";
        return out;
    }
    // The service never dated it so it counts: two bounds on this
    // workstation's own clock since its first sight (counted again when
    // this clock stepped), and only when the answer gave no date to count on.
    if (departure.firstSeen != 0 && departure.firstSeen <= now) {
        out.until = std::max(departure.firstSeen + 2 * bound, keptUntil);
        if (!keptHere && now >= departure.firstSeen + 2 * bound) {
            out.mayStillAct = false;
            out.until = 0;
            out.ended = "el servicio no dio una hora que se pueda tomar (" + out.untrusted +
                        "), y pasaron dos plazos por la hora de este equipo desde que vio la solicitud pendiente por "
                        "primera vez (" + MomentWords(departure.firstSeen) + ")";
        }
    } else {
        out.until = keptUntil;
    }
    return out;
}

bool RequestMayStillAct(IHostEngine& engine, const RequestDeparture& departure, int64_t serviceNow, int64_t now) {
    return JudgeRequestSettled(engine, departure, serviceNow, now).mayStillAct;
}

std::string NotShownYetWords(IHostEngine& engine, const RequestDeparture& departure, int64_t serviceNow,
                             int64_t now) {
    const SettleBound bound = MarkSettleBound(engine, departure);
    const SettleVerdict verdict = JudgeRequestSettled(engine, departure, serviceNow, now);
    // The rule's reasoning, both clocks and their offsets, for whoever reads the log.
    LogActivity("Cancelación: la marca " + (departure.request.empty() ? std::string() : departure.request + " ") +
                DepartureWords(departure) + "; plazo " + std::to_string(bound.seconds) + " s" +
                (bound.note.empty() ? std::string() : " (" + bound.note + ")") + "; respuesta del servicio " +
                (serviceNow != 0 ? MomentWords(serviceNow) + " (diferencia " + OffsetWords(serviceNow - now) + ")"
                                 : std::string("sin fecha")) +
                "; diferencia al empezar la cuenta " +
                (departure.offsetKnown ? OffsetWords(departure.offset) : std::string("desconocida")) +
                "; hora de este equipo " + MomentWords(now) +
                (verdict.untrusted.empty() ? std::string() : "; " + verdict.untrusted) +
                (departure.firstSeen != 0 ? "; vista aquí desde " + MomentWords(departure.firstSeen) : std::string()));
    // One sentence: what it waits for, and until when by this machine's clock.
    std::string words = "el servicio aún no muestra la solicitud";
    if (departure.at != 0)
        words += departure.basis == RequestDeparture::Basis::Left ? ", que salió el " + MomentWords(departure.at)
                                                                   : ", que se cuenta como enviada el " +
                                                                         MomentWords(departure.at);
    words += ", y su respuesta de que no la tiene será definitiva ";
    words += verdict.until != 0 ? "a partir del " + MomentWords(verdict.until) + " por la hora de este equipo"
                                : std::string("cuando el servicio dé una hora que se pueda tomar");
    std::string why = departure.moved;
    if (!verdict.untrusted.empty()) why += (why.empty() ? "" : "; ") + verdict.untrusted;
    if (!bound.note.empty()) why += (why.empty() ? "" : "; ") + bound.note;
    return words + (why.empty() ? std::string() : " (" + why + ")");
}

} // namespace fiscora::cancel
