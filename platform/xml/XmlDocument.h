#pragma once
// An XML document (the DOM's DOMDocument), over libxml2.
//
// Loading: loadXML takes a Unicode (UTF-8) text and ignores the encoding
// named in its declaration; load reads a file's bytes in the encoding the
// file declares. Both report success by their result and the parser's reason
// in parseError(). Whitespace-only text between elements is dropped unless
// preserveWhiteSpace is set before loading. Never touches the network and
// never reads external entities or DTDs.
//
// The XML declaration is the document's first child: a processing
// instruction named "xml" whose data is the declaration's text as written
// ("version=\"1.0\" encoding=\"UTF-8\""). A document loaded from a text with
// a declaration therefore has the root element at position 1 of childNodes.
//
// save writes the bytes of the encoding that the declaration names (UTF-8
// when it names none or there is no declaration). Paths of load and save may
// be native or in the host's Windows form (platform/runtime/Files.h).
#include "platform/xml/XmlNamedNodeMap.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"

#include <memory>
#include <string>
#include <string_view>

namespace fiscora {

struct XmlParseError {
    long errorCode = 0;     // 0 after a successful load
    std::string reason;     // the parser's message
    long line = 0;
    long linepos = 0;
    std::string url;        // the file of load()
};

class XmlDocument : public XmlNode {
public:
    // A new empty document.
    static std::shared_ptr<XmlDocument> Create();
    ~XmlDocument() override;
    std::string TypeName() const override { return "DOMDocument"; }

    bool loadXML(std::string_view text);
    bool load(const std::string& path);
    // Writes xml() to the file in the declared encoding; raises on failure.
    void save(const std::string& path) const;
    const XmlParseError& parseError() const;

    bool preserveWhiteSpace() const;
    void setPreserveWhiteSpace(bool value);
    // Removes the whitespace-only text a load without preserveWhiteSpace
    // leaves out (not under xml:space="preserve"), from a tree loaded with
    // its blanks. Handles to removed nodes stay valid, as after removeChild.
    void stripBlankText();

    // "SelectionNamespaces": "xmlns:a='uri' xmlns:b='uri2'" (blank separated,
    // either quote). "SelectionLanguage" is accepted ("XPath"/"XSLPattern")
    // and changes nothing: both follow the selection rule of XmlNode.h.
    // Other names raise kXmlDomError.
    void setProperty(std::string_view name, const Variant& value);
    Variant getProperty(std::string_view name) const;

    XmlNodeRef documentElement() const;
    // The root element is replaced (or added after the other top-level nodes).
    void setDocumentElement(const XmlNodeRef& element);

    // "p:name" gives a prefixed element; its namespace is the one the prefix
    // is bound to where the element is inserted.
    XmlNodeRef createElement(std::string_view name);
    // "xml" with "version='1.0' encoding='utf-8'" gives an XML declaration.
    XmlNodeRef createProcessingInstruction(std::string_view target, std::string_view data);
    XmlNodeRef createTextNode(std::string_view text);
    XmlNodeRef createComment(std::string_view text);
    XmlNodeRef createCDATASection(std::string_view text);
    XmlNodeRef createAttribute(std::string_view name);
    // Element (1), attribute (2), text (3), CDATA (4), processing
    // instruction (7) or comment (8); elements and attributes in the given
    // namespace ("" for none).
    XmlNodeRef createNode(XmlNodeType type, std::string_view name, std::string_view namespaceURI);

    // Opaque xmlDoc* of the current content (for the platform's own adapters:
    // schema validation, transforms).
    void* rawDoc() const;

private:
    friend class XmlNode;
    explicit XmlDocument(std::shared_ptr<xmlimpl::DocState> state);
};

} // namespace fiscora
