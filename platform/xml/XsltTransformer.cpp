#include "platform/xml/XsltTransformer.h"

#include "platform/runtime/ComError.h"
#include "platform/xml/XmlDocState.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlResourceResolver.h"

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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

void FreeStylesheet(xsltStylesheetPtr style) {
    std::lock_guard lock(CompileMutex());
    xsltFreeStylesheet(style);
}

// Compiled stylesheets, kept for the whole process and lent to one transform
// at a time: a transform writes into its stylesheet (the compiled XPath
// expressions keep their last results), so two threads never share one at
// once. A thread asking for a stylesheet takes a free copy; when every copy
// is lent out it compiles another, unless one is being compiled already:
// then it waits until a copy comes back or that compile ends. A compile takes
// some fifty transforms' time, so a few copies serve all the threads of a
// batch (and of the service, in the same process), and a new thread finds
// them compiled.
class StylesheetPool {
    struct Entry;

public:
    // Never destroyed: a thread still transforming while the process exits
    // finds it whole.
    static StylesheetPool& Instance() {
        static auto* pool = new StylesheetPool;
        return *pool;
    }

    // A copy lent out: given back with Give, to the entry it came from.
    struct Loan {
        xsltStylesheetPtr style = nullptr;
        Entry* entry = nullptr;
        uint64_t generation = 0;  // the cache's when the copy was taken or compiled
    };

    // A copy of the stylesheet at path (style null on failure, with error).
    Loan Take(const std::string& path, std::string& error) {
        std::unique_lock lock(mutex_);
        Entry& entry = entries_[path];
        for (;;) {
            if (!entry.free.empty()) {
                Loan loan{entry.free.back(), &entry, generation_};
                entry.free.pop_back();
                ++entry.lent;
                return loan;
            }
            if (!entry.compiling) break;
            // Bounded: the compile under way ends, and this thread compiles
            // next, or a copy comes back first.
            returned_.wait(lock);
        }
        entry.compiling = true;
        Loan loan{nullptr, &entry, generation_};
        lock.unlock();
        try {
            loan.style = Compile(path, error);
        } catch (...) {
            lock.lock();
            entry.compiling = false;
            returned_.notify_all();
            throw;
        }
        lock.lock();
        entry.compiling = false;
        returned_.notify_all();
        // A copy compiled from before a clear is used for this transform and
        // then freed (Give).
        if (loan.style && loan.generation == generation_) ++entry.lent;
        return loan;
    }

    void Give(const Loan& loan) {
        xsltStylesheetPtr drop = loan.style;
        {
            std::lock_guard lock(mutex_);
            if (loan.generation == generation_) {
                --loan.entry->lent;
                loan.entry->free.push_back(loan.style);
                drop = nullptr;
            }
            returned_.notify_all();
        }
        if (drop) FreeStylesheet(drop);
    }

    // Frees the copies not lent out; those lent out are freed as they come
    // back. The next transform compiles its stylesheet from the file again.
    void Clear() {
        std::vector<xsltStylesheetPtr> dropped;
        {
            std::lock_guard lock(mutex_);
            ++generation_;
            for (auto& [path, entry] : entries_) {
                dropped.insert(dropped.end(), entry.free.begin(), entry.free.end());
                entry.free.clear();
                entry.lent = 0;
            }
        }
        for (xsltStylesheetPtr style : dropped) FreeStylesheet(style);
    }

    // Copies kept for later transforms (lent out or free).
    size_t Count() {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& [path, entry] : entries_) n += entry.free.size() + entry.lent;
        return n;
    }

private:
    struct Entry {
        std::vector<xsltStylesheetPtr> free;
        size_t lent = 0;  // copies of this generation now lent out
        bool compiling = false;
    };

    static xsltStylesheetPtr Compile(const std::string& path, std::string& error) {
        std::filesystem::path local;
        if (!XmlResourceResolver::Resolve(path, local, error)) return nullptr;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(local, ec)) {
            error = "No existe la hoja de estilo '" + path + "'.";
            return nullptr;
        }
        ErrorCapture capture;
        std::lock_guard lock(CompileMutex());
        xsltStylesheetPtr style = xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>(local.string().c_str()));
        if (!style || style->errors > 0) {
            std::string loader = TakeLoaderError();
            std::string first = capture.FirstError();
            error = "No se puede compilar la hoja de estilo '" + path + "': " +
                    (!loader.empty() ? loader : !first.empty() ? first : std::string("unknown error"));
            if (style) xsltFreeStylesheet(style);
            return nullptr;
        }
        return style;
    }

    std::mutex mutex_;
    std::condition_variable returned_;
    // Entries are never erased: a loan points at its own.
    std::map<std::string, Entry, std::less<>> entries_;
    uint64_t generation_ = 0;
};

// A stylesheet lent from the pool for one transform.
class LentStylesheet {
public:
    LentStylesheet(const std::string& path, std::string& error) {
        EnsureInit();
        loan_ = StylesheetPool::Instance().Take(path, error);
    }
    ~LentStylesheet() {
        if (loan_.style) StylesheetPool::Instance().Give(loan_);
    }
    LentStylesheet(const LentStylesheet&) = delete;
    LentStylesheet& operator=(const LentStylesheet&) = delete;
    xsltStylesheetPtr get() const { return loan_.style; }

private:
    StylesheetPool::Loan loan_;
};

bool Apply(const std::string& path, xmlDocPtr doc, std::string& result, std::string& error) {
    LentStylesheet lent(path, error);
    xsltStylesheetPtr style = lent.get();
    if (!style) return false;
    ErrorCapture capture;
    xsltTransformContextPtr tctxt = xsltNewTransformContext(style, doc);
    if (!tctxt) {
        error = "Memoria insuficiente.";
        return false;
    }
    xmlDocPtr out = xsltApplyStylesheetUser(style, doc, nullptr, nullptr, nullptr, tctxt);
    bool failed = !out || tctxt->state == XSLT_STATE_ERROR || tctxt->state == XSLT_STATE_STOPPED;
    xsltFreeTransformContext(tctxt);
    if (failed) {
        if (out) xmlFreeDoc(out);
        std::string first = capture.FirstError();
        error = "Fall\xC3\xB3 la transformaci\xC3\xB3n con '" + path + "'" + (first.empty() ? std::string(".") : ": " + first);
        return false;
    }
    xmlChar* bytes = nullptr;
    int len = 0;
    int rc = xsltSaveResultToString(&bytes, &len, out, style);
    xmlFreeDoc(out);
    if (rc != 0) {
        if (bytes) xmlFree(bytes);
        error = "No se puede escribir el resultado de la transformaci\xC3\xB3n con '" + path + "'.";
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

void XsltTransformer::ClearCache() { StylesheetPool::Instance().Clear(); }

size_t XsltTransformer::CachedCount() { return StylesheetPool::Instance().Count(); }

} // namespace fiscora
