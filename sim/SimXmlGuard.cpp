/*
 * Measures the shape of an XML text in one forward pass over its characters, before a parser
 * builds anything from it. ParseRequestXml runs that scan first and loads the document only when
 * no limit is passed. Both report through a Spanish phrase, where an empty string means no
 * problem. The scan does not judge well-formedness: on markup that never ends it stops, and the
 * loader decides.
 */
#include "sim/SimXmlGuard.h"

#include "sim/SimText.h"

#include "platform/xml/XmlDocument.h"

#include <vector>

namespace fiscora::sim {

namespace {

bool SimXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The attribute name before the "=" at `eq` of the start tag that opens at `tagStart`.
std::string_view SimAttributeNameBefore(std::string_view t, size_t tagStart, size_t eq) {
    // Blanks may stand between name and "=", as in `xmlns:p = "u"`.
    size_t end = eq;
    while (end > tagStart && SimXmlSpace(t[end - 1])) --end;
    // Quotes end the name too, so in `a="1"b="2"` the second name is "b".
    size_t begin = end;
    while (begin > tagStart && !SimXmlSpace(t[begin - 1]) && t[begin - 1] != '"' && t[begin - 1] != '\'' &&
           t[begin - 1] != '=' && t[begin - 1] != '<')
        --begin;
    return t.substr(begin, end - begin);
}

std::string SimMoreThan(const char* what, std::size_t limit, const char* rest) {
    return std::string(what) + std::to_string(limit) + rest;
}

} // namespace

// Returns at the first limit passed; a count equal to its limit is accepted. Namespace
// declarations are counted, not distinct prefixes, so redeclaring a prefix in a nested element
// adds one more.
std::string SimXmlShapeProblem(std::string_view t) {
    if (HasDocumentTypeDeclaration(t)) return "contiene declaraciones DTD o de entidades, que no se admiten";
    constexpr auto npos = std::string_view::npos;
    std::size_t elements = 0, attributes = 0, namespacesInScope = 0;
    std::vector<std::size_t> open;   // the namespace declarations of each open element
    size_t i = 0;
    const size_t n = t.size();
    // Skips to just past `end` from `from`; false when it never comes.
    auto skipPast = [&](std::string_view end, size_t from) {
        size_t at = t.find(end, from);
        if (at == npos) return false;
        i = at + end.size();
        return true;
    };
    while (i < n) {
        size_t lt = t.find('<', i);
        if (lt == npos || lt + 1 >= n) break;
        i = lt + 1;
        std::string_view rest = t.substr(i);
        // Comments and CDATA are matched before the general "!" case, because a ">" inside them
        // does not end them and a "<" there opens no element.
        if (rest.substr(0, 3) == "!--") {
            if (!skipPast("-->", i + 3)) break;
        } else if (rest.substr(0, 8) == "![CDATA[") {
            if (!skipPast("]]>", i + 8)) break;
        } else if (t[i] == '?' || t[i] == '!') {
            if (!skipPast(t[i] == '?' ? "?>" : ">", i + 1)) break;
        } else if (t[i] == '/') {
            // The end tag's name is not compared: it closes the innermost open element. The empty
            // check keeps a stray end tag from popping nothing.
            if (!open.empty()) {
                namespacesInScope -= open.back();
                open.pop_back();
            }
            if (!skipPast(">", i)) break;
        } else {
            if (++elements > SimXmlLimits::kElements)
                return SimMoreThan("tiene más de ", SimXmlLimits::kElements, " elementos");
            std::size_t attrs = 0, declarations = 0;
            bool selfClosing = false, closed = false;
            // Walks the start tag up to its own ">"; one inside a quoted value is jumped over with
            // the value.
            for (; i < n; ++i) {
                char c = t[i];
                if (c == '"' || c == '\'') {
                    // Nothing inside a value counts: on to its closing quote
                    // (a seal or certificate is most of a tag's text).
                    const size_t close = t.find(c, i + 1);
                    if (close == npos) {
                        i = n;
                        break;
                    }
                    i = close;
                } else if (c == '=') {
                    // Each "=" outside quotes stands for one attribute, namespace declarations
                    // included.
                    ++attrs;
                    std::string_view name = SimAttributeNameBefore(t, lt + 1, i);
                    if (name == "xmlns" || name.substr(0, 6) == "xmlns:") ++declarations;
                } else if (c == '>') {
                    selfClosing = t[i - 1] == '/';
                    closed = true;
                    ++i;
                    break;
                }
            }
            if (attrs > SimXmlLimits::kAttributesPerElement)
                return SimMoreThan("tiene un elemento con más de ", SimXmlLimits::kAttributesPerElement, " atributos");
            attributes += attrs;
            if (attributes > SimXmlLimits::kAttributes)
                return SimMoreThan("tiene más de ", SimXmlLimits::kAttributes, " atributos");
            // Tested before the push, so a self-closing element's declarations count beside its
            // ancestors' but do not stay. In `<a xmlns="u"><b xmlns:p="v"/></a>` the sums tested
            // are 1 and 2, and the end tag brings the total back to 0.
            if (namespacesInScope + declarations > SimXmlLimits::kNamespacesInScope)
                return SimMoreThan("declara más de ", SimXmlLimits::kNamespacesInScope,
                                   " espacios de nombres a la vez");
            // The text ended inside this tag, so nothing is left to scan.
            if (!closed) break;
            if (!selfClosing) {
                open.push_back(declarations);
                namespacesInScope += declarations;
                // Only elements awaiting an end tag are on the stack, so its size is the current
                // depth.
                if (open.size() > SimXmlLimits::kDepth)
                    return SimMoreThan("anida más de ", SimXmlLimits::kDepth, " niveles de elementos");
            }
        }
    }
    return {};
}

// `problem` is overwritten on every call: empty with a document, filled with a null result. The
// loader's own reason follows the prefix when the shape passed but the text is not XML.
std::shared_ptr<XmlDocument> ParseRequestXml(std::string_view text, std::string& problem, bool keepBlanks) {
    problem = SimXmlShapeProblem(text);
    if (!problem.empty()) return nullptr;
    auto doc = XmlDocument::Create();
    doc->setPreserveWhiteSpace(keepBlanks);
    if (!doc->loadXML(text)) {
        problem = "no es XML: " + doc->parseError().reason;
        return nullptr;
    }
    return doc;
}

} // namespace fiscora::sim
