// Preparation of a print format's HTML template: the company logo embedded
// as a data URI in place of the marker "[LogoEmpresa]".
#include "core/common/modMain.h"

#include "core/common/ThreadSettings.h"
#include "core/common/modBase64.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

namespace fiscora {

namespace {

constexpr std::string_view kMarker = "[LogoEmpresa]";

// Refuses texts that cannot name a file (the directory search's error 52).
void RequireValidFileName(const std::string& path) {
    bool bad = false;
    for (unsigned char c : path)
        if (c < 32 || c == '<' || c == '>' || c == '|' || c == '"') bad = true;
    if (bad) RaiseError(vberr::BadFileNameOrNumber);
}

// The image subtype of the logo from its file's extension ("png", "jpeg").
std::string ImageSubtype(const std::string& logoPath) {
    const std::string name = FileNameFromPath(Variant(logoPath));
    const long dot = InStrRev(name, ".");
    if (dot == 0) return LCase(Right(logoPath, 3));
    return LCase(Mid(name, dot + 1));
}

std::string ReplaceMarker(const std::string& content, const std::string& replacement) {
    std::string out;
    out.reserve(content.size() + replacement.size());
    size_t pos = 0;
    for (;;) {
        const size_t hit = content.find(kMarker, pos);
        if (hit == std::string::npos) break;
        out.append(content, pos, hit - pos);
        out += replacement;
        pos = hit + kMarker.size();
    }
    out.append(content, pos, std::string::npos);
    return out;
}

// The steps shared by both procedures; errors reach the caller.
std::string Prepare(const std::string& templatePath, std::string& result) {
    result = templatePath;
    if (!FileExists(templatePath)) return result;

    HostEngineRef engine = Settings().gQuindleLib;
    if (!engine) RaiseError(vberr::ObjectVariableNotSet);
    auto dataLayer = engine->DataLayer();
    if (!dataLayer) RaiseError(vberr::ObjectVariableNotSet);
    const std::string company = std::to_string(engine->OwnedBusinessEntityID());

    const std::string logoPath = Str(dataLayer->DLookup("LogoEmpresa", "orgBusinessEntityCFD", "BusinessEntityID=" + company));
    if (logoPath.empty() || !FileExists(logoPath)) return result;

    const std::string replacement = "data:image/" + ImageSubtype(logoPath) + ";base64," + FileToBase64(logoPath);
    // The template's bytes are kept as they are (line breaks included); only
    // the marker is replaced.
    const std::string content = ReplaceMarker(ReadFileBytes(templatePath), replacement);

    const std::string rfc =
        Str(dataLayer->DLookup("OfficialNumber", "orgBusinessEntityMainInfo", "BusinessEntityID = " + company));
    if (SafeFileName(rfc) != rfc)
        RaiseError(vberr::BadFileNameOrNumber, "Nombre o n\xC3\xBAmero de archivo incorrecto: '" + rfc + "'");
    const std::string output = ComponentFolder() + "\\Template_CFDI_" + rfc + ".html";
    // Written whole through a temporary file: a failure leaves no partial copy.
    WriteFileBytes(output, content);
    result = output;
    return result;
}

} // namespace

std::string IncorporarLogoEnHTML(const std::string& templatePath) {
    try {
        RequireValidFileName(templatePath);
    } catch (const ComError&) {
        MsgBox("Hubo un problema al abrir el archivo: '" + templatePath + "'", vbOKOnly, "Fiscora");
        return {};
    }
    std::string result = templatePath;
    try {
        return Prepare(templatePath, result);
    } catch (const ComError& e) {
        MsgBox(e.Description(), vbInformation, "IncorporarLogoEnHTML");
        return templatePath;
    }
}

std::string PrepareHtmlTemplate(const std::string& templatePath) {
    try {
        RequireValidFileName(templatePath);
    } catch (const ComError&) {
        return {};
    }
    std::string result = templatePath;
    try {
        return Prepare(templatePath, result);
    } catch (const ComError&) {
        return templatePath;
    }
}

} // namespace fiscora
