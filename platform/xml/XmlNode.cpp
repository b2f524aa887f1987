/*
 * Gives DOM-style handles over a libxml2 tree. A handle stands for a tree node, for a namespace
 * declaration shown as an attribute, or for the document itself, and the methods sort out which
 * before touching the tree. Handles share the document state and the content that holds the tree.
 * Nodes and declarations taken out are not freed but parked in lists of that content, because
 * other handles or nodes may still point at them. Selections first try a direct walk down the
 * children and turn to libxml2's XPath engine for the rest.
 */
#include "platform/xml/XmlNode.h"

#include "platform/xml/XmlCharacters.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/ComError.h"
#include "platform/xml/XPathNameRewriter.h"
#include "platform/xml/XmlDocState.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNamedNodeMap.h"
#include "platform/xml/XmlNodeList.h"
#include "platform/xml/XmlSerializer.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fiscora {

using namespace xmlimpl;

namespace {
// libxml2 keeps declarations apart from the attributes and gives them no namespace of their own;
// namespaceURI reports this one for them.
constexpr const char* kXmlnsUri = "http://www.w3.org/2000/xmlns/";
// The typed-value methods find the dt attribute by this URI, whatever prefix the document binds to
// it.
constexpr const char* kDataTypesUri = "urn:schemas-microsoft-com:datatypes";

xmlNodePtr AsNode(void* p) { return static_cast<xmlNodePtr>(p); }

// xmlNodeGetContent returns an allocated string that the caller owns, so it is copied before being
// freed.
std::string Content(const xmlNode* n) {
    xmlChar* c = xmlNodeGetContent(n);
    std::string s = Str(c);
    if (c) xmlFree(c);
    return s;
}

// Name split at the first colon: {"", name} when there is none.
std::pair<std::string, std::string> SplitName(std::string_view name) {
    size_t colon = name.find(':');
    // Later colons stay in the second part: "p:a:b" splits into "p" and "a:b".
    if (colon == std::string_view::npos) return {std::string(), std::string(name)};
    return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

bool IsDocNode(const xmlNode* n) {
    return n && (n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE);
}

// Children of a node that leaves the tree (text replaced) wait in the
// content's detached list: handles may still refer to them.
void DetachChildren(xmlNodePtr parent, DocContent& content) {
    for (xmlNodePtr c = parent->children; c;) {
        // Read before the links are cleared two lines down, or the loop would stop after the first
        // child.
        xmlNodePtr next = c->next;
        c->parent = nullptr;
        c->prev = c->next = nullptr;
        content.detached.push_back(c);
        c = next;
    }
    // The parent must not reach nodes that now belong to the detached list.
    parent->children = parent->last = nullptr;
}

// Namespace declarations that a copy had to add on its root (for prefixes
// declared outside the copied node) become loose: the serializer writes a
// declaration wherever one is still needed, and the root's attribute list
// stays as the original's.
void LoosenAddedNs(xmlNodePtr original, xmlNodePtr copy, DocContent& content) {
    if (!copy || copy->type != XML_ELEMENT_NODE) return;
    int keep = 0;
    for (xmlNsPtr ns = original->type == XML_ELEMENT_NODE ? original->nsDef : nullptr; ns; ns = ns->next) ++keep;
    // Points at the pointer to cut rather than at a declaration, so the cut also works when
    // nothing is kept and the list head itself must become null. libxml2 appends what it adds:
    // with two declarations on the original and three on the copy, the third is cut off.
    xmlNsPtr* link = &copy->nsDef;
    for (int i = 0; i < keep && *link; ++i) link = &(*link)->next;
    xmlNsPtr extra = *link;
    *link = nullptr;
    while (extra) {
        xmlNsPtr next = extra->next;
        extra->next = nullptr;
        // Kept instead of freed, because nodes inside the copy still point at these declarations
        // through their ns field.
        content.looseNs.push_back(extra);
        extra = next;
    }
}

// A name written "p:local" without a namespace (createElement, setAttribute)
// takes the namespace the prefix is bound to where it now stands.
void ResolvePrefixes(xmlNodePtr node) {
    if (!node || node->type != XML_ELEMENT_NODE) return;
    // A colon inside the stored name, with no namespace bound, shows that the prefix has not been
    // resolved yet. Once resolved, the name holds the local part alone and the node is passed over
    // on later calls.
    if (!node->ns && node->name && xmlStrchr(node->name, ':')) {
        auto [prefix, local] = SplitName(Str(node->name));
        xmlNsPtr ns = xmlSearchNs(node->doc, node, X(prefix.c_str()));
        // An unbound prefix leaves the name as it was written, so a later insertion elsewhere can
        // still resolve it.
        if (ns && !local.empty()) {
            xmlNodeSetName(node, X(local.c_str()));
            node->ns = ns;
        }
    }
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        if (!a->ns && a->name && xmlStrchr(a->name, ':')) {
            auto [prefix, local] = SplitName(Str(a->name));
            xmlNsPtr ns = xmlSearchNs(node->doc, node, X(prefix.c_str()));
            if (ns && !local.empty()) {
                xmlNodeSetName(reinterpret_cast<xmlNodePtr>(a), X(local.c_str()));
                a->ns = ns;
            }
        }
    }
    for (xmlNodePtr c = node->children; c; c = c->next) ResolvePrefixes(c);
}

void SetAttrValue(xmlAttrPtr attr, const std::string& value, DocContent& content) {
    // The old text leaves the attribute without being freed, since a handle obtained through
    // firstChild may name it. The new value goes in as one literal text node, so an ampersand
    // needs no escaping, and an empty value still gets its empty text node.
    DetachChildren(reinterpret_cast<xmlNodePtr>(attr), content);
    xmlNodePtr text = xmlNewDocText(attr->doc, X(value.c_str()));
    LinkBefore(reinterpret_cast<xmlNodePtr>(attr), text, nullptr);
}

xmlAttrPtr FindAttr(xmlNodePtr elem, std::string_view name) {
    // The properties list is read on elements alone, as other libxml2 node structs need not have
    // that field.
    if (!elem || elem->type != XML_ELEMENT_NODE) return nullptr;
    for (xmlAttrPtr a = elem->properties; a; a = a->next)
        if (HasQName(reinterpret_cast<xmlNodePtr>(a), name)) return a;
    return nullptr;
}

// The declaration for "xmlns" / "xmlns:p" on the element itself.
xmlNsPtr FindNsDecl(xmlNodePtr elem, std::string_view name, bool& isDecl) {
    // Separates two kinds of null result: with isDecl true the name is a declaration that this
    // element lacks, and with isDecl false the caller should look among the ordinary attributes.
    isDecl = false;
    if (name == "xmlns") {
        isDecl = true;
        for (xmlNsPtr ns = elem->nsDef; ns; ns = ns->next)
            if (!ns->prefix) return ns;
        return nullptr;
    }
    // A bare "xmlns:" has no prefix after the colon and is not taken as a declaration name.
    if (name.size() > 6 && name.substr(0, 6) == "xmlns:") {
        isDecl = true;
        std::string prefix(name.substr(6));
        for (xmlNsPtr ns = elem->nsDef; ns; ns = ns->next)
            if (ns->prefix && prefix == reinterpret_cast<const char*>(ns->prefix)) return ns;
        return nullptr;
    }
    return nullptr;
}

void CheckName(std::string_view name) {
    std::string n(name);
    // libxml2 reads a C string and would judge "a\0b" by its "a" alone, so an embedded null is
    // refused first. The 0 tells xmlValidateQName not to accept blanks around the name.
    if (n.empty() || n.find('\0') != std::string::npos || xmlValidateQName(X(n.c_str()), 0) != 0)
        DomError("El nombre '" + n + "' no es un nombre XML v\xC3\xA1lido.");
}

struct XPathErrors {
    std::string text;
    static void Handler(void* user, xmlErrorPtr err) {
        auto* self = static_cast<XPathErrors*>(user);
        // The first message is kept, and later ones for the same expression are ignored. Its
        // trailing newline is trimmed because Evaluate puts the text in the middle of a sentence.
        if (err && err->message && self->text.empty()) {
            self->text = err->message;
            while (!self->text.empty() && (self->text.back() == '\n' || self->text.back() == ' '))
                self->text.pop_back();
        }
    }
};
} // namespace

// ---- Construction ------------------------------------------------------------

XmlNode::XmlNode(std::shared_ptr<DocState> state, std::shared_ptr<DocContent> content, void* node, void* nsDecl)
    : state_(std::move(state)), content_(std::move(content)), node_(node), nsDecl_(nsDecl) {
    // A declaration arrives together with its element. Moving the element to nsOwner_ keeps the
    // three kinds of handle apart: node_ set for a tree node, nsDecl_ set for a declaration,
    // neither for the document.
    if (nsDecl_) {
        nsOwner_ = node_;
        node_ = nullptr;
    }
}

XmlNode::~XmlNode() = default;

XmlNodeRef XmlNode::Wrap(const std::shared_ptr<DocState>& state, const std::shared_ptr<DocContent>& content, void* node) {
    // Null passes through, so callers can hand over a sibling, child or parent link without
    // testing it.
    if (!node) return nullptr;
    // A document handle is built from the state alone and keeps no node pointer.
    if (IsDocNode(AsNode(node))) return std::shared_ptr<XmlDocument>(new XmlDocument(state));
    return XmlNodeRef(new XmlNode(state, content, node));
}

// A document handle asks the state each time, so it follows the state when its content is
// replaced. A declaration has no xmlNode and gives null, which is why callers test nsDecl_ before
// they use the result.
void* XmlNode::nodePtr() const {
    if (node_) return node_;
    if (nsDecl_) return nullptr;
    return state_->content->doc;
}

const std::shared_ptr<DocContent>& XmlNode::content() const {
    // Node and declaration handles stay with the content they were made from, even after the state
    // has moved to another. Sharing its ownership keeps the tree they point into alive.
    return (node_ || nsDecl_) ? content_ : state_->content;
}

// ---- Names and values --------------------------------------------------------

XmlNodeType XmlNode::nodeType() const {
    if (nsDecl_) return XmlNodeType::Attribute;
    xmlNodePtr n = AsNode(nodePtr());
    // libxml2 numbers its common node types as the DOM does, so the default case can cast. The
    // HTML document and the DTD node have numbers beyond the DOM's range and are mapped by hand.
    switch (n->type) {
    case XML_DTD_NODE:
    case XML_DOCUMENT_TYPE_NODE: return XmlNodeType::DocumentType;
    case XML_HTML_DOCUMENT_NODE: return XmlNodeType::Document;
    default: return static_cast<XmlNodeType>(static_cast<int>(n->type));
    }
}

std::string XmlNode::TypeName() const {
    switch (nodeType()) {
    case XmlNodeType::Element: return "IXMLDOMElement";
    case XmlNodeType::Attribute: return "IXMLDOMAttribute";
    case XmlNodeType::Text: return "IXMLDOMText";
    case XmlNodeType::CData: return "IXMLDOMCDATASection";
    case XmlNodeType::ProcessingInstruction: return "IXMLDOMProcessingInstruction";
    case XmlNodeType::Comment: return "IXMLDOMComment";
    case XmlNodeType::Document: return "DOMDocument";
    case XmlNodeType::DocumentType: return "IXMLDOMDocumentType";
    case XmlNodeType::EntityReference: return "IXMLDOMEntityReference";
    // Types without a case of their own, such as a document fragment, answer with the general node
    // interface.
    default: return "IXMLDOMNode";
    }
}

std::string XmlNode::nodeName() const {
    if (nsDecl_) {
        auto* ns = static_cast<xmlNsPtr>(nsDecl_);
        // The default declaration has no prefix and reads "xmlns"; one for prefix p reads
        // "xmlns:p". FindNsDecl accepts the same two forms.
        return ns->prefix ? "xmlns:" + Str(ns->prefix) : std::string("xmlns");
    }
    xmlNodePtr n = AsNode(nodePtr());
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: return QName(n);
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return "#document";
    case XML_DOCUMENT_FRAG_NODE: return "#document-fragment";
    // Processing instructions end up here and give their target, which libxml2 stores as the name.
    default: return Str(n->name);
    }
}

std::string XmlNode::baseName() const {
    if (nsDecl_) {
        auto* ns = static_cast<xmlNsPtr>(nsDecl_);
        return ns->prefix ? Str(ns->prefix) : std::string("xmlns");
    }
    xmlNodePtr n = AsNode(nodePtr());
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
        // With a namespace bound, the stored name is already the local part. Without one it may
        // still hold an unresolved prefix, so "p:a" is split and gives "a".
        if (n->ns) return Str(n->name);
        return SplitName(Str(n->name)).second;
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_DTD_NODE: return Str(n->name);
    default: return {};
    }
}

std::string XmlNode::prefix() const {
    // Agrees with nodeName: "xmlns:p" has the prefix "xmlns", while a plain "xmlns" has none.
    if (nsDecl_) return static_cast<xmlNsPtr>(nsDecl_)->prefix ? "xmlns" : "";
    xmlNodePtr n = AsNode(nodePtr());
    if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return {};
    if (n->ns) return Str(n->ns->prefix);
    return SplitName(Str(n->name)).first;
}

std::string XmlNode::namespaceURI() const {
    if (nsDecl_) return kXmlnsUri;
    xmlNodePtr n = AsNode(nodePtr());
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns) return Str(n->ns->href);
    // A name whose prefix is still unresolved ends here too, since no namespace is bound to it
    // yet.
    return {};
}

std::string XmlNode::text() const {
    if (nsDecl_) return Str(static_cast<xmlNsPtr>(nsDecl_)->href);
    // For an element this joins the text at any depth: "1" followed by a child element holding "2"
    // gives "12".
    return Content(AsNode(nodePtr()));
}

void XmlNode::setText(std::string_view value) {
    if (nsDecl_) DomError("Una declaraci\xC3\xB3n de espacio de nombres no se puede cambiar.");
    if (!SlotMarking::On()) RequireXmlCharacters(nodeName(), value);
    // libxml2 needs a terminated string, which a string_view does not promise.
    std::string v(value);
    xmlNodePtr n = AsNode(nodePtr());
    DocContent& c = *content();
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE: {
        // Child elements go as well as text. An empty value then leaves the element with no
        // children at all, not with an empty text node.
        DetachChildren(n, c);
        if (!v.empty()) LinkBefore(n, xmlNewDocText(n->doc, X(v.c_str())), nullptr);
        break;
    }
    case XML_ATTRIBUTE_NODE:
        SetAttrValue(reinterpret_cast<xmlAttrPtr>(n), v, c);
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        // These types keep their text in the node itself, so the node stays in place and handles
        // to it remain good. For an element the same call would read entity references and free
        // the old children, hence the separate branch above.
        xmlNodeSetContent(n, X(v.c_str()));
        break;
    default:
        DomError("Esta operaci\xC3\xB3n no se puede realizar en un nodo de tipo '" + nodeName() + "'.");
    }
}

Variant XmlNode::nodeValue() const {
    if (nsDecl_) return Variant(text());
    switch (AsNode(nodePtr())->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return Variant(text());
    // Elements and documents have no value of their own and give Null, not an empty string.
    default: return Variant::Null();
    }
}

void XmlNode::setNodeValue(std::string_view value) {
    // Stricter than setText, which accepts elements and fragments. A declaration counts as an
    // attribute here, passes the switch and is then refused by setText.
    switch (nodeType()) {
    case XmlNodeType::Attribute:
    case XmlNodeType::Text:
    case XmlNodeType::CData:
    case XmlNodeType::Comment:
    case XmlNodeType::ProcessingInstruction: setText(value); break;
    default: DomError("Esta operaci\xC3\xB3n no se puede realizar en un nodo de tipo '" + nodeName() + "'.");
    }
}

std::string XmlNode::xml() const {
    if (nsDecl_) {
        // A declaration is not an xmlNode and cannot go to XmlSerializer::Write, so its
        // name="value" form is put together here.
        std::string out = nodeName() + "=\"";
        XmlSerializer::EscapeAttribute(out, static_cast<xmlNsPtr>(nsDecl_)->href);
        return out + "\"";
    }
    return XmlSerializer::Write(AsNode(nodePtr()));
}

// ---- Tree --------------------------------------------------------------------

std::shared_ptr<XmlDocument> XmlNode::ownerDocument() const {
    if (!node_ && !nsDecl_) return nullptr;
    // A new handle on each call, sharing this one's state. Two such handles differ as pointers, so
    // compare them with isSameNode.
    return std::shared_ptr<XmlDocument>(new XmlDocument(state_));
}

XmlNodeRef XmlNode::parentNode() const {
    if (nsDecl_) return nullptr;
    xmlNodePtr n = AsNode(nodePtr());
    // libxml2 points an attribute's parent at its element, but in the DOM an attribute has no
    // parent.
    if (n->type == XML_ATTRIBUTE_NODE || IsDocNode(n)) return nullptr;
    return Wrap(state_, content(), n->parent);
}

XmlNodeRef XmlNode::firstChild() const {
    if (nsDecl_) return nullptr;
    return Wrap(state_, content(), AsNode(nodePtr())->children);
}

XmlNodeRef XmlNode::lastChild() const {
    if (nsDecl_) return nullptr;
    return Wrap(state_, content(), AsNode(nodePtr())->last);
}

XmlNodeRef XmlNode::previousSibling() const {
    if (nsDecl_) return nullptr;
    xmlNodePtr n = AsNode(nodePtr());
    // libxml2 chains attributes through prev and next. Without this test an attribute would show
    // its neighbours as siblings.
    if (n->type == XML_ATTRIBUTE_NODE || IsDocNode(n)) return nullptr;
    return Wrap(state_, content(), n->prev);
}

XmlNodeRef XmlNode::nextSibling() const {
    if (nsDecl_) return nullptr;
    xmlNodePtr n = AsNode(nodePtr());
    if (n->type == XML_ATTRIBUTE_NODE || IsDocNode(n)) return nullptr;
    return Wrap(state_, content(), n->next);
}

bool XmlNode::hasChildNodes() const { return !nsDecl_ && AsNode(nodePtr())->children != nullptr; }

std::shared_ptr<XmlNodeList> XmlNode::childNodes() const {
    // shared_from_this requires that a shared_ptr already owns this handle; one built on the stack
    // would throw here.
    return std::make_shared<XmlNodeList>(std::const_pointer_cast<XmlNode>(shared_from_this()));
}

bool XmlNode::isSameNode(const XmlNodeRef& other) const {
    if (!other) return false;
    // Handles are created afresh by lookups, so identity rests on the pointers beneath them. If
    // just one of the two is a declaration, the other's nsDecl_ is null and the comparison fails.
    if (nsDecl_ || other->nsDecl_) return nsDecl_ == other->nsDecl_;
    return nodePtr() == other->nodePtr();
}

XmlNodeRef XmlNode::appendChild(const XmlNodeRef& newChild) { return insertBefore(newChild, nullptr); }

XmlNodeRef XmlNode::insertBefore(const XmlNodeRef& newChild, const XmlNodeRef& refChild) {
    if (!newChild) RaiseError(vberr::ObjectVariableNotSet);
    if (nsDecl_) DomError("Esta operaci\xC3\xB3n no se puede realizar en un nodo de tipo 'attribute'.");
    xmlNodePtr parent = AsNode(nodePtr());
    if (parent->type != XML_ELEMENT_NODE && !IsDocNode(parent) && parent->type != XML_DOCUMENT_FRAG_NODE)
        DomError("Esta operaci\xC3\xB3n no se puede realizar en un nodo de tipo '" + nodeName() + "'.");
    // Refuses declarations and whole documents, the two kinds of handle without a node_.
    if (newChild->nsDecl_ || !newChild->node_)
        DomError("Esta operaci\xC3\xB3n no se puede realizar con un nodo de tipo '" + newChild->nodeName() + "'.");
    xmlNodePtr child = AsNode(newChild->node_);
    switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE: break;
    default: DomError("Esta operaci\xC3\xB3n no se puede realizar con un nodo de tipo '" + newChild->nodeName() + "'.");
    }
    xmlNodePtr ref = nullptr;
    if (refChild) {
        ref = AsNode(refChild->nodePtr());
        if (refChild->nsDecl_ || !ref || ref->parent != parent)
            DomError("El nodo de la posici\xC3\xB3n de inserci\xC3\xB3n debe ser hijo del nodo en el que se inserta.");
        // Inserting a node before itself changes nothing. Going on would unlink the very node that
        // marks the position.
        if (ref == child) return newChild;
    }
    if (IsDocNode(parent)) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE || child->type == XML_ENTITY_REF_NODE)
            DomError("Esta operaci\xC3\xB3n no se puede realizar con un nodo de tipo '" + newChild->nodeName() + "'.");
        if (child->type == XML_ELEMENT_NODE) {
            // A document holds one element. Leaving child out of the count lets the present root
            // be moved among the comments and instructions around it.
            for (xmlNodePtr c = parent->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && c != child)
                    DomError("Only one top level element is allowed in an XML document.");
        }
    }
    const std::shared_ptr<DocContent>& target = content();
    // The contents are compared, not the states: nodes of one content share one xmlDoc and can be
    // relinked without a copy.
    if (newChild->content() == target) {
        // Climbs from the new parent to the top. Meeting child on the way means it would end up
        // inside itself, which would cut the branch off in a ring.
        for (xmlNodePtr a = parent; a; a = a->parent)
            if (a == child) DomError("No se permite insertar un nodo o su antecesor bajo s\xC3\xAD mismo.");
        if (child->parent) xmlUnlinkNode(child);
        LinkBefore(parent, child, ref);
        // Must follow the linking, because the search for a prefix climbs through the node's new
        // ancestors.
        ResolvePrefixes(child);
        return newChild;
    }
    // A node of another document: a copy comes in, the original leaves its
    // own document, and the caller's handle now names the copy.
    xmlNodePtr copy = xmlDocCopyNode(child, target->doc, 1);
    if (!copy) RaiseError(vberr::OutOfMemory);
    LoosenAddedNs(child, copy, *target);
    const std::shared_ptr<DocContent> source = newChild->content();
    // An original that still stands in a tree moves to the detached list of its own content, so
    // other handles to it keep working and go on naming the original, not the copy.
    if (child->parent) {
        xmlUnlinkNode(child);
        source->detached.push_back(child);
    }
    LinkBefore(parent, copy, ref);
    ResolvePrefixes(copy);
    newChild->state_ = state_;
    newChild->content_ = target;
    newChild->node_ = copy;
    return newChild;
}

XmlNodeRef XmlNode::removeChild(const XmlNodeRef& child) {
    if (!child) RaiseError(vberr::ObjectVariableNotSet);
    xmlNodePtr parent = AsNode(nodePtr());
    xmlNodePtr c = child->nsDecl_ ? nullptr : AsNode(child->nodePtr());
    // An attribute's parent field is its element as well, so the parent test alone would let
    // attributes through.
    if (!parent || !c || c->parent != parent || c->type == XML_ATTRIBUTE_NODE || child->content() != content())
        DomError("El nodo del par\xC3\xA1metro no es hijo de este nodo.");
    xmlUnlinkNode(c);
    // The content keeps holding the node, so the returned handle can be read or inserted again.
    content()->detached.push_back(c);
    return child;
}

XmlNodeRef XmlNode::replaceChild(const XmlNodeRef& newChild, const XmlNodeRef& oldChild) {
    if (!newChild || !oldChild) RaiseError(vberr::ObjectVariableNotSet);
    if (newChild->isSameNode(oldChild)) return oldChild;
    xmlNodePtr parent = AsNode(nodePtr());
    xmlNodePtr old = oldChild->nsDecl_ ? nullptr : AsNode(oldChild->nodePtr());
    if (!parent || !old || old->parent != parent) DomError("El nodo del par\xC3\xA1metro no es hijo de este nodo.");
    // The usual order, insert and then remove, fails for a root element: insertBefore refuses a
    // second element while the old one is in place.
    if (IsDocNode(parent) && old->type == XML_ELEMENT_NODE && newChild->node_ &&
        AsNode(newChild->node_)->type == XML_ELEMENT_NODE) {
        // Swapping the root: take the old one out first.
        xmlNodePtr next = old->next;
        removeChild(oldChild);
        // Null when the old root was the last node, which makes insertBefore append.
        XmlNodeRef nextRef = Wrap(state_, content(), next);
        try {
            insertBefore(newChild, nextRef);
        } catch (...) {
            // If the new root is refused, the old one goes back before the same sibling, so the
            // document does not lose its root to a failed call.
            xmlUnlinkNode(old);
            LinkBefore(parent, old, next);
            throw;
        }
        return oldChild;
    }
    // The new node goes in first, with the old one marking the place. A refused insertion
    // therefore throws before anything has been removed.
    insertBefore(newChild, oldChild);
    removeChild(oldChild);
    return oldChild;
}

XmlNodeRef XmlNode::cloneNode(bool deep) const {
    if (nsDecl_) DomError("Una declaraci\xC3\xB3n de espacio de nombres no se puede clonar.");
    xmlNodePtr n = AsNode(nodePtr());
    if (IsDocNode(n)) {
        // A cloned document gets a state and content of its own. The selection settings are copied
        // along, so the same expressions bind their prefixes alike in the clone.
        auto doc = XmlDocument::Create();
        xmlDocPtr copy = xmlCopyDoc(reinterpret_cast<xmlDocPtr>(n), deep ? 1 : 0);
        if (!copy) RaiseError(vberr::OutOfMemory);
        doc->state_->content = std::make_shared<DocContent>(copy);
        doc->state_->selectionNs = state_->selectionNs;
        doc->state_->selectionNsText = state_->selectionNsText;
        doc->state_->selectionLanguage = state_->selectionLanguage;
        doc->state_->preserveWhiteSpace = state_->preserveWhiteSpace;
        return doc;
    }
    DocContent& c = *content();
    xmlNodePtr copy = nullptr;
    if (n->type == XML_ATTRIBUTE_NODE) {
        xmlAttrPtr a = xmlCopyProp(nullptr, reinterpret_cast<xmlAttrPtr>(n));
        // Without a target element xmlCopyProp leaves the namespace unset. The original's can be
        // shared because the copy stays in the same content.
        if (a) a->ns = n->ns;
        copy = reinterpret_cast<xmlNodePtr>(a);
    } else if (n->type == XML_DTD_NODE) {
        DomError("Esta operaci\xC3\xB3n no se puede realizar en un nodo de tipo '" + nodeName() + "'.");
    } else {
        // For libxml2, 1 copies the whole subtree and 2 copies the element with its attributes and
        // declarations but no children. A 0 would drop the attributes from a shallow clone.
        copy = xmlDocCopyNode(n, n->doc, deep ? 1 : 2);
        LoosenAddedNs(n, copy, c);
    }
    if (!copy) RaiseError(vberr::OutOfMemory);
    // The clone has no parent yet, so the detached list is what holds it until it is inserted.
    c.detached.push_back(copy);
    return Wrap(state_, content(), copy);
}

// ---- Attributes --------------------------------------------------------------

std::shared_ptr<XmlNamedNodeMap> XmlNode::attributes() const {
    if (nsDecl_ || AsNode(nodePtr())->type != XML_ELEMENT_NODE) return nullptr;
    return std::make_shared<XmlNamedNodeMap>(std::const_pointer_cast<XmlNode>(shared_from_this()));
}

Variant XmlNode::getAttribute(std::string_view name) const {
    if (nsDecl_) return Variant::Null();
    xmlNodePtr e = AsNode(nodePtr());
    if (e->type != XML_ELEMENT_NODE) return Variant::Null();
    bool isDecl = false;
    xmlNsPtr ns = FindNsDecl(e, name, isDecl);
    // A declaration name is settled here: when the element lacks it the answer is Null, without a
    // search of ancestors or ordinary attributes.
    if (isDecl) return ns ? Variant(Str(ns->href)) : Variant::Null();
    xmlAttrPtr a = FindAttr(e, name);
    if (!a) return Variant::Null();
    return Variant(Content(reinterpret_cast<xmlNodePtr>(a)));
}

XmlNodeRef XmlNode::getAttributeNode(std::string_view name) const {
    if (nsDecl_) return nullptr;
    xmlNodePtr e = AsNode(nodePtr());
    if (e->type != XML_ELEMENT_NODE) return nullptr;
    bool isDecl = false;
    xmlNsPtr ns = FindNsDecl(e, name, isDecl);
    // The element is passed beside the declaration, and the constructor stores it as the owner.
    if (isDecl) return ns ? XmlNodeRef(new XmlNode(state_, content(), e, ns)) : nullptr;
    return Wrap(state_, content(), FindAttr(e, name));
}

void XmlNode::setAttribute(std::string_view name, const Variant& value) {
    xmlNodePtr e = nsDecl_ ? nullptr : AsNode(nodePtr());
    if (!e || e->type != XML_ELEMENT_NODE) DomError("This operation can only be performed on an element.");
    std::string v = Str(value);
    // Checked before the first change, so a refused value leaves the element as it was.
    RequireXmlCharacters(std::string(name), v);
    bool isDecl = false;
    xmlNsPtr ns = FindNsDecl(e, name, isDecl);
    if (isDecl) {
        if (ns) {
            if (Str(ns->href) != v) {
                // The text inside the declaration is replaced and the struct kept, because
                // elements and attributes point at it. Those bound to it move to the new URI
                // together.
                xmlFree(const_cast<xmlChar*>(ns->href));
                ns->href = xmlStrdup(X(v.c_str()));
            }
        } else {
            // "xmlns:p" gives "p", while "xmlns" is too short and gives an empty prefix, meaning
            // the default namespace.
            std::string prefix = name.size() > 6 ? std::string(name.substr(6)) : std::string();
            if (!prefix.empty()) CheckName(prefix);
            xmlNewNs(e, X(v.c_str()), prefix.empty() ? nullptr : X(prefix.c_str()));
        }
        return;
    }
    if (xmlAttrPtr a = FindAttr(e, name)) {
        SetAttrValue(a, v, *content());
        return;
    }
    // The name is checked once it is known that a new attribute has to be made.
    CheckName(name);
    auto [prefix, local] = SplitName(name);
    std::string qname(name);
    if (!prefix.empty()) {
        // If the prefix is bound here or on an ancestor, the attribute gets its namespace at once.
        // Otherwise "p:x" is stored whole, and ResolvePrefixes splits it when the element is
        // inserted where p is bound.
        if (xmlNsPtr pns = xmlSearchNs(e->doc, e, X(prefix.c_str()))) {
            xmlNewNsProp(e, pns, X(local.c_str()), X(v.c_str()));
            return;
        }
    }
    xmlNewProp(e, X(qname.c_str()), X(v.c_str()));
}

void XmlNode::removeAttribute(std::string_view name) {
    xmlNodePtr e = nsDecl_ ? nullptr : AsNode(nodePtr());
    if (!e || e->type != XML_ELEMENT_NODE) DomError("This operation can only be performed on an element.");
    bool isDecl = false;
    xmlNsPtr ns = FindNsDecl(e, name, isDecl);
    if (isDecl) {
        // Removing something that is not there is no error, as with ordinary attributes below.
        if (!ns) return;
        // Stepping along the links instead of the declarations lets the first entry be cut out
        // like any other.
        for (xmlNsPtr* link = &e->nsDef; *link; link = &(*link)->next) {
            if (*link == ns) {
                *link = ns->next;
                ns->next = nullptr;
                // Nodes may still be bound to this declaration, so it leaves the element's list
                // but is not freed.
                content()->looseNs.push_back(ns);
                break;
            }
        }
        return;
    }
    if (xmlAttrPtr a = FindAttr(e, name)) {
        xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(a));
        content()->detached.push_back(reinterpret_cast<xmlNodePtr>(a));
    }
}

// ---- Selection -----------------------------------------------------------------

namespace {
// One XPath context per thread, reused by every selection: a new context
// builds its function table and takes libxml2's process-wide lock, some
// thirty times a document. Each use sets the document, the node and the
// namespaces of that selection and leaves no handler behind.
struct XmlNodeXPathContext {
    xmlXPathContextPtr ctx = nullptr;
    // Remembered so that the next use can take them back; otherwise one document's prefixes would
    // still resolve in another's expressions.
    std::vector<std::string> prefixes;  // registered by the last use
    ~XmlNodeXPathContext() {
        if (ctx) xmlXPathFreeContext(ctx);
    }
};

xmlXPathContextPtr ThreadXPathContext(const DocState& state, xmlDocPtr doc, xmlNodePtr context) {
    thread_local XmlNodeXPathContext kept;
    if (!kept.ctx) {
        kept.ctx = xmlXPathNewContext(nullptr);
        if (!kept.ctx) RaiseError(vberr::OutOfMemory);
    }
    xmlXPathContextPtr ctx = kept.ctx;
    // Registering a prefix with a null URI removes it from the context.
    for (const std::string& prefix : kept.prefixes) xmlXPathRegisterNs(ctx, X(prefix.c_str()), nullptr);
    kept.prefixes.clear();
    ctx->doc = doc;
    ctx->node = context;
    // These are the values a new context starts with, set again because an earlier evaluation may
    // have left others.
    ctx->contextSize = -1;
    ctx->proximityPosition = -1;
    for (const auto& [prefix, uri] : state.selectionNs) {
        // XPath 1.0 has no default namespace for names, so an entry without a prefix cannot be
        // registered usefully.
        if (prefix.empty()) continue;
        // 0 means success, and only a prefix that was registered needs removing next time.
        if (xmlXPathRegisterNs(ctx, X(prefix.c_str()), X(uri.c_str())) == 0) kept.prefixes.push_back(prefix);
    }
    return ctx;
}

// Limited to ASCII on purpose of speed and certainty: a name with an accented letter fails the
// test and goes to the XPath engine.
bool XmlNodeNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool XmlNodeNameChar(char c) { return XmlNodeNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool XmlNodePlainName(std::string_view n) {
    if (n.empty() || !XmlNodeNameStart(n[0])) return false;
    for (char c : n)
        if (!XmlNodeNameChar(c)) return false;
    // These four words can also be operators in XPath, so they are left to the engine.
    return n != "and" && n != "or" && n != "div" && n != "mod";
}

// Most selections are a path of child elements ("/Request/Token",
// "/cfdi:Comprobante/cfdi:Complemento"); such a path is followed through the
// children directly, giving the nodes the expression gives, in document
// order, without compiling and running it for every field of every
// document. nullopt for any other expression. A name without prefix matches
// an element of that qualified name (what name()='x' selects), a declared
// prefix the namespace it is declared with, an undeclared one the element's
// own prefix.
std::optional<std::vector<xmlNodePtr>> FollowChildPath(const DocState& state, xmlDocPtr doc, xmlNodePtr context,
                                                        std::string_view expr) {
    xmlNodePtr start = context;
    if (!expr.empty() && expr[0] == '/') {
        // A leading slash starts at the document node. "//a" then begins with an empty step, which
        // the name test below rejects, so it goes to the engine.
        start = reinterpret_cast<xmlNodePtr>(doc);
        expr.remove_prefix(1);
    }
    if (!start || (start->type != XML_ELEMENT_NODE && start->type != XML_DOCUMENT_NODE) || expr.empty())
        return std::nullopt;
    struct Step {
        std::string_view prefix, local;
        // Points into state.selectionNs, which does not change while the path is followed.
        const std::string* uri = nullptr;  // a declared prefix's namespace
    };
    std::vector<Step> steps;
    while (true) {
        const std::size_t slash = expr.find('/');
        // "a/p:b" becomes a step "a" without prefix and a step "b" with prefix "p". Wildcards,
        // predicates, attributes, "." and a trailing slash all fail the plain-name test and return
        // nullopt.
        const std::string_view step = expr.substr(0, slash);
        Step s;
        const std::size_t colon = step.find(':');
        s.local = colon == std::string_view::npos ? step : step.substr(colon + 1);
        if (colon != std::string_view::npos) {
            s.prefix = step.substr(0, colon);
            // XPath binds "xml" by itself, without any declaration, so it is left to the engine.
            if (!XmlNodePlainName(s.prefix) || s.prefix == "xml") return std::nullopt;
            for (const auto& [prefix, uri] : state.selectionNs)
                if (prefix == s.prefix) s.uri = &uri;  // the last declaration holds, as when registered
        }
        if (!XmlNodePlainName(s.local)) return std::nullopt;
        steps.push_back(s);
        if (slash == std::string_view::npos) break;
        expr.remove_prefix(slash + 1);
    }
    auto matches = [](const Step& s, xmlNodePtr n) {
        if (n->type != XML_ELEMENT_NODE || !n->name || std::string_view(reinterpret_cast<const char*>(n->name)) != s.local)
            return false;
        const char* nsPrefix = n->ns && n->ns->prefix ? reinterpret_cast<const char*>(n->ns->prefix) : nullptr;
        // An element in a default namespace has no prefix and matches here, although standard
        // XPath 1.0 would look for an element in no namespace.
        if (s.prefix.empty()) return nsPrefix == nullptr;
        if (s.uri) return n->ns && n->ns->href && *s.uri == reinterpret_cast<const char*>(n->ns->href);
        return nsPrefix && s.prefix == nsPrefix;
    };
    std::vector<xmlNodePtr> nodes{start};
    // Each round replaces the nodes by their matching children. The nodes of a round are distinct
    // and of equal depth, so the result stays in document order and holds no duplicates.
    for (const Step& s : steps) {
        std::vector<xmlNodePtr> next;
        for (xmlNodePtr parent : nodes)
            for (xmlNodePtr c = parent->children; c; c = c->next)
                if (matches(s, c)) next.push_back(c);
        nodes = std::move(next);
        if (nodes.empty()) break;
    }
    // An empty vector means the path was followed and nothing matched, which is a final answer.
    // Only nullopt sends Evaluate on to the engine.
    return nodes;
}

std::vector<xmlNodePtr> Evaluate(const DocState& state, xmlDocPtr doc, xmlNodePtr context, std::string_view expr) {
    EnsureInit();
    if (auto followed = FollowChildPath(state, doc, context, expr)) return *std::move(followed);
    // "xml" counts as declared because XPath knows it without registration.
    std::set<std::string> declared{"xml"};
    for (const auto& [prefix, uri] : state.selectionNs)
        if (!prefix.empty()) declared.insert(prefix);
    std::string rewritten = XPathNameRewriter::Rewrite(expr, declared);
    xmlXPathContextPtr ctx = ThreadXPathContext(state, doc, context);
    XPathErrors errors;
    ctx->error = &XPathErrors::Handler;
    ctx->userData = &errors;
    xmlXPathObjectPtr result = nullptr;
    {
        ErrorCapture quiet;
        result = xmlXPathEvalExpression(X(rewritten.c_str()), ctx);
    }
    // The context outlives this call, while errors is a local and the document may be freed, so no
    // pointer to either may stay behind.
    ctx->error = nullptr;
    ctx->userData = nullptr;
    ctx->doc = nullptr;
    ctx->node = nullptr;
    if (!result) {
        std::string why = errors.text.empty() ? std::string("expresi\xC3\xB3n no v\xC3\xA1lida") : errors.text;
        DomError("La expresi\xC3\xB3n '" + std::string(expr) + "' no se puede evaluar: " + why + ".");
    }
    // An expression such as "count(a)" evaluates well but yields a number, and the callers can
    // wrap nothing but nodes.
    if (result->type != XPATH_NODESET) {
        xmlXPathFreeObject(result);
        DomError("La expresi\xC3\xB3n '" + std::string(expr) + "' no devuelve un conjunto de nodos.");
    }
    std::vector<xmlNodePtr> nodes;
    if (xmlNodeSetPtr set = result->nodesetval) {
        nodes.reserve(set->nodeNr);
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr n = set->nodeTab[i];
            // Results of the namespace axis are xmlNs structs rather than tree nodes, so they
            // cannot be wrapped as nodes and are left out.
            if (n && n->type != XML_NAMESPACE_DECL) nodes.push_back(n);
        }
    }
    // Frees the result set alone; the collected pointers lead into the document's tree and stay
    // good.
    xmlXPathFreeObject(result);
    return nodes;
}
} // namespace

XmlNodeRef XmlNode::selectSingleNode(std::string_view xpath) const {
    if (nsDecl_) DomError("La selecci\xC3\xB3n no se admite en una declaraci\xC3\xB3n de espacio de nombres.");
    xmlNodePtr n = AsNode(nodePtr());
    // The document comes from this handle's own content, so a leading slash starts in the tree the
    // node belongs to, even if the state has since taken another.
    auto nodes = Evaluate(*state_, content()->doc, n, xpath);
    if (nodes.empty()) return nullptr;
    return Wrap(state_, content(), nodes.front());
}

std::shared_ptr<XmlNodeList> XmlNode::selectNodes(std::string_view xpath) const {
    if (nsDecl_) DomError("La selecci\xC3\xB3n no se admite en una declaraci\xC3\xB3n de espacio de nombres.");
    xmlNodePtr n = AsNode(nodePtr());
    auto nodes = Evaluate(*state_, content()->doc, n, xpath);
    std::vector<XmlNodeRef> refs;
    refs.reserve(nodes.size());
    // The handles are made now, so the set of selected nodes is fixed at the time of the call.
    for (xmlNodePtr p : nodes) refs.push_back(Wrap(state_, content(), p));
    return std::make_shared<XmlNodeList>(std::move(refs));
}

// ---- Typed values --------------------------------------------------------------

std::string XmlNode::dataType() const {
    xmlNodePtr e = nsDecl_ ? nullptr : AsNode(nodePtr());
    if (!e || e->type != XML_ELEMENT_NODE) return {};
    // Looks the attribute up by namespace, so any prefix will do. The returned string is the
    // caller's to free.
    xmlChar* v = xmlGetNsProp(e, X("dt"), X(kDataTypesUri));
    std::string s = Str(v);
    if (v) xmlFree(v);
    return s;
}

void XmlNode::setDataType(std::string_view type) {
    xmlNodePtr e = nsDecl_ ? nullptr : AsNode(nodePtr());
    if (!e || e->type != XML_ELEMENT_NODE) DomError("This operation can only be performed on an element.");
    std::string t(type);
    if (t != "bin.base64" && t != "string") DomError("El tipo de datos '" + t + "' no se admite.");
    xmlNsPtr ns = nullptr;
    // Looks at the element's own declarations only; one on an ancestor does not count, and the
    // element then gets its own.
    for (xmlNsPtr d = e->nsDef; d; d = d->next)
        if (xmlStrEqual(d->href, X(kDataTypesUri))) ns = d;
    if (!ns) ns = xmlNewNs(e, X(kDataTypesUri), X("dt"));
    // xmlNewNs gives null when the element already declares the prefix dt for another namespace.
    if (!ns) DomError("El tipo de datos no se puede establecer en este elemento.");
    xmlSetNsProp(e, ns, X("dt"), X(t.c_str()));
}

std::vector<uint8_t> XmlNode::nodeTypedBytes() const {
    // The element must already be marked as bin.base64. Its text is not decoded on a guess.
    if (dataType() != "bin.base64") RaiseError(vberr::TypeMismatch);
    std::string t = text();
    std::vector<uint8_t> out;
    if (!Base64TryDecode(t, out)) DomError("Error al analizar el texto como un valor bin.base64.");
    return out;
}

void XmlNode::setNodeTypedBytes(std::span<const uint8_t> bytes) {
    // setDataType has to come first, since writing bytes does not set the type.
    if (dataType() != "bin.base64") RaiseError(vberr::TypeMismatch);
    setText(Base64Encode(bytes));
}

} // namespace fiscora
