#pragma once
// Internal to the XML platform: writes a node or a document as text (UTF-8).
//
// - Elements without children are written "<a/>"; attributes keep their
//   order, namespace declarations first as written.
// - A namespace that a node uses and that is not declared in the written
//   text around it gets its declaration (after the node's own attributes).
// - Text escapes &, <, > and CR; attribute values also " and TAB, LF, CR.
// - A document writes each top-level node followed by "\r\n".
#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fiscora::xmlimpl {

class XmlSerializer {
public:
    static std::string Write(xmlNodePtr node);
    static void EscapeText(std::string& out, const xmlChar* s);
    // The same for a text without NUL characters.
    static void EscapeText(std::string& out, std::string_view s);
    static void EscapeAttribute(std::string& out, const xmlChar* s);

private:
    // Prefix and URI, read where the tree holds them (it outlives the writing).
    using Scope = std::vector<std::pair<std::string_view, std::string_view>>;
    void Node(xmlNodePtr node);
    void Element(xmlNodePtr node);
    void Attribute(xmlAttrPtr attr);
    void AppendDeclaration(std::string_view prefix, const xmlChar* uri);
    static const std::string_view* Lookup(const Scope& scope, std::string_view prefix);
    void Need(const xmlNs* ns, bool elementNs, Scope& extra);

    std::string out_;
    Scope scope_;
};

} // namespace fiscora::xmlimpl
