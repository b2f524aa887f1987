/*
 * Turns the addresses and paths that libxml2 or the XML classes ask for into local files. Resolve
 * sorts its input into three cases: an address on the authority's host becomes a file below the
 * mirror folder and must exist there, a file address or plain path goes through ResolvePath, and
 * another scheme is refused with a reason. Loader applies the same rules to what libxml2 requests
 * while parsing, once Install has registered it. The mirror setting is shared by the whole process
 * and guarded by a mutex.
 */
#include "platform/xml/XmlResourceResolver.h"

#include "platform/runtime/Files.h"
#include "platform/xml/XmlDocState.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>

#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace fiscora {

namespace {
constexpr std::string_view kAuthorityHost = "www.sat.gob.mx";

// An empty mirror means no folder was set, and MirrorFolder then works out the default at each
// call.
struct ResolverConfig {
    std::mutex mutex;
    std::optional<fs::path> mirror;
};
ResolverConfig& Config() {
    static ResolverConfig* config = new ResolverConfig(); // lives for the process
    return *config;
}

// Beside the component: <component folder>/sat.
fs::path DefaultMirror() { return fs::path(NativePath(ComponentFolder())) / "sat"; }

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "scheme://" at the start (letters, digits, + - . after a letter).
bool HasScheme(std::string_view uri, std::string& scheme) {
    size_t pos = uri.find("://");
    if (pos == std::string_view::npos || pos == 0) return false;
    for (size_t i = 0; i < pos; ++i) {
        char c = uri[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    // The scheme is lowered for comparison but keeps its length, so callers can use its size to
    // skip past it in the original text.
    scheme = LowerAscii(uri.substr(0, pos));
    return true;
}

// The path below the authority's host, "" when the address is not one.
bool AuthorityPath(std::string_view uri, std::string& path) {
    std::string scheme;
    if (!HasScheme(uri, scheme) || (scheme != "http" && scheme != "https")) return false;
    // The 3 skips "://".
    std::string_view rest = uri.substr(scheme.size() + 3);
    size_t slash = rest.find('/');
    std::string host = LowerAscii(rest.substr(0, slash));
    if (host != kAuthorityHost) return false;
    path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash + 1));
    // A query or fragment is no part of a file name: "a/b.xsd?v=1" becomes "a/b.xsd".
    size_t cut = path.find_first_of("?#");
    if (cut != std::string::npos) path.erase(cut);
    return true;
}

// Accepts a relative path that names something below the mirror. A ".." part would climb out of
// it, a trailing slash yields an empty last part and names no file, and an absolute path would
// replace the mirror when the two are joined.
bool SafeRelative(const std::string& path) {
    if (path.empty()) return false;
    fs::path p(path);
    for (const auto& part : p)
        if (part == ".." || part == "." || part.string().empty()) return false;
    return !p.is_absolute();
}

// libxml2 learns of a failure only through the null result, so the reason is handed over
// separately with SetLoaderError.
xmlParserInputPtr Loader(const char* url, const char* /*id*/, xmlParserCtxtPtr ctxt) {
    if (!url) return nullptr;
    if (xmlimpl::ExternalLoadsDenied()) {
        std::string why = std::string("External resources are not read while parsing a document: ") + url;
        xmlimpl::SetLoaderError(why);
        return nullptr;
    }
    fs::path local;
    std::string error;
    if (!XmlResourceResolver::Resolve(url, local, error)) {
        xmlimpl::SetLoaderError(error);
        xmlimpl::AppendCaptured(error);
        return nullptr;
    }
    std::string file = local.string();
    return xmlNewInputFromFile(ctxt, file.c_str());
}
} // namespace

void XmlResourceResolver::SetMirrorFolder(const fs::path& folder) {
    std::lock_guard lock(Config().mutex);
    if (folder.empty()) Config().mirror.reset();
    else Config().mirror = folder;
}

// Returns a copy, so the path stays valid when another thread sets a new folder.
fs::path XmlResourceResolver::MirrorFolder() {
    {
        std::lock_guard lock(Config().mutex);
        if (Config().mirror) return *Config().mirror;
    }
    return DefaultMirror();
}

bool XmlResourceResolver::IsAuthorityAddress(std::string_view uri) {
    std::string path;
    return AuthorityPath(uri, path);
}

bool XmlResourceResolver::Resolve(std::string_view uri, fs::path& local, std::string& error) {
    std::string path;
    if (AuthorityPath(uri, path)) {
        if (!SafeRelative(path)) {
            error = "La direcci\xC3\xB3n '" + std::string(uri) + "' no nombra un archivo del SAT.";
            return false;
        }
        fs::path mirror = MirrorFolder();
        local = mirror / kAuthorityHost / fs::path(path);
        std::error_code ec;
        // Existence is checked only for mirror files; for local paths a missing file shows up when
        // the caller opens it.
        if (fs::is_regular_file(local, ec)) return true;
        error = "El archivo '" + std::string(uri) + "' no est\xC3\xA1 en la carpeta local de archivos del SAT (" +
                (mirror / kAuthorityHost).string() + "); no se trae nada de la red.";
        return false;
    }
    std::string scheme;
    if (HasScheme(uri, scheme)) {
        if (scheme == "file") {
            std::string_view rest = uri.substr(7);
            if (rest.rfind("localhost/", 0) == 0) rest.remove_prefix(9);
            local = fs::path(ResolvePath(rest));
            return true;
        }
        error = "No se permite el acceso a la red: '" + std::string(uri) +
                "' no es un archivo de la carpeta local del SAT.";
        return false;
    }
    // A path in the host's Windows form or a native one.
    local = fs::path(ResolvePath(uri));
    return true;
}

void XmlResourceResolver::Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The loader is a setting of the whole process in libxml2, so it is installed once,
        // whichever thread comes first.
        xmlSetExternalEntityLoader(Loader);
        // libxml2 reads only files: its own HTTP and FTP readers are taken
        // out, so no address reaches the network whatever road it comes by.
        xmlCleanupInputCallbacks();
        // Must follow the cleanup, which empties the whole table, the file reader included.
        xmlRegisterInputCallbacks(xmlFileMatch, xmlFileOpen, xmlFileRead, xmlFileClose);
    });
}

} // namespace fiscora
