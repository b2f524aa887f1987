#include "platform/xml/XsltTransformer.h"

#include "platform/runtime/ComError.h"
#include "platform/xml/XmlDocState.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlResourceResolver.h"

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace fiscora {

using namespace xmlimpl;

namespace {
// Stylesheets are compiled and freed one at a time in the process. libxml2
// counts the references to a dictionary under one process-wide lock, and a
// chain stylesheet takes and drops thousands of them: eight threads compiling
// theirs together spent most of the time waiting on that lock (eight compiles
// of the 4.0 chain stylesheet took 240 ms side by side, 68 ms one after the
// other).
std::mutex& CompileMutex() {
    static std::mutex mutex;
    return mutex;
}

struct Stylesheet {
    xsltStylesheetPtr style = nullptr;
    ~Stylesheet() {
        if (!style) return;
        std::lock_guard lock(CompileMutex());
        xsltFreeStylesheet(style);
    }
};

// Compiled stylesheets of this thread, by path.
std::map<std::string, std::unique_ptr<Stylesheet>>& ThreadCache() {
    thread_local std::map<std::string, std::unique_ptr<Stylesheet>> cache;
    return cache;
}

xsltStylesheetPtr GetStylesheet(const std::string& path, std::string& error) {
    EnsureInit();
    auto& cache = ThreadCache();
    auto it = cache.find(path);
    if (it != cache.end()) return it->second->style;
    std::filesystem::path local;
    if (!XmlResourceResolver::Resolve(path, local, error)) return nullptr;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(local, ec)) {
        error = "The stylesheet '" + path + "' does not exist.";
        return nullptr;
    }
    xsltStylesheetPtr style = nullptr;
    {
        ErrorCapture capture;
        std::lock_guard lock(CompileMutex());
        style = xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>(local.string().c_str()));
        if (!style || style->errors > 0) {
            std::string loader = TakeLoaderError();
            std::string first = capture.FirstError();
            error = "The stylesheet '" + path + "' cannot be compiled: " +
                    (!loader.empty() ? loader : !first.empty() ? first : std::string("unknown error"));
            if (style) xsltFreeStylesheet(style);
            return nullptr;
        }
    }
    auto entry = std::make_unique<Stylesheet>();
    entry->style = style;
    cache.emplace(path, std::move(entry));
    return style;
}

bool Apply(const std::string& path, xmlDocPtr doc, std::string& result, std::string& error) {
    xsltStylesheetPtr style = GetStylesheet(path, error);
    if (!style) return false;
    ErrorCapture capture;
    xsltTransformContextPtr tctxt = xsltNewTransformContext(style, doc);
    if (!tctxt) {
        error = "Out of memory.";
        return false;
    }
    xmlDocPtr out = xsltApplyStylesheetUser(style, doc, nullptr, nullptr, nullptr, tctxt);
    bool failed = !out || tctxt->state == XSLT_STATE_ERROR || tctxt->state == XSLT_STATE_STOPPED;
    xsltFreeTransformContext(tctxt);
    if (failed) {
        if (out) xmlFreeDoc(out);
        std::string first = capture.FirstError();
        error = "The transform with '" + path + "' failed" + (first.empty() ? std::string(".") : ": " + first);
        return false;
    }
    xmlChar* bytes = nullptr;
    int len = 0;
    int rc = xsltSaveResultToString(&bytes, &len, out, style);
    xmlFreeDoc(out);
    if (rc != 0) {
        if (bytes) xmlFree(bytes);
        error = "The result of the transform with '" + path + "' cannot be written.";
        return false;
    }
    result.assign(bytes ? reinterpret_cast<const char*>(bytes) : "", static_cast<size_t>(len));
    if (bytes) xmlFree(bytes);
    return true;
}
} // namespace

bool XsltTransformer::TryTransform(const std::string& stylesheetPath, std::string_view xmlText, std::string& result,
                                   std::string& error) {
    ParseOutcome parsed = ParseBytes(xmlText, true, true, nullptr);
    if (!parsed.doc) {
        error = parsed.error.reason;
        return false;
    }
    bool ok = Apply(stylesheetPath, parsed.doc, result, error);
    xmlFreeDoc(parsed.doc);
    return ok;
}

std::string XsltTransformer::Transform(const std::string& stylesheetPath, std::string_view xmlText) {
    std::string result, error;
    if (!TryTransform(stylesheetPath, xmlText, result, error)) RaiseError(kXmlDomError, error, "XsltTransformer");
    return result;
}

std::string XsltTransformer::Transform(const std::string& stylesheetPath, const XmlDocument& doc) {
    std::string result, error;
    if (!Apply(stylesheetPath, static_cast<xmlDocPtr>(doc.rawDoc()), result, error))
        RaiseError(kXmlDomError, error, "XsltTransformer");
    return result;
}

void XsltTransformer::ClearCache() { ThreadCache().clear(); }

size_t XsltTransformer::CachedCount() { return ThreadCache().size(); }

} // namespace fiscora
