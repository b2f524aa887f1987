#include "core/stamp/SealSteps.h"

#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/stamp/SealCall.h"
#include "core/stamp/StampSteps.h"
#include "core/write/AuthoritySchemas.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "platform/signing/Certificate.h"
#include "platform/signing/Sealer.h"
#include "platform/xml/XmlDocument.h"

#include <filesystem>
#include <map>
#include <memory>

namespace fiscora {

namespace {

constexpr const char* kTitle = "Error al generar Anexo20";
constexpr const char* kParseError = "Error al momento de cargar el XML: La estructura del XML es incorrecta.";
constexpr const char* kSealError = "Error al sellar XML";

// The stylesheets this thread has seen load: the file each name resolved to
// and its modification time then. A stylesheet is loaded again only when its
// file changed (or is gone).
struct LoadedStylesheet {
    std::filesystem::path file;
    std::filesystem::file_time_type written{};
};

std::map<std::string, LoadedStylesheet>& LoadedStylesheets() {
    thread_local std::map<std::string, LoadedStylesheet> loaded;
    return loaded;
}

// True when the stylesheet's file is there and loads as XML.
bool StylesheetLoads(const std::string& path) {
    auto& loaded = LoadedStylesheets();
    std::error_code ec;
    if (auto it = loaded.find(path); it != loaded.end()) {
        const auto written = std::filesystem::last_write_time(it->second.file, ec);
        if (!ec && written == it->second.written) return true;
        loaded.erase(it);
    }
    const std::filesystem::path file(ResolvePath(path));
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    const auto written = std::filesystem::last_write_time(file, ec);
    if (ec) return false;
    auto xsl = XmlDocument::Create();
    if (!xsl->load(file.string())) return false;
    loaded[path] = LoadedStylesheet{file, written};
    return true;
}

// The root element when `rootPath` is "/" and its name as written (the
// sealers' paths), without an XPath evaluation; any other path is selected.
XmlNodeRef SelectRoot(XmlDocument& doc, const std::string& rootPath) {
    const bool plain = rootPath.size() > 1 && rootPath[0] == '/' &&
                       rootPath.find_first_of("/[]()@*| ", 1) == std::string::npos;
    if (!plain) return doc.selectSingleNode(rootPath);
    XmlNodeRef root = doc.documentElement();
    return root && root->nodeName() == rootPath.substr(1) ? root : nullptr;
}

std::string SealReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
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

// Why the sealed text as it will leave does not carry a seal its own
// certificate verifies over the original chain ("" when it does): the seal
// and certificate just made must stand in the root's tag as written, the
// certificate must read as one, and the seal must verify with its public key.
// A text that fails is never sent: the service would refuse it, or worse.
// `root` is the element of the tree `text` was written from; the text is not
// parsed again, the certificate read only when it changes.
std::string SealReadBackFault(const std::string& text, const XmlNodeRef& root, const SealStepsOptions& o,
                              const std::string& chain, const std::string& seal, const std::string& certificate) {
    if (!root)
        return "el XML no tiene el elemento " + o.rootPath.substr(1) + " donde va el sello; no se sell\xC3\xB3";
    if (seal.empty() || certificate.empty() || RootTagAttribute(text, o.sealAttribute) != seal ||
        RootTagAttribute(text, o.certificateAttribute) != certificate)
        return "el XML no lleva el sello y el certificado calculados";
    std::shared_ptr<const signing::Certificate> carried;
    try {
        carried = signing::CarriedCertificate(certificate);
    } catch (const std::exception&) {
        return "el certificado del XML sellado no se puede leer";
    }
    std::string version;
    for (const char* name : {"Version", "version"})
        if (const Variant v = root->getAttribute(name); v.IsString()) {
            version = v.AsString();
            break;
        }
    std::string signature;
    if (!signing::Base64Decode(seal, signature) || signature.empty() ||
        !carried->Verify(chain, signature, signing::SealDigestFor(root->baseName(), version)))
        return "el sello del XML no se verifica con su certificado sobre la cadena original";
    return {};
}

} // namespace

std::string ComponentFilePath(const std::string& fileName) {
    std::string folder = ComponentFolder();
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    return folder + fileName;
}

bool SealDocumentXml(SealStepsTarget t, const SealStepsOptions& options) {
    SealStepsOptions o = options;
    // Whether the activity log takes lines is read once for the whole seal
    // (each read is a host lookup). When it cannot be read, the lines are
    // attempted and the first one reports the failure where it always did.
    bool logLines = true;
    try {
        logLines = ActivityLogTakesLines();
    } catch (const std::exception&) {
    }
    auto log = [&](const std::string& text) {
        if (o.logCheckpoints && logLines) LogActivity(text);
    };
    if (t.notCheckedHere) t.notCheckedHere->clear();
    try {
        if (o.replaceBars && t.XML.find('|') != std::string::npos) t.XML = SealReplaceAll(t.XML, "|", "&amp;#124;");
        log("A");

        auto doc = KeptParse::TakeOrParse(t.kept, t.XML);
        if (!doc) {
            t.CFDStatusID = -1;
            t.RespuestaError = kParseError;
            log(" Estructura incorrecta: " + t.XML);
            return false;
        }
        log("1");
        log("2");
        if (o.afterParse) {
            // The document is sealed as parsed; a fix-up that rewrote the
            // text has it parsed again, so that what is sealed is what is kept.
            const std::string parsed = t.XML;
            o.afterParse();
            if (t.XML != parsed && !doc->loadXML(t.XML)) {
                t.CFDStatusID = -1;
                t.RespuestaError = kParseError;
                return false;
            }
        }
        log("5");
        if (o.chooseStylesheet) o.chooseStylesheet(o);

        const std::string stylesheet = ComponentFilePath(o.stylesheetFile);
        log("6");
        const bool stylesheetLoads = StylesheetLoads(stylesheet);
        log("7");
        if (!stylesheetLoads) {
            MsgBox(o.stylesheetMissingMessage, vbInformation, kTitle);
            if (o.stylesheetMissingFails) {
                t.CFDStatusID = -1;
                t.RespuestaError = o.stylesheetMissingMessage;
            }
            return false;
        }
        XmlNodeRef root = SelectRoot(*doc, o.rootPath);
        if (!root && o.rootRequired) {
            t.CFDStatusID = -1;
            t.RespuestaError = kSealError;
            return false;
        }

        const ThreadSettings& s = Settings();
        log("gFileKEY=" + s.gFileKEY);
        log("gFileCER=" + s.gFileCER);
        std::string chain, seal, certificate, error;
        if (!CalcularSello(*doc, stylesheet, s.gFileKEY, s.gFileCER, s.gCSDPassword, chain, seal, certificate, error,
                           o.documentType, o.version, logLines)) {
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
        if (root) {
            log("23");
            root->setAttribute(o.sealAttribute, Variant(seal));
            log("24");
            root->setAttribute(o.certificateAttribute, Variant(certificate));
        }
        log("25");
        // A CFDI the authority's schemas refuse is never handed out: the
        // service would refuse it after it left.
        // Only the local copy of the schemas is read; a complement it has no
        // schema of is the service's to judge, and said so.
        if (root) {
            std::string notChecked;
            const std::string refusal = AuthoritySchemaRefusal(*doc, &notChecked);
            if (t.notCheckedHere) *t.notCheckedHere = notChecked;
            if (!notChecked.empty() && logLines) LogActivity(notChecked);
            if (!refusal.empty()) {
                t.CFDStatusID = -1;
                t.RespuestaError = refusal;
                return false;
            }
        }
        std::string sealed = doc->xml();
        // Only a text whose seal was read back and verified leaves.
        if (const std::string fault = SealReadBackFault(sealed, root, o, chain, seal, certificate); !fault.empty()) {
            t.CFDStatusID = -1;
            t.RespuestaError = o.keepSealErrorText ? std::string(kSealError) + ": " + fault : std::string(kSealError);
            return false;
        }
        t.XML = std::move(sealed);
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
