#include "core/write/WriterChecks.h"

#include "platform/runtime/Strings.h"
#include "platform/xml/XmlCharacters.h"

namespace fiscora {

void RefuseDocumentField(const std::string& field, const std::string& reason, const std::string& source) {
    RaiseError(kRefusedDocumentField, "El campo " + field + " del documento " + reason, source);
}

namespace {

// The name that ends just before `end` in `text` (an element's or an
// attribute's, as written).
std::string_view NameBefore(std::string_view text, std::size_t end) {
    std::size_t start = end;
    while (start > 0) {
        const char c = text[start - 1];
        if (c == '<' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'') break;
        --start;
    }
    return text.substr(start, end - start);
}

// The element whose tag opens at `open` ("<cfdi:Emisor ...").
std::string_view ElementAt(std::string_view text, std::size_t open) {
    std::size_t end = open + 1;
    while (end < text.size() && text[end] != ' ' && text[end] != '>' && text[end] != '/' && text[end] != '\t' &&
           text[end] != '\r' && text[end] != '\n')
        ++end;
    return text.substr(open + 1, end - open - 1);
}

} // namespace

void RequireWritableXmlText(std::string_view text) {
    const auto fault = FindXmlCharacterFault(text);
    if (!fault) return;
    const std::size_t open = text.rfind('<', fault.offset);
    if (open == std::string_view::npos) RefuseXmlCharacter("del documento", fault);
    const std::string element(ElementAt(text, open));
    const std::size_t close = text.find('>', open);
    if (close != std::string_view::npos && close < fault.offset) RefuseXmlCharacter(element, fault);
    // Inside the tag: the attribute whose value holds the character (the
    // writers quote values with '"' and escape any '"' within).
    const std::size_t equals = text.rfind("=\"", fault.offset);
    if (equals == std::string_view::npos || equals <= open) RefuseXmlCharacter(element, fault);
    RefuseXmlCharacter(std::string(NameBefore(text, equals)) + " de " + element, fault);
}

std::string CatalogueSpelling(const std::string& value, std::initializer_list<const char*> values) {
    const std::string wanted = UCase(Trim(value));
    for (const char* v : values)
        if (UCase(std::string(v)) == wanted) return v;
    return {};
}

} // namespace fiscora
