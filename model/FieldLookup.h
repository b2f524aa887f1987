#pragma once
// Field access by name for the model's `Value` members.
#include <string>

namespace fiscora {

// The two names are the same apart from letter case (both compared in
// capitals); nothing is trimmed.
bool SameFieldName(const std::string& given, const char* name);

// Tells the user that `Value` was asked for a field it does not have: a
// message box "Campo '<shownName>' no encontrado" with an OK button and the
// component's default title.
void ReportFieldNotFound(const std::string& shownName);

} // namespace fiscora
