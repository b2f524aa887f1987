/*
 * Holds the libxml2 and libxslt groundwork under a document's tree: one-time library set-up,
 * capture of the libraries' messages, parsing of bytes into a tree and raw linking of nodes.
 * DocContent, ErrorCapture and ParseBytes call EnsureInit first, so that the handlers, the XSLT
 * restrictions and the resource resolver are in place before they use the libraries. State for the
 * libraries' callbacks travels in thread-local variables (capture buffer, first parse error,
 * refusal of external loads), which scoped objects or ParseBytes set and put back. A failed parse
 * comes back as an error in the outcome, without a tree.
 */
#include "platform/xml/XmlDocState.h"

#include "platform/runtime/ComError.h"
#include "platform/xml/XmlResourceResolver.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxslt/xsltutils.h>
#include <libxslt/security.h>
#include <libexslt/exslt.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace fiscora::xmlimpl {

// ---- Content lifetime --------------------------------------------------------

DocContent::DocContent() {
    EnsureInit();
    doc = xmlNewDoc(X("1.0"));
}

DocContent::~DocContent() {
    // Decide which detached subtrees are still out of every tree before
    // freeing any of them: a node re-linked into another detached subtree
    // goes with that subtree.
    std::sort(detached.begin(), detached.end());
    // If a node was recorded twice, freeing it once per entry would be a double free.
    detached.erase(std::unique(detached.begin(), detached.end()), detached.end());
    std::vector<xmlNodePtr> roots;
    for (xmlNodePtr n : detached) {
        if (n->parent == nullptr) roots.push_back(n);
    }
    for (xmlNodePtr n : roots) {
        if (n->type == XML_ATTRIBUTE_NODE) xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
        else xmlFreeNode(n);
    }
    // The detached nodes had to go first, because freeing a node looks up the document's string
    // dictionary through node->doc. The loose namespaces go last, when the nodes that may point at
    // them are gone.
    if (doc) xmlFreeDoc(doc);
    for (xmlNsPtr ns : looseNs) xmlFreeNs(ns);
}

// ---- Error capture -----------------------------------------------------------

namespace {
// The innermost ErrorCapture's buffer on this thread; while it is null, the handlers drop what
// they receive.
thread_local std::string* tCapture = nullptr;
thread_local bool tDeny = false;
thread_local std::string tLoaderError;

void GenericHandler(void*, const char* fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (tCapture && tCapture->size() < 64 * 1024) tCapture->append(buf);
}

void IgnoreHandler(void*, const char*, ...) {}

void StructuredHandler(void*, xmlErrorPtr err) {
    if (!err || !err->message) return;
    if (tCapture && tCapture->size() < 64 * 1024) tCapture->append(err->message);
}
} // namespace

// The closing line feed keeps this message apart from the next one when FirstError splits the
// buffer into lines.
void AppendCaptured(const std::string& message) {
    if (tCapture) {
        tCapture->append(message);
        if (message.empty() || message.back() != '\n') tCapture->push_back('\n');
    }
}

// Captures nest: the new one takes over this thread's messages and its destructor hands them back
// to the one before, so they must end in reverse order of creation.
ErrorCapture::ErrorCapture() : previous_(tCapture) {
    EnsureInit();
    tCapture = &buffer_;
}
ErrorCapture::~ErrorCapture() { tCapture = previous_; }

std::string ErrorCapture::Text() const {
    std::string s = buffer_;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string ErrorCapture::FirstError() const {
    // Messages arrive in pieces (a context line, then the message); they are
    // joined into one line, leaving out the note that the authority's
    // stylesheets say version 2.0.
    std::string out;
    size_t pos = 0;
    while (pos < buffer_.size()) {
        size_t end = buffer_.find('\n', pos);
        if (end == std::string::npos) end = buffer_.size();
        std::string line = buffer_.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (line.find("xsl:version") != std::string::npos) continue;
        if (line.find("Warning") == 0 || line.find("warning") == 0) continue;
        if (!out.empty()) out += ' ';
        out += line;
        // The test follows the append, so the text may pass 600 characters, but the last line is
        // kept whole.
        if (out.size() > 600) break;
    }
    return out;
}

DenyExternalLoads::DenyExternalLoads() : previous_(tDeny) { tDeny = true; }
DenyExternalLoads::~DenyExternalLoads() { tDeny = previous_; }
bool ExternalLoadsDenied() { return tDeny; }

void SetLoaderError(std::string reason) { tLoaderError = std::move(reason); }
std::string TakeLoaderError() {
    // Taking the reason also clears it, so it is reported once and does not stick to a later load.
    // A moved-from string is not guaranteed to be empty, hence the explicit clear.
    std::string r = std::move(tLoaderError);
    tLoaderError.clear();
    return r;
}

// ---- Initialisation ----------------------------------------------------------

void EnsureInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        exsltRegisterAll();
        // New threads start with the capturing handlers too.
        xmlThrDefSetGenericErrorFunc(nullptr, GenericHandler);
        xmlThrDefSetStructuredErrorFunc(nullptr, StructuredHandler);
        xsltSetGenericErrorFunc(nullptr, GenericHandler);
        xsltSetGenericDebugFunc(nullptr, IgnoreHandler);
        // Stylesheets may not write files or reach the network.
        xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
        xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
        xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
        xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
        xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
        xsltSetDefaultSecurityPrefs(prefs);
        XmlResourceResolver::Install();
    });
    // libxml2 keeps its error handlers per thread, and the defaults set above reach only threads
    // that start later, so each thread sets its own on its first call.
    thread_local bool threadReady = false;
    if (!threadReady) {
        threadReady = true;
        xmlSetGenericErrorFunc(nullptr, GenericHandler);
        xmlSetStructuredErrorFunc(nullptr, StructuredHandler);
    }
}

// ---- Parsing -----------------------------------------------------------------

bool ReadDeclaration(std::string_view bytes, std::string& data) {
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        bytes.remove_prefix(3);
    if (bytes.size() < 6 || bytes.substr(0, 5) != "<?xml") return false;
    char c = bytes[5];
    // White space must follow, or an xml-stylesheet instruction at the start would pass for a
    // declaration.
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    size_t end = bytes.find("?>");
    if (end == std::string_view::npos) return false;
    std::string_view inner = bytes.substr(5, end - 5);
    size_t b = inner.find_first_not_of(" \t\r\n");
    size_t e = inner.find_last_not_of(" \t\r\n");
    data = b == std::string_view::npos ? std::string() : std::string(inner.substr(b, e - b + 1));
    return true;
}

namespace {
bool IsBlank(const xmlChar* s) {
    if (!s) return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
    return true;
}

// The first error the parser reports while ParseBytes runs on this thread.
struct FirstParseError {
    bool set = false;
    int code = 0;
    int line = 0;
    int column = 0;
    std::string message;
};
thread_local FirstParseError* tFirstError = nullptr;

void ParserErrorHandler(void*, xmlErrorPtr err) {
    // Later errors are often consequences of the first, so only that one is kept; warnings do not
    // fail a parse.
    if (!tFirstError || tFirstError->set || !err || err->level == XML_ERR_WARNING) return;
    tFirstError->set = true;
    tFirstError->code = err->code;
    tFirstError->line = err->line;
    // libxml2 reports a parse error's column in int2.
    tFirstError->column = err->int2;
    tFirstError->message = err->message ? err->message : "";
}

// Entity declarations are refused: no CFDI carries one, and with the limits
// raised for large documents the library no longer bounds how far entities
// expand. The first declaration stops the parser.
constexpr int kEntityDeclarationRefused = 5001;
void RefuseEntityDeclaration(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (tFirstError && !tFirstError->set) {
        tFirstError->set = true;
        tFirstError->code = kEntityDeclarationRefused;
        tFirstError->line = ctxt && ctxt->input ? ctxt->input->line : 0;
        tFirstError->column = ctxt && ctxt->input ? ctxt->input->col : 0;
        tFirstError->message = "Entity declarations are not allowed ('" + Str(name) + "').";
    }
    // Clearing wellFormed makes the final check in ParseBytes reject the document, whatever was
    // built up to here.
    if (ctxt) {
        ctxt->wellFormed = 0;
        xmlStopParser(ctxt);
    }
}

std::string TrimMessage(const char* msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}
} // namespace

// Removes white-space-only text nodes below node, recursively, except inside a child element with
// xml:space="preserve", whose whole subtree is left alone. The attribute on node itself is not
// looked at; ParseBytes checks the root's before calling. With a detached list the nodes are
// handed over rather than freed, so pointers to them stay valid.
void StripBlankText(xmlNodePtr node, std::vector<xmlNodePtr>* detached) {
    for (xmlNodePtr c = node->children; c;) {
        xmlNodePtr next = c->next;
        if (c->type == XML_TEXT_NODE && IsBlank(c->content)) {
            xmlUnlinkNode(c);
            if (detached)
                detached->push_back(c);
            else
                xmlFreeNode(c);
        } else if (c->type == XML_ELEMENT_NODE) {
            xmlChar* space = xmlGetNsProp(c, X("space"), XML_XML_NAMESPACE);
            bool preserve = space && xmlStrEqual(space, X("preserve"));
            if (space) xmlFree(space);
            if (!preserve) StripBlankText(c, detached);
        }
        c = next;
    }
}

ParseOutcome ParseBytes(std::string_view bytes, bool forceUtf8, bool keepBlanks, const char* url) {
    EnsureInit();
    ParseOutcome out;
    if (bytes.size() > kMaxDocumentBytes) {
        out.error.errorCode = -1072896760L;
        out.error.reason = "El documento es demasiado grande (" + std::to_string(bytes.size()) + " bytes; at most " +
                           std::to_string(kMaxDocumentBytes) + ").";
        return out;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        out.error.errorCode = -1072896760L;
        out.error.reason = "Memoria insuficiente.";
        return out;
    }
    DenyExternalLoads deny;
    FirstParseError first;
    FirstParseError* previousFirst = tFirstError;
    // The SAX handlers write to first through this pointer. As first lives on this stack frame,
    // the old pointer is put back right after the parse.
    tFirstError = &first;
    ctxt->sax->serror = ParserErrorHandler;
    ctxt->sax->entityDecl = RefuseEntityDeclaration;
    // The library's own limits (10 MB for one text node or attribute) are
    // lifted; the document's size is bounded above instead.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;
    // For text already held as UTF-8: a declaration that names another encoding, such as
    // ISO-8859-1, would otherwise make the parser convert it from that encoding.
    if (forceUtf8) options |= XML_PARSE_IGNORE_ENC;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), url,
                                      forceUtf8 ? "UTF-8" : nullptr, options);
    tFirstError = previousFirst;
    // A namespace error, such as an undeclared prefix, can leave wellFormed set and still yield a
    // tree, so nsWellFormed is tested too and the rejected tree is freed below.
    bool ok = doc && ctxt->wellFormed && ctxt->nsWellFormed;
    if (!ok) {
        const xmlError* err = &ctxt->lastError;
        // The first recorded error wins over the context's lastError, which holds the latest one.
        // Code 76 gives -1072898048 - 76 = -1072898124; without a positive code 1 is subtracted,
        // so the number still differs from the base.
        int code = first.set ? first.code : err->code;
        // Error numbers follow the DOM's parse errors: a negative HRESULT-like
        // base plus the parser's own code.
        out.error.errorCode = -1072898048L - (code > 0 ? code : 1);
        out.error.reason = TrimMessage(first.set ? first.message.c_str() : err->message);
        if (out.error.reason.empty()) {
            out.error.reason = bytes.empty() ? "El documento est\xC3\xA1 vac\xC3\xADo." : "El documento no es un XML bien formado.";
        }
        out.error.line = first.set ? first.line : err->line;
        out.error.linepos = first.set ? first.column : err->int2;
        if (doc) xmlFreeDoc(doc);
        doc = nullptr;
    }
    TakeLoaderError(); // a refused external load does not fail a parse that did not need it
    xmlFreeParserCtxt(ctxt);
    if (!doc) return out;
    if (!keepBlanks) {
        for (xmlNodePtr c = doc->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) {
                xmlChar* space = xmlGetNsProp(c, X("space"), XML_XML_NAMESPACE);
                bool preserve = space && xmlStrEqual(space, X("preserve"));
                if (space) xmlFree(space);
                if (!preserve) StripBlankText(c);
            }
    }
    // The declaration becomes the document's first child, as written.
    std::string decl;
    // The parser keeps the declaration as fields of the document, not as a node. ReadDeclaration
    // matches single bytes and so cannot read UTF-16 text; a leading 0xFF or 0xFE marks that case,
    // and the text is rebuilt from the parsed version and encoding.
    if (ReadDeclaration(bytes, decl) || (!bytes.empty() && doc->version && doc->encoding &&
                                         (static_cast<unsigned char>(bytes[0]) == 0xFF ||
                                          static_cast<unsigned char>(bytes[0]) == 0xFE))) {
        if (decl.empty()) {
            decl = "version=\"" + Str(doc->version) + "\" encoding=\"" + Str(doc->encoding) + "\"";
        }
        xmlNodePtr pi = xmlNewDocPI(doc, X("xml"), X(decl.c_str()));
        LinkBefore(reinterpret_cast<xmlNodePtr>(doc), pi, doc->children);
    }
    out.doc = doc;
    return out;
}

// ---- Tree helpers ------------------------------------------------------------

namespace {
// The prefix a node's qualified name is written with, or null.
const char* WrittenPrefix(const xmlNode* node) {
    // The type is tested before ns is read, because other libxml2 structures, such as a document,
    // have different fields at that place.
    return (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns && node->ns->prefix
               ? reinterpret_cast<const char*>(node->ns->prefix)
               : nullptr;
}
} // namespace

std::string QName(const xmlNode* node) {
    std::string name;
    AppendQName(name, node);
    return name;
}

void AppendQName(std::string& out, const xmlNode* node) {
    if (!node) return;
    if (const char* prefix = WrittenPrefix(node)) {
        out += prefix;
        out += ':';
    }
    if (node->name) out += reinterpret_cast<const char*>(node->name);
}

// Compares without building the qualified name. For a node with prefix cfdi, "cfdi:Emisor" matches
// in its first 4 characters and the colon at index 4, then Emisor is compared; the length test
// keeps that index in range. A plain "Emisor" does not match such a node, and a null node matches
// only an empty name.
bool HasQName(const xmlNode* node, std::string_view name) {
    if (!node) return name.empty();
    if (const char* p = WrittenPrefix(node)) {
        const std::string_view prefix(p);
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix || name[prefix.size()] != ':')
            return false;
        name.remove_prefix(prefix.size() + 1);
    }
    return name == (node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view());
}

// Sets the links by hand, without the merging of adjacent text that libxml2's own add functions
// do. The node must already be out of its old place, and ref, when given, must be a child of
// parent; a null ref appends at the end.
void LinkBefore(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr ref) {
    node->parent = parent;
    if (!ref) {
        node->next = nullptr;
        node->prev = parent->last;
        if (parent->last) parent->last->next = node;
        else parent->children = node;
        parent->last = node;
    } else {
        node->next = ref;
        node->prev = ref->prev;
        if (ref->prev) ref->prev->next = node;
        else parent->children = node;
        ref->prev = node;
    }
}

void DomError(const std::string& description) { RaiseError(kXmlDomError, description, "XmlDocument"); }

namespace {
// A count rather than a flag, so an inner SlotMarking that ends leaves the outer one in force on
// this thread.
thread_local int slotMarkings = 0;
} // namespace

SlotMarking::SlotMarking() { ++slotMarkings; }
SlotMarking::~SlotMarking() { --slotMarkings; }
bool SlotMarking::On() { return slotMarkings > 0; }

} // namespace fiscora::xmlimpl
