#pragma once
// A node of an XML document, with the members the component's logic uses in
// the DOM's own names (nodeName, baseName, text, xml, selectSingleNode, ...).
//
// A node is a handle: it keeps its document's tree alive for as long as it is
// referenced, so a node stays usable after it is removed from its parent or
// after the document object itself is dropped. Nodes are never freed while a
// handle or the document may still reach them.
//
// Selection (selectSingleNode / selectNodes) takes XPath 1.0 with this rule
// for names:
//   - a prefix declared through the document's "SelectionNamespaces" property
//     stands for that namespace (standard XPath);
//   - a prefix not declared there matches the prefix as it is written in the
//     document ("//cfdi:Comprobante" finds the element written cfdi:Comprobante
//     whatever namespace cfdi is bound to);
//   - a name without prefix matches an element written without prefix,
//     whatever its namespace, so "/StampDocumentResponse/StatusId" finds
//     elements under a default namespace.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora {

class XmlDocument;
class XmlNode;
class XmlNodeList;
class XmlNamedNodeMap;

namespace xmlimpl {
struct DocState;
struct DocContent;
}

// The DOM node types, numbered as the DOM numbers them.
enum class XmlNodeType : int {
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    EntityReference = 5,
    Entity = 6,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
    DocumentFragment = 11,
    Notation = 12,
};

// Error number of the DOM's own failures (E_FAIL), as a COM error number.
constexpr long kXmlDomError = -2147467259L;

using XmlNodeRef = std::shared_ptr<XmlNode>;

class XmlNode : public Object, public std::enable_shared_from_this<XmlNode> {
public:
    ~XmlNode() override;
    // "IXMLDOMElement", "IXMLDOMAttribute", "IXMLDOMText", "DOMDocument", ...
    std::string TypeName() const override;

    XmlNodeType nodeType() const;
    // Qualified name as written ("cfdi:Comprobante"); "#text", "#comment",
    // "#cdata-section", "#document" for the nameless kinds; the target of a
    // processing instruction ("xml" for the XML declaration).
    std::string nodeName() const;
    // Local part of the name ("Comprobante"); "" for text, comments, the document.
    std::string baseName() const;
    // Prefix as written ("cfdi"), "" when none.
    std::string prefix() const;
    std::string namespaceURI() const;

    // Text content: the concatenated text of all descendants for an element
    // or the document; the value for an attribute, text, comment or
    // processing instruction.
    std::string text() const;
    // Replaces the content by one text node (element), or sets the value.
    void setText(std::string_view value);
    // Value of attributes, texts, comments and processing instructions;
    // Null for elements and documents.
    Variant nodeValue() const;
    void setNodeValue(std::string_view value);

    // Serialised text (UTF-8). Empty elements are written "<a/>"; attributes
    // keep their order; namespace declarations the node needs and does not
    // carry itself are added; for the document every top-level node is
    // followed by "\r\n".
    std::string xml() const;

    // ---- Tree ---------------------------------------------------------------
    std::shared_ptr<XmlDocument> ownerDocument() const;
    XmlNodeRef parentNode() const;
    XmlNodeRef firstChild() const;
    XmlNodeRef lastChild() const;
    XmlNodeRef previousSibling() const;
    XmlNodeRef nextSibling() const;
    bool hasChildNodes() const;
    // Live list of the child nodes.
    std::shared_ptr<XmlNodeList> childNodes() const;

    // appendChild/insertBefore move a node that is already in a tree. A node
    // of another document is copied into this one and removed from its own;
    // the handle passed in then refers to the inserted copy. Returns the
    // inserted node. refChild may be null (append).
    XmlNodeRef appendChild(const XmlNodeRef& newChild);
    XmlNodeRef insertBefore(const XmlNodeRef& newChild, const XmlNodeRef& refChild);
    XmlNodeRef removeChild(const XmlNodeRef& child);
    XmlNodeRef replaceChild(const XmlNodeRef& newChild, const XmlNodeRef& oldChild);
    // A copy that belongs to the same document and has no parent. Shallow:
    // an element with its attributes, without children.
    XmlNodeRef cloneNode(bool deep) const;
    bool isSameNode(const XmlNodeRef& other) const;

    // ---- Attributes (elements) ---------------------------------------------
    // Live map of the attributes, namespace declarations included; null for
    // nodes other than elements.
    std::shared_ptr<XmlNamedNodeMap> attributes() const;
    // The value, or Null when the element has no such attribute. Names are
    // qualified as written ("xsi:schemaLocation", "xmlns:cfdi").
    Variant getAttribute(std::string_view name) const;
    // Sets by qualified name; an existing attribute keeps its place, a new
    // one goes last. Numbers are written as CStr writes them.
    void setAttribute(std::string_view name, const Variant& value);
    void removeAttribute(std::string_view name);
    XmlNodeRef getAttributeNode(std::string_view name) const;

    // ---- Selection ----------------------------------------------------------
    // The first node the expression selects, or null. A malformed expression
    // raises kXmlDomError.
    XmlNodeRef selectSingleNode(std::string_view xpath) const;
    std::shared_ptr<XmlNodeList> selectNodes(std::string_view xpath) const;

    // ---- Typed values ("bin.base64") ----------------------------------------
    // "" when the element carries no data type.
    std::string dataType() const;
    void setDataType(std::string_view type);
    // The bytes of a "bin.base64" element (its text decoded; white space is
    // ignored). Raises 13 for another data type, kXmlDomError for a text
    // that is not Base64.
    std::vector<uint8_t> nodeTypedBytes() const;
    // Writes the bytes as Base64 text (one line, no breaks).
    void setNodeTypedBytes(std::span<const uint8_t> bytes);

    // ---- Implementation ------------------------------------------------------
    // Opaque pointer of the underlying node (for the platform's own adapters).
    void* rawNode() const { return node_; }

protected:
    friend struct xmlimpl::DocState;
    friend class XmlDocument;
    friend class XmlNodeList;
    friend class XmlNamedNodeMap;
    XmlNode(std::shared_ptr<xmlimpl::DocState> state, std::shared_ptr<xmlimpl::DocContent> content,
            void* node, void* nsDecl = nullptr);

    // The document's current content for the document node itself.
    void* nodePtr() const;
    const std::shared_ptr<xmlimpl::DocContent>& content() const;

    std::shared_ptr<xmlimpl::DocState> state_;
    mutable std::shared_ptr<xmlimpl::DocContent> content_;
    void* node_ = nullptr;    // xmlNode / xmlAttr; null for the document node
    void* nsDecl_ = nullptr;  // xmlNs for a namespace-declaration attribute
    void* nsOwner_ = nullptr; // the element that declares nsDecl_

public:
    // Wraps a libxml2 node of the given content (internal use).
    static XmlNodeRef Wrap(const std::shared_ptr<xmlimpl::DocState>& state,
                           const std::shared_ptr<xmlimpl::DocContent>& content, void* node);
};

} // namespace fiscora
