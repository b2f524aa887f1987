/*
 * Compares field names for access by name and shows the message for an unknown one.
 */
#include "model/FieldLookup.h"

#include "platform/runtime/UserInterface.h"

namespace fiscora {

bool SameFieldName(const std::string& given, const char* name) {
    const std::string_view n(name);
    if (given.size() != n.size()) return false;
    for (size_t i = 0; i < n.size(); ++i) {
        char a = given[i], b = n[i];
        // Only a to z are raised, so accented letters must agree byte for byte: "Monto" matches
        // "MONTO", but "Año" does not match "AÑO".
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

void ReportFieldNotFound(const std::string& shownName) {
    MsgBox("Campo '" + shownName + "' no encontrado", vbOKOnly);
}

} // namespace fiscora
