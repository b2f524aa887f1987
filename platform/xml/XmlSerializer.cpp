/*
 * Writes a libxml2 tree out as XML text. Write builds a serializer for one call and hands its
 * nodes to Node, which picks the form by node type; Element calls back into Node for its children,
 * so nesting in the tree is recursion here. out_ gathers the text, and scope_ is a stack of the
 * namespace declarations in force at the point being written: Element pushes onto it, Need
 * consults and extends it, and Element cuts it back on leaving. The escapes need no serializer.
 */
#include "platform/xml/XmlSerializer.h"

#include "platform/xml/XmlDocState.h"

#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace fiscora::xmlimpl {

namespace {
void CharRef(std::string& out, unsigned c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#x%X;", c);
    out += buf;
}

// What a byte becomes in text and in attribute values: nullptr for a byte
// written as it is, else its escape ("" for a character reference).
struct EscapeTable {
    const char* text[256] = {};
    const char* attribute[256] = {};
    constexpr EscapeTable() {
        // A reader turns a bare CR into a line feed, and a bare TAB or LF in an attribute value
        // into a space; as character references they survive. In text TAB and LF are kept as they
        // are.
        for (int c = 1; c < 0x20; ++c) {
            attribute[c] = "";
            if (c != '\t' && c != '\n') text[c] = "";
        }
        text[0x26] = attribute[0x26] = "&amp;";  // &
        text[0x3C] = attribute[0x3C] = "&lt;";   // <
        text[0x3E] = attribute[0x3E] = "&gt;";   // >
        attribute[0x22] = "&quot;";              // "
    }
};
constexpr EscapeTable kEscapes;

// Eight bytes at a time: whether a word may hold a byte that needs an
// escape (a control character, "&", "<", ">", and '"' in attributes). A
// word that may not is copied as it is; one that may is looked at byte by
// byte, so a false alarm (a tab or a line feed in text) only costs time.
constexpr std::uint64_t kEscapeOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kEscapeHighs = 0x8080808080808080ULL;
// Subtracting 1 from a zero byte borrows and sets its high bit, and ~v drops bytes that had it set
// before. A borrow can also flag a 0x01 just above a zero byte, so the result tells whether there
// is a zero, not where.
inline std::uint64_t EscapeAnyZeroByte(std::uint64_t v) { return (v - kEscapeOnes) & ~v & kEscapeHighs; }
// XOR turns the bytes equal to c into zero: 0x26 ^ 0x26 is 0.
inline std::uint64_t EscapeAnyByteOf(std::uint64_t v, unsigned char c) { return EscapeAnyZeroByte(v ^ (kEscapeOnes * c)); }
// 0x1F - 0x20 wraps to 0xFF and is flagged, 0x41 - 0x20 is 0x21 and is not. UTF-8 bytes from 0x80
// up are masked out by ~v.
inline std::uint64_t EscapeAnyByteBelowSpace(std::uint64_t v) { return (v - kEscapeOnes * 0x20) & ~v & kEscapeHighs; }

template <bool Attribute>
inline bool WordMayNeedEscape(std::uint64_t v) {
    std::uint64_t hit = EscapeAnyByteBelowSpace(v) | EscapeAnyByteOf(v, '&') | EscapeAnyByteOf(v, '<') | EscapeAnyByteOf(v, '>');
    if constexpr (Attribute) hit |= EscapeAnyByteOf(v, '"');
    return hit != 0;
}

// The bytes from run to i are looked at but not yet copied. For "a<b" the "<" at 1 flushes "a",
// adds its escape and sets run to 2; the last append brings "b".
template <bool Attribute>
void EscapeInto(std::string& out, const char* s, const std::size_t n) {
    const char* const* table = Attribute ? kEscapes.attribute : kEscapes.text;
    std::size_t run = 0, i = 0;
    while (i < n) {
        // Stops at a word that may need an escape or with fewer than 8 bytes left. memcpy allows s
        // + i to be unaligned.
        while (i + 8 <= n) {
            std::uint64_t v;
            std::memcpy(&v, s + i, 8);
            if (WordMayNeedEscape<Attribute>(v)) break;
            i += 8;
        }
        // At most 8 bytes are looked at singly before the word scan resumes. After a false alarm
        // run has not moved, so the copy stays in one piece.
        const std::size_t end = std::min(n, i + 8);
        for (; i < end; ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            const char* escaped = table[c];
            if (!escaped) continue;
            out.append(s + run, i - run);
            if (*escaped) out += escaped;
            else CharRef(out, c);
            run = i + 1;
        }
    }
    out.append(s + run, n - run);
}
} // namespace

// Both escapes copy each run of plain characters at once: most of a
// document's text needs no escape at all.
void XmlSerializer::EscapeText(std::string& out, const xmlChar* s) {
    if (s) EscapeInto<false>(out, reinterpret_cast<const char*>(s), std::strlen(reinterpret_cast<const char*>(s)));
}

void XmlSerializer::EscapeText(std::string& out, std::string_view s) { EscapeInto<false>(out, s.data(), s.size()); }

void XmlSerializer::EscapeAttribute(std::string& out, const xmlChar* s) {
    if (s) EscapeInto<true>(out, reinterpret_cast<const char*>(s), std::strlen(reinterpret_cast<const char*>(s)));
}

// Searches from the innermost declaration outwards, so a redeclared prefix hides the outer one.
// The pointer goes into the vector: it must not be used after scope_ grows.
const std::string_view* XmlSerializer::Lookup(const Scope& scope, std::string_view prefix) {
    for (auto it = scope.rbegin(); it != scope.rend(); ++it)
        if (it->first == prefix) return &it->second;
    return nullptr;
}

// A null node gives an empty text. For an element taken from inside a tree scope_ starts empty, so
// declarations of its ancestors count as unwritten and Need adds those in use.
std::string XmlSerializer::Write(xmlNodePtr node) {
    XmlSerializer s;
    if (!node) return {};
    if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE) {
        for (xmlNodePtr c = node->children; c; c = c->next) {
            s.Node(c);
            s.out_ += "\r\n";
        }
    } else if (node->type == XML_ATTRIBUTE_NODE) {
        s.Attribute(reinterpret_cast<xmlAttrPtr>(node));
        // Attribute puts a space before the name, as a start tag needs; an attribute on its own
        // drops it.
        if (!s.out_.empty() && s.out_[0] == ' ') s.out_.erase(0, 1);
    } else {
        s.Node(node);
    }
    // out_ is a member, not a local variable, so without the move it would be copied.
    return std::move(s.out_);
}

void XmlSerializer::Node(xmlNodePtr node) {
    switch (node->type) {
    case XML_ELEMENT_NODE:
        Element(node);
        break;
    case XML_TEXT_NODE:
        EscapeText(out_, node->content);
        break;
    case XML_CDATA_SECTION_NODE: {
        std::string text = Str(node->content);
        out_ += "<![CDATA[";
        size_t pos = 0, hit;
        // A CDATA section cannot hold its own end mark, so the section is split inside it: "a]]>b"
        // becomes one section with "a]]" and a second with ">b". pos then stands on the ">".
        while ((hit = text.find("]]>", pos)) != std::string::npos) {
            out_ += text.substr(pos, hit + 2 - pos);
            out_ += "]]><![CDATA[";
            pos = hit + 2;
        }
        out_ += text.substr(pos);
        out_ += "]]>";
        break;
    }
    case XML_COMMENT_NODE:
        out_ += "<!--";
        out_ += Str(node->content);
        out_ += "-->";
        break;
    case XML_PI_NODE:
        out_ += "<?";
        out_ += Str(node->name);
        if (node->content && *node->content) {
            out_ += " ";
            out_ += Str(node->content);
        }
        out_ += "?>";
        break;
    case XML_ENTITY_REF_NODE:
        out_ += "&";
        out_ += Str(node->name);
        out_ += ";";
        break;
    case XML_ATTRIBUTE_NODE:
        Attribute(reinterpret_cast<xmlAttrPtr>(node));
        break;
    case XML_DTD_NODE: {
        xmlBufferPtr buf = xmlBufferCreate();
        if (buf) {
            xmlNodeDump(buf, node->doc, node, 0, 0);
            out_.append(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
            xmlBufferFree(buf);
        }
        break;
    }
    case XML_DOCUMENT_FRAG_NODE:
        for (xmlNodePtr c = node->children; c; c = c->next) Node(c);
        break;
    default:
        break;
    }
}

namespace {
// libxml2 gives the default namespace a null prefix; here it becomes an empty view, so that Lookup
// can compare by value.
std::string_view SerializerView(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}
} // namespace

// " xmlns=\"uri\"" or " xmlns:prefix=\"uri\"".
void XmlSerializer::AppendDeclaration(std::string_view prefix, const xmlChar* uri) {
    if (prefix.empty()) {
        out_ += " xmlns=\"";
    } else {
        out_ += " xmlns:";
        out_ += prefix;
        out_ += "=\"";
    }
    EscapeAttribute(out_, uri);
    out_ += "\"";
}

// Makes sure the prefix means this URI here. A missing declaration goes into extra, to be written
// by Element, and at once into scope_, so that two attributes with the same new prefix do not
// declare it twice, which would be ill-formed.
void XmlSerializer::Need(const xmlNs* ns, bool elementNs, Scope& extra) {
    const std::string_view prefix = ns ? SerializerView(ns->prefix) : std::string_view();
    const std::string_view uri = ns ? SerializerView(ns->href) : std::string_view();
    // The xml prefix is bound by the standard and needs no declaration.
    if (prefix == "xml") return;
    if (!ns) {
        // An element in no namespace under a default namespace needs xmlns="".
        if (!elementNs) return;
        const std::string_view* cur = Lookup(scope_, "");
        if (cur && !cur->empty()) {
            extra.emplace_back("", "");
            scope_.emplace_back("", "");
        }
        return;
    }
    // A default namespace does not apply to attributes, so declaring one would not help.
    if (prefix.empty() && !elementNs) return;
    const std::string_view* cur = Lookup(scope_, prefix);
    // A prefix bound to another URI falls through and is declared anew, hiding the outer binding.
    if (cur && *cur == uri) return;
    if (!cur && uri.empty()) return;
    extra.emplace_back(prefix, uri);
    scope_.emplace_back(prefix, uri);
}

void XmlSerializer::Attribute(xmlAttrPtr attr) {
    out_ += " ";
    AppendQName(out_, reinterpret_cast<const xmlNode*>(attr));
    out_ += "=\"";
    for (xmlNodePtr c = attr->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE) EscapeAttribute(out_, c->content);
        else if (c->type == XML_ENTITY_REF_NODE) {
            out_ += "&";
            out_ += Str(c->name);
            out_ += ";";
        }
    }
    out_ += "\"";
}

// Own declarations enter scope_ before Need runs, or they would be written twice. Those that Need
// adds stay in force for the children, which then need not repeat them.
void XmlSerializer::Element(xmlNodePtr node) {
    size_t mark = scope_.size();
    out_ += "<";
    AppendQName(out_, node);
    for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) {
        const std::string_view prefix = SerializerView(ns->prefix);
        AppendDeclaration(prefix, ns->href);
        scope_.emplace_back(prefix, SerializerView(ns->href));
    }
    Scope extra;
    // A name written with a prefix that no declaration resolves stays as written.
    if (node->ns || !xmlStrchr(node->name, ':')) Need(node->ns, true, extra);
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        if (a->ns) Need(a->ns, false, extra);
    }
    for (xmlAttrPtr a = node->properties; a; a = a->next) Attribute(a);
    // Each URI is a whole text of the tree (or empty): it ends with its NUL.
    for (const auto& [prefix, uri] : extra)
        AppendDeclaration(prefix, reinterpret_cast<const xmlChar*>(uri.empty() ? "" : uri.data()));
    // Decided by the child list, not by content: an element holding just an empty text node still
    // gets a start and an end tag.
    if (!node->children) {
        out_ += "/>";
    } else {
        out_ += ">";
        for (xmlNodePtr c = node->children; c; c = c->next) Node(c);
        out_ += "</";
        AppendQName(out_, node);
        out_ += ">";
    }
    // Drops what this element and its Need calls pushed, so that its siblings do not take those
    // declarations for written.
    scope_.resize(mark);
}

} // namespace fiscora::xmlimpl
