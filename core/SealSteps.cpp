#include "core/SealSteps.h"

#include "core/SealCall.h"
#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"

namespace fiscora {

namespace {

constexpr const char* kTitle = "Error al generar Anexo20";
constexpr const char* kParseError = "Error al momento de cargar el XML: La estructura del XML es incorrecta.";
constexpr const char* kSealError = "Error al sellar XML";

std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(what, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos).append(with);
        pos = hit + what.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

} // namespace

std::string ComponentFilePath(const std::string& fileName) {
    std::string folder = ComponentFolder();
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    return folder + fileName;
}

bool SealDocumentXml(SealStepsTarget t, const SealStepsOptions& options) {
    SealStepsOptions o = options;
    auto log = [&](const std::string& text) {
        if (o.logCheckpoints) LogActivity(text);
    };
    try {
        if (o.replaceBars) t.XML = ReplaceAll(t.XML, "|", "&amp;#124;");
        log("A");

        auto doc = XmlDocument::Create();
        if (!doc->loadXML(t.XML)) {
            t.CFDStatusID = -1;
            t.RespuestaError = kParseError;
            log(" Estructura incorrecta: " + t.XML);
            return false;
        }
        log("1");
        log("2");
        if (o.afterParse) o.afterParse();
        log("5");
        if (o.chooseStylesheet) o.chooseStylesheet(o);

        const std::string stylesheet = ComponentFilePath(o.stylesheetFile);
        log("6");
        bool stylesheetLoads = false;
        {
            auto xsl = XmlDocument::Create();
            stylesheetLoads = FileExists(stylesheet) && xsl->load(ResolvePath(stylesheet));
        }
        log("7");
        if (!stylesheetLoads) {
            MsgBox(o.stylesheetMissingMessage, vbInformation, kTitle);
            return false;
        }

        const ThreadSettings& s = Settings();
        log("gFileKEY=" + s.gFileKEY);
        log("gFileCER=" + s.gFileCER);
        std::string chain, seal, certificate, error;
        if (!CalcularSello(t.XML, stylesheet, s.gFileKEY, s.gFileCER, s.gCSDPassword, chain, seal, certificate, error,
                           o.documentType, o.version)) {
            t.CFDStatusID = -1;
            t.RespuestaError = o.keepSealErrorText ? std::string(kSealError) + ": " + error : std::string(kSealError);
            return false;
        }
        log("8");
        t.RespuestaCFDICadenaOriginal = chain;
        log("9");
        t.RespuestaCFDSello = seal;
        log("10");
        t.RespuestaCFDCertificado = certificate;

        log("22");
        if (XmlNodeRef root = doc->selectSingleNode(o.rootPath)) {
            log("23");
            root->setAttribute(o.sealAttribute, Variant(seal));
            log("24");
            root->setAttribute(o.certificateAttribute, Variant(certificate));
        }
        log("25");
        t.XML = doc->xml();
        log("26");
        return true;
    } catch (const std::exception& e) {
        if (o.showUnexpectedError) {
            try {
                const auto* com = dynamic_cast<const ComError*>(&e);
                MsgBox(com ? com->Description() : std::string(e.what()), vbInformation, kTitle);
            } catch (const std::exception&) {
                // The failure is recorded below either way.
            }
        }
        t.CFDStatusID = -1;
        t.RespuestaError = kSealError;
        return false;
    }
}

} // namespace fiscora
