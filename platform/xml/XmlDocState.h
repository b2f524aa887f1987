#pragma once
// Internal to the XML platform: the shared state behind documents and nodes,
// and the libxml2 helpers the DOM classes share. Not for use outside
// platform/xml.
#include "platform/xml/XmlDocument.h"

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fiscora::xmlimpl {

// One parsed (or created) tree. Nodes are never freed while the content is
// alive: removed nodes wait in `detached`, removed namespace declarations in
// `looseNs`; everything is freed when the last document or node handle that
// refers to the content goes away.
struct DocContent {
    xmlDocPtr doc = nullptr;
    std::vector<xmlNodePtr> detached;
    std::vector<xmlNsPtr> looseNs;

    DocContent();
    explicit DocContent(xmlDocPtr d) : doc(d) {}
    ~DocContent();
    DocContent(const DocContent&) = delete;
    DocContent& operator=(const DocContent&) = delete;
};

// What belongs to the document object rather than to one tree: the current
// content (replaced by each load), properties and the last parse error.
struct DocState {
    std::shared_ptr<DocContent> content;
    std::vector<std::pair<std::string, std::string>> selectionNs; // prefix, uri
    std::string selectionNsText;
    std::string selectionLanguage = "XPath";
    XmlParseError parseError;
    bool preserveWhiteSpace = false;
};

// libxml2 initialised, the resource loader installed, this thread's error
// handlers routed to the capture below.
void EnsureInit();

// Collects libxml2/libxslt messages of the calling thread while alive.
class ErrorCapture {
public:
    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;
    // Messages so far, one per line, without the trailing line break.
    std::string Text() const;
    // The first message that is not a warning about the stylesheet version.
    std::string FirstError() const;
private:
    std::string* previous_;
    std::string buffer_;
};
void AppendCaptured(const std::string& message);

// While alive, the resource loader refuses every external load on this
// thread (documents are parsed without reading DTDs or entities).
class DenyExternalLoads {
public:
    DenyExternalLoads();
    ~DenyExternalLoads();
private:
    bool previous_;
};
bool ExternalLoadsDenied();

// The reason the resource loader gave for the last refused load on this
// thread (cleared by TakeLoaderError).
void SetLoaderError(std::string reason);
std::string TakeLoaderError();

// The largest document the parser takes: it covers the largest document a
// host can send (a CFDI carrying an addenda file of some 190 MB as Base64).
// Within it a text node or attribute may be as long as the document.
inline constexpr std::size_t kMaxDocumentBytes = 256u * 1024u * 1024u;

// Parses bytes into a new tree. `forceUtf8` ignores the declared encoding
// (texts handed over as Unicode). Returns null with `error` filled.
struct ParseOutcome {
    xmlDocPtr doc = nullptr;
    XmlParseError error;
};
ParseOutcome ParseBytes(std::string_view bytes, bool forceUtf8, bool keepBlanks, const char* url);

// The XML declaration's text as written at the start of `bytes` (after a
// byte-order mark), without "<?xml" and "?>"; false when there is none.
bool ReadDeclaration(std::string_view bytes, std::string& data);

// Removes whitespace-only text nodes below `node` (not under xml:space="preserve").
// The removed nodes are freed, or kept in `detached` when given (handles may
// still refer to them).
void StripBlankText(xmlNodePtr node, std::vector<xmlNodePtr>* detached = nullptr);

// Qualified name as written of an element or attribute.
std::string QName(const xmlNode* node);
// The same name appended to `out`.
void AppendQName(std::string& out, const xmlNode* node);
// Whether the qualified name as written is `name` (compared in place).
bool HasQName(const xmlNode* node, std::string_view name);
inline std::string Str(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }
inline const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Links `node` (unlinked) into `parent` before `ref` (null: last), without
// merging adjacent text nodes.
void LinkBefore(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr ref);

// [[noreturn]] DOM error.
[[noreturn]] void DomError(const std::string& description);

// While one is alive on a thread, element texts take the control characters
// the text templates mark their slots with (XmlTextTemplate); otherwise a
// text or attribute with a character XML cannot carry is refused.
class SlotMarking {
public:
    SlotMarking();
    ~SlotMarking();
    SlotMarking(const SlotMarking&) = delete;
    SlotMarking& operator=(const SlotMarking&) = delete;
    static bool On();
};

} // namespace fiscora::xmlimpl
