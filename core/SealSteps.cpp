/*
 * Seals a document's XML: the text is parsed, adjusted by the caller's hooks, sealed through a
 * stylesheet with the thread's key and certificate files, and written back with seal and
 * certificate as root attributes. Results and error texts go into the target's fields, and the
 * returned bool tells success from failure. The order matters: the hooks run before the seal is
 * computed, and the text is taken from the document once its attributes are set. A per-thread
 * record of file stamps spares loading an unchanged stylesheet for each document.
 */
#include "core/SealSteps.h"

#include "core/SealCall.h"
#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"

#include <cstdint>
#include <filesystem>
#include <map>

namespace fiscora {

namespace {

constexpr const char* kTitle = "Error al generar Anexo20";
constexpr const char* kParseError = "Error al momento de cargar el XML: La estructura del XML es incorrecta.";
constexpr const char* kSealError = "Error al sellar XML";

// The stylesheets this thread has seen load, with the size and time of their
// file then: a stylesheet is loaded again only when its file changed.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    bool operator==(const FileStamp&) const = default;
};

// The error_code overloads turn a file that vanishes or cannot be read between two queries into
// false instead of an exception. `stamp` may be half filled then, so it counts only on true.
bool StampOf(const std::string& path, FileStamp& stamp) {
    std::error_code ec;
    const std::filesystem::path file(ResolvePath(path));
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    stamp.size = std::filesystem::file_size(file, ec);
    if (ec) return false;
    stamp.written = std::filesystem::last_write_time(file, ec);
    return !ec;
}

// Thread-local, so it needs no lock; the price is that each thread loads a stylesheet once for
// itself. The keys are the paths as passed in, before ResolvePath.
std::map<std::string, FileStamp>& LoadedStylesheets() {
    thread_local std::map<std::string, FileStamp> loaded;
    return loaded;
}

// True when the stylesheet's file is there and loads as XML.
bool StylesheetLoads(const std::string& path) {
    FileStamp stamp;
    // The stamp is taken before the load: if the file is replaced in between, the older stamp is
    // remembered, the next call finds it different and loads again.
    if (!StampOf(path, stamp)) {
        LoadedStylesheets().erase(path);
        return false;
    }
    auto& loaded = LoadedStylesheets();
    if (auto it = loaded.find(path); it != loaded.end() && it->second == stamp) return true;
    auto xsl = XmlDocument::Create();
    if (!xsl->load(ResolvePath(path))) {
        loaded.erase(path);
        return false;
    }
    loaded[path] = stamp;
    return true;
}

// Copies the stretches between hits, and never searches the inserted text again, so `with` may
// contain `what`. `what` must not be empty: it would match at the same position without end.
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
        // Parsing turns "&amp;#124;" into the literal characters "&#124;", so "a|b" is sealed as
        // "a&#124;b" and a bar in the data cannot pass for the bar that separates fields in the
        // original string.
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
        // Runs before the path is built, so a stylesheetFile it sets in `o`, this call's own copy
        // of the options, takes effect without touching the caller's.
        if (o.chooseStylesheet) o.chooseStylesheet(o);

        const std::string stylesheet = ComponentFilePath(o.stylesheetFile);
        log("6");
        const bool stylesheetLoads = StylesheetLoads(stylesheet);
        log("7");
        // Unlike the other failures, this one is told by message box alone: CFDStatusID and
        // RespuestaError keep what they held.
        if (!stylesheetLoads) {
            MsgBox(o.stylesheetMissingMessage, vbInformation, kTitle);
            return false;
        }

        const ThreadSettings& s = Settings();
        log("gFileKEY=" + s.gFileKEY);
        log("gFileCER=" + s.gFileCER);
        std::string chain, seal, certificate, error;
        // The four outputs are locals, so a failed seal leaves the target's chain, seal and
        // certificate fields as they were.
        if (!CalcularSello(*doc, stylesheet, s.gFileKEY, s.gFileCER, s.gCSDPassword, chain, seal, certificate, error,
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
        // The exception's own text is not kept in the target, whatever keepSealErrorText says; it
        // is seen only in the message box above.
        t.CFDStatusID = -1;
        t.RespuestaError = kSealError;
        return false;
    }
}

} // namespace fiscora
