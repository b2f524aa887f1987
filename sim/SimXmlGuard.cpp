#include "sim/SimXmlGuard.h"

#include "sim/SimText.h"

#include "platform/xml/XmlDocument.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace fiscora::sim {

namespace {

bool SimXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The attribute name before the "=" at `eq` of the start tag that opens at `tagStart`.
std::string_view SimAttributeNameBefore(std::string_view t, size_t tagStart, size_t eq) {
    size_t end = eq;
    while (end > tagStart && SimXmlSpace(t[end - 1])) --end;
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
        if (rest.substr(0, 3) == "!--") {
            if (!skipPast("-->", i + 3)) break;
        } else if (rest.substr(0, 8) == "![CDATA[") {
            if (!skipPast("]]>", i + 8)) break;
        } else if (t[i] == '?' || t[i] == '!') {
            if (!skipPast(t[i] == '?' ? "?>" : ">", i + 1)) break;
        } else if (t[i] == '/') {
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
            char quote = 0;
            for (; i < n; ++i) {
                char c = t[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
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
            if (namespacesInScope + declarations > SimXmlLimits::kNamespacesInScope)
                return SimMoreThan("declara más de ", SimXmlLimits::kNamespacesInScope,
                                   " espacios de nombres a la vez");
            if (!closed) break;
            if (!selfClosing) {
                open.push_back(declarations);
                namespacesInScope += declarations;
                if (open.size() > SimXmlLimits::kDepth)
                    return SimMoreThan("anida más de ", SimXmlLimits::kDepth, " niveles de elementos");
            }
        }
    }
    return {};
}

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

namespace {

bool SimFlatNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool SimFlatNameChar(char c) { return SimFlatNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The name at `at` (ASCII, no prefix); empty when there is none.
std::string_view SimFlatName(std::string_view t, size_t at) {
    if (at >= t.size() || !SimFlatNameStart(t[at])) return {};
    size_t end = at + 1;
    while (end < t.size() && SimFlatNameChar(t[end])) ++end;
    return t.substr(at, end - at);
}

size_t SimFlatSkipBlanks(std::string_view t, size_t at) {
    while (at < t.size() && (t[at] == ' ' || t[at] == '\t' || t[at] == '\n')) ++at;
    return at;
}

bool SimFlatPlainByte(unsigned char c) { return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n'; }

// Printable ASCII, tab and line feed only. A request's document is some ten
// kilobytes of Base64: eight bytes are looked at a time (a byte with its high
// bit set, 0x7f, or below 0x20), and only a word with one of them byte by byte.
bool SimFlatPlainAscii(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t del = w ^ (kOnes * 0x7f);
        const std::uint64_t suspect = (w & kHighs) | ((del - kOnes) & ~del & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs);
        if (suspect)
            for (size_t k = 0; k < 8; ++k)
                if (!SimFlatPlainByte(p[i + k])) return false;
    }
    for (; i < n; ++i)
        if (!SimFlatPlainByte(p[i])) return false;
    return true;
}

// Appends the text of `raw` (no '<') with the five named references
// resolved; false on anything the simple form does not hold.
bool SimFlatAppendText(std::string& out, std::string_view raw) {
    // "]]>" may not stand in text.
    if (!SimFlatPlainAscii(raw) || raw.find("]]>") != std::string_view::npos) return false;
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (size_t amp = raw.find('&'); amp != std::string_view::npos; amp = raw.find('&')) {
        out.append(raw.data(), amp);
        raw.remove_prefix(amp);
        bool named = false;
        for (const auto& [ref, ch] : kNamed)
            if (raw.substr(0, ref.size()) == ref) {
                out += ch;
                raw.remove_prefix(ref.size());
                named = true;
                break;
            }
        if (!named) return false;
    }
    out.append(raw);
    return true;
}

} // namespace

bool ReadFlatRequestXml(std::string_view t, std::string_view root, std::map<std::string, std::string>& fields) {
    constexpr size_t kMostChildren = 10000;
    size_t i = 0;
    for (std::string_view declaration :
         {std::string_view("<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
          std::string_view("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")})
        if (t.substr(0, declaration.size()) == declaration) i = declaration.size();
    i = SimFlatSkipBlanks(t, i);
    if (t.substr(i, 1) != "<" || SimFlatName(t, i + 1) != root) return false;
    i += 1 + root.size();
    if (t.substr(i, 1) != ">") return false;
    ++i;
    for (size_t children = 0;; ++children) {
        const size_t lt = t.find('<', i);
        if (lt == std::string_view::npos) return false;
        // Between the elements: blanks only.
        if (SimFlatSkipBlanks(t, i) != lt) return false;
        if (t.substr(lt, 2) == "</") {
            if (SimFlatName(t, lt + 2) != root) return false;
            i = lt + 2 + root.size();
            if (t.substr(i, 1) != ">") return false;
            return SimFlatSkipBlanks(t, i + 1) == t.size();
        }
        if (children == kMostChildren) return false;
        const std::string_view name = SimFlatName(t, lt + 1);
        if (name.empty()) return false;
        i = SimFlatSkipBlanks(t, lt + 1 + name.size());
        std::string value;
        if (t.substr(i, 2) == "/>") {
            i += 2;
        } else {
            if (i != lt + 1 + name.size() || t.substr(i, 1) != ">") return false;
            const size_t textStart = i + 1;
            const size_t end = t.find('<', textStart);
            if (end == std::string_view::npos || t.substr(end, 2) != "</" || SimFlatName(t, end + 2) != name ||
                t.substr(end + 2 + name.size(), 1) != ">")
                return false;
            if (!SimFlatAppendText(value, t.substr(textStart, end - textStart))) return false;
            // A text of blanks only is dropped, as a load without blanks drops it.
            if (value.find_first_not_of(" \t\n") == std::string::npos) value.clear();
            i = end + 2 + name.size() + 1;
        }
        fields[std::string(name)] = std::move(value);
    }
}

} // namespace fiscora::sim
