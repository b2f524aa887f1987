/*
 * Expands the complement or the addenda of one document by running a fresh clsAddenda engine. Both
 * entry points go through AskTemplateOfKind and differ in the kind they pass and in whether the
 * error text reaches the caller.
 */
#include "addenda/ComplementRequest.h"

#include "addenda/clsAddenda.h"
#include "platform/runtime/Variant.h"

#include <memory>

namespace fiscora {

namespace {

std::string AskTemplateOfKind(const std::string& officialNumber, int32_t businessEntityID, int32_t documentID,
                              int16_t kind, std::string& errorMessage) {
    // A new engine for each request, so no cached values carry over from another document.
    auto engine = std::make_shared<clsAddenda>();
    engine->OfficialNumber = officialNumber;
    engine->businessEntityID = businessEntityID;
    engine->DocumentID = documentID;
    engine->TipoModeloID = kind;
    const Variant expanded = engine->GetAddenda(errorMessage);
    // An object result is turned into an empty value, which gives "".
    return Str(expanded.IsObject() ? Variant() : expanded);
}

} // namespace

std::string AskComplementTemplate(const std::string& officialNumber, int32_t businessEntityID, int32_t documentID,
                                  std::string& errorMessage) {
    return AskTemplateOfKind(officialNumber, businessEntityID, documentID, 2, errorMessage);
}

std::string AskAddendaTemplate(const std::string& officialNumber, int32_t businessEntityID, int32_t documentID) {
    std::string errorMessage;
    return AskTemplateOfKind(officialNumber, businessEntityID, documentID, 1, errorMessage);
}

} // namespace fiscora
