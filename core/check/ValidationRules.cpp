/*
 * Runs a document check and turns an error it raises into a non-empty failure message, so callers
 * can treat any returned text as a reason to stop.
 */
#include "core/check/ValidationRules.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"

#include <exception>

namespace fiscora {

std::string CheckNotMadeMessage(const std::string& what, const std::string& reason) {
    std::string text = "No se pudo completar " + what;
    if (!reason.empty()) text += ": " + reason;
    return text;
}

std::string GuardValidation(const std::string& what, const std::string& title,
                            const std::function<std::string()>& check) {
    std::string reason;
    try {
        return check();
    } catch (const ComError& e) {
        reason = e.Description();
    } catch (const std::exception& e) {
        reason = e.what();
    }
    // An error without a description still needs a reason, so both the box and the returned text
    // end in "error desconocido".
    if (reason.empty()) reason = "error desconocido";
    MsgBox(reason, vbInformation, title);
    return CheckNotMadeMessage(what, reason);
}

} // namespace fiscora
