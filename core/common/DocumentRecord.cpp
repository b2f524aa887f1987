#include "core/common/DocumentRecord.h"

#include "core/common/AmountFormat.h"
#include "core/common/DocumentAction.h"
#include "core/common/modMain.h"
#include "platform/runtime/UserInterface.h"

namespace fiscora {

std::string BuildDocumentAttribute(const std::string& name, const Variant& value, bool emit) {
    if (!emit) return {};
    std::string made;
    if (!value.IsString()) made = value.IsNumber() && !value.IsBoolean() ? PlainNumberText(CDbl(value)) : Str(value);
    const std::string& text = value.IsString() ? value.AsString() : made;
    // A value made only of blanks writes nothing; other values keep their blanks.
    if (text.find_first_not_of(' ') == std::string::npos) return {};
    // Each CR LF pair is left out (a CR alone stays).
    std::string clean;
    if (text.find("\r\n") == std::string::npos) {
        clean = text;
    } else {
        clean.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
                continue;
            }
            clean += text[i];
        }
    }
    // Escaped here, for every attribute of every writer. XmlEscape takes a
    // reference the XML parser knows (the five predefined entities, a
    // character reference) as already escaped; any other "&" is data, also in
    // a text such as "AT&T;" that only looks like an entity reference.
    XmlEscape(clean);
    std::string out;
    out.reserve(name.size() + clean.size() + 4);
    out += ' ';
    out += name;
    out += "=\"";
    out += clean;
    out += '"';
    return out;
}

std::string DocumentKindKeyword(int32_t documentType) {
    return DocumentTypeKeyword(documentType, DocumentNameTable::Cfdi33And40);
}

void ShowUnknownFieldName(const std::string& fieldName) {
    MsgBox("Campo '" + fieldName + "' no encontrado", vbOKOnly, "");
}

} // namespace fiscora
