#include "core/cancel/RequestSettle.h"

#include "platform/runtime/Format.h"

#include <cctype>

namespace fiscora::cancel {

namespace {

constexpr size_t kStampLength = 19; // yyyy-mm-dd hh:nn:ss
// The default of "ServiceTimeout" when the host sets none, as the engine reads it.
constexpr double kDefaultRequestSeconds = 180;

double SettingSeconds(IHostEngine& engine, const char* name, double fallback) {
    try {
        const Variant value = engine.GetDefaultValue(name);
        if (IsNull(value) || !IsNumeric(value)) return fallback;
        const double seconds = CDbl(value);
        return seconds > 0 ? seconds : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

} // namespace

long RequestSettleSeconds(IHostEngine& engine) {
    const double settle = SettingSeconds(engine, kSettleSetting, kDefaultSettleSeconds);
    // A request is on its way until its own time-out at least: the service
    // may take it at the last moment of that wait.
    // As the engine reads it: 1 to 3600 seconds, else its default.
    double request = SettingSeconds(engine, "ServiceTimeout", kDefaultRequestSeconds);
    if (request < 1 || request > 3600) request = kDefaultRequestSeconds;
    return static_cast<long>(settle < request ? request : settle);
}

std::string LeftOnWords(DateValue leftOn) { return kLeftOnLead + FormatDate(leftOn, "yyyy-mm-dd hh:nn:ss"); }

DateValue RequestLeftOn(const std::string& markText) {
    const size_t at = markText.rfind(kLeftOnLead);
    if (at == std::string::npos) return {};
    const std::string stamp = markText.substr(at + std::char_traits<char>::length(kLeftOnLead), kStampLength);
    if (stamp.size() != kStampLength || !std::isdigit(static_cast<unsigned char>(stamp[0]))) return {};
    try {
        return CDate(Variant(stamp));
    } catch (const std::exception&) {
        return {};
    }
}

DateValue RequestSettlesOn(IHostEngine& engine, DateValue leftOn) {
    return DateValue{leftOn.days + static_cast<double>(RequestSettleSeconds(engine)) / 86400.0};
}

bool RequestMayStillAct(IHostEngine& engine, DateValue leftOn) {
    if (leftOn.days == 0) return false;
    return Now().days < RequestSettlesOn(engine, leftOn).days;
}

std::string NotShownYetWords(IHostEngine& engine, DateValue leftOn) {
    return "el servicio aún no muestra la solicitud, que " + LeftOnWords(leftOn) +
           "; cada consulta se lo pregunta, y a partir del " +
           FormatDate(RequestSettlesOn(engine, leftOn), "yyyy-mm-dd hh:nn:ss") +
           " su respuesta de que no la tiene se tomará como definitiva";
}

} // namespace fiscora::cancel
