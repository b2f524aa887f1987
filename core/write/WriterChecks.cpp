#include "core/write/WriterChecks.h"

#include "platform/runtime/Strings.h"

namespace fiscora {

void RefuseDocumentField(const std::string& field, const std::string& reason, const std::string& source) {
    RaiseError(kRefusedDocumentField, "El campo " + field + " del documento " + reason, source);
}

std::string CatalogueSpelling(const std::string& value, std::initializer_list<const char*> values) {
    const std::string wanted = UCase(Trim(value));
    for (const char* v : values)
        if (UCase(std::string(v)) == wanted) return v;
    return {};
}

} // namespace fiscora
