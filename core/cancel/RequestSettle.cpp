#include "core/cancel/RequestSettle.h"

#include "core/cancel/CfdRowWrite.h"
#include "core/common/RunSecrets.h"

#include "platform/runtime/Format.h"
#include "platform/runtime/TestClock.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace fiscora::cancel {

namespace {

constexpr size_t kStampLength = 19; // yyyy-mm-dd hh:nn:ss
constexpr size_t kOffsetLength = 7; // " -08:00"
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

bool ReadStamp(const std::string& text, size_t at, std::tm& tm) {
    if (text.size() < at + kStampLength) return false;
    const std::string stamp = text.substr(at, kStampLength);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
        used != static_cast<int>(kStampLength))
        return false;
    if (y < 1900 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 ||
        mi < 0 || s < 0)
        return false;
    tm = std::tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return true;
}

// The offset " -08:00" after a stamp, in seconds east of UTC; false when the
// stamp has none (a mark of an earlier version, on the local clock).
bool ReadOffset(const std::string& text, size_t at, long& seconds) {
    if (text.size() < at + kOffsetLength || text[at] != ' ' || (text[at + 1] != '+' && text[at + 1] != '-'))
        return false;
    int h = 0, m = 0, used = 0;
    const std::string words = text.substr(at + 2, kOffsetLength - 2);
    if (std::sscanf(words.c_str(), "%2d:%2d%n", &h, &m, &used) != 2 || used != 5 || h > 14 || m > 59) return false;
    seconds = (h * 3600L + m * 60L) * (text[at + 1] == '-' ? -1 : 1);
    return true;
}

// The moment dated at `at` in the text; zero when none can be read.
int64_t ReadMoment(const std::string& text, size_t at) {
    std::tm tm{};
    if (!ReadStamp(text, at, tm)) return 0;
    long offset = 0;
    if (ReadOffset(text, at + kStampLength, offset)) return static_cast<int64_t>(::timegm(&tm)) - offset;
    const std::time_t local = std::mktime(&tm);
    return local == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(local);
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

std::string ServiceMomentWords(int64_t at) {
    const std::time_t t = static_cast<std::time_t>(at);
    std::tm ut{};
    if (!gmtime_r(&t, &ut)) return "?";
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d +00:00", ut.tm_year + 1900, ut.tm_mon + 1,
                  ut.tm_mday, ut.tm_hour, ut.tm_min, ut.tm_sec);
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
    if (departure.service != 0) words += " (" + std::string(kServiceLead) + ServiceMomentWords(departure.service) + ")";
    return words;
}

RequestDeparture RequestLeftOn(const std::string& markText) {
    const size_t left = markText.rfind(kLeftOnLead);
    const size_t counted = markText.rfind(kCountedLead);
    RequestDeparture out;
    if (counted != std::string::npos && (left == std::string::npos || counted > left)) {
        out.at = ReadMoment(markText, counted + std::char_traits<char>::length(kCountedLead));
        const std::string before = markText.substr(0, counted);
        const std::string ahead = kAheadWords;
        out.basis = before.size() >= ahead.size() && before.compare(before.size() - ahead.size(), ahead.size(), ahead) == 0
                        ? RequestDeparture::Basis::Ahead
                        : RequestDeparture::Basis::Undated;
    } else if (left != std::string::npos) {
        out.at = ReadMoment(markText, left + std::char_traits<char>::length(kLeftOnLead));
    }
    if (out.at == 0) out.basis = RequestDeparture::Basis::Left;
    if (const size_t service = markText.rfind(kServiceLead); service != std::string::npos)
        out.service = ReadMoment(markText, service + std::char_traits<char>::length(kServiceLead));
    return out;
}

int64_t ServiceMomentOf(int64_t answerDate) { return answerDate > 0 ? answerDate + 1 : 0; }

RequestDeparture DateMarkOnFirstSight(IHostEngine& engine, int32_t documentId, int32_t financialOperationId,
                                      const std::string& uuid, std::string& mark, RequestDeparture departure,
                                      int64_t serviceDate, int64_t now) {
    if (mark.empty()) return departure;
    RequestDeparture seen = departure;
    // Only what the mark lacks is added, each in words of its own: a moment
    // it holds, however far from this machine's clock, is never moved.
    std::string added;
    if (seen.at == 0) {
        seen.at = now;
        seen.basis = RequestDeparture::Basis::Undated;
        added += "; la solicitud " + std::string(kUndatedWords) + kCountedLead + MomentWords(now);
    }
    if (seen.service == 0 && serviceDate > 0) {
        seen.service = ServiceMomentOf(serviceDate);
        added += "; el servicio no había dado su hora de la solicitud, que se cuenta " + std::string(kServiceLead) +
                 ServiceMomentWords(seen.service) + " (su primera respuesta después de que salió)";
    }
    if (added.empty()) return departure;
    const std::string dated = mark + added;
    // Not written (the host refused, or another run wrote its own mark
    // meanwhile): this run counts from its first sight all the same, and the
    // next run dates the mark again, no earlier.
    std::string why;
    if (!uuid.empty()) WriteCancelText(engine, documentId, financialOperationId, uuid, dated, &mark, why);
    mark = dated;
    return seen;
}

bool RequestMayStillAct(IHostEngine& engine, const RequestDeparture& departure, int64_t serviceNow, int64_t now) {
    if (!departure) return false;
    const long bound = RequestSettleSeconds(engine);
    // This machine's clock may keep the mark (while it puts the request
    // within the bound), never end it: a clock behind the one that dated
    // the mark (the moment ahead of it) says nothing either way.
    if (departure.at != 0 && departure.at <= now && now < departure.at + bound) return true;
    // Only the service's own clock ends it: its moment of the request and
    // its answer's date, both told by the service.
    if (departure.service == 0 || serviceNow == 0) return true;
    return serviceNow < departure.service + bound;
}

std::string NotShownYetWords(IHostEngine& engine, const RequestDeparture& departure, int64_t serviceNow,
                             int64_t now) {
    const SettleBound bound = RequestSettleBound(engine);
    const std::string local =
        departure.at != 0 ? "a partir del " + MomentWords(departure.at + bound.seconds) + " por la hora de este equipo" +
                                (departure.at > now ? " (que va antes de la salida de la solicitud: no la acorta)" : "") +
                                " "
                          : std::string();
    const std::string service =
        departure.service != 0
            ? "cuando la hora del servicio pase del " + ServiceMomentWords(departure.service + bound.seconds) +
                  (serviceNow != 0 ? " (su respuesta dice " + ServiceMomentWords(serviceNow) + ")"
                                   : "; esta respuesta no trae la hora del servicio, y la marca se mantiene")
            : std::string("cuando la hora del servicio pase del plazo contado desde la primera que dé; el servicio no "
                          "ha dado su hora para esta solicitud, y la marca se mantiene");
    return "el servicio aún no muestra la solicitud, que " + DepartureWords(departure) +
           "; cada consulta se lo pregunta, y " + local + "su respuesta de que no la tiene se tomará como definitiva " +
           service + (bound.note.empty() ? std::string() : " (" + bound.note + ")");
}

} // namespace fiscora::cancel
