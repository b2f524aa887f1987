/*
 * Scans an XPath expression once from left to right and copies it to the output, replacing only
 * name tests. Literals, numbers, variables, function names, axis names and operators pass through
 * as written. Two pieces of state carried between tokens decide what a name or a * means: whether
 * an operand has just ended, and which axis the next name test is on. The order of the branches
 * matters, since later ones rely on earlier ones having taken their characters. With cfdi
 * undeclared, cfdi:Emisor/@Rfc becomes *[name()='cfdi:Emisor']/@Rfc.
 */
#include "platform/xml/XPathNameRewriter.h"

namespace fiscora::xmlimpl {

namespace {
// Bytes from 0x80 up count as name characters, so a UTF-8 letter such as ñ stays within one name
// without being decoded.
bool NameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool NameChar(unsigned char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns the index just past the name, or i itself when no name starts there, which is how a
// missing local part shows in Rewrite.
size_t ReadNCName(std::string_view s, size_t i) {
    if (i >= s.size() || !NameStart(static_cast<unsigned char>(s[i]))) return i;
    ++i;
    while (i < s.size() && NameChar(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}
} // namespace

std::string XPathNameRewriter::Rewrite(std::string_view s, const std::set<std::string>& declared) {
    std::string out;
    out.reserve(s.size() + 32);
    // After an operand, "*" multiplies and a name is an operator (and, or, div, mod).
    bool afterOperand = false;
    enum class Axis { Element, Attribute, Namespace } axis = Axis::Element;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (Space(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            size_t end = s.find(c, i + 1);
            // An unclosed literal runs to the end of the text: end becomes the last index, so i
            // lands on s.size() and the loop stops.
            if (end == std::string_view::npos) end = s.size() - 1;
            out.append(s.substr(i, end - i + 1));
            i = end + 1;
            afterOperand = true;
            continue;
        }
        if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')) {
            size_t j = i;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
            out.append(s.substr(i, j - i));
            i = j;
            afterOperand = true;
            continue;
        }
        if (c == '.') {
            size_t n = (i + 1 < s.size() && s[i + 1] == '.') ? 2 : 1;
            out.append(s.substr(i, n));
            i += n;
            afterOperand = true;
            continue;
        }
        if (c == '$') {
            size_t j = ReadNCName(s, i + 1);
            if (j < s.size() && s[j] == ':' && j + 1 < s.size() && s[j + 1] != ':') j = ReadNCName(s, j + 1);
            out.append(s.substr(i, j - i));
            i = j;
            afterOperand = true;
            continue;
        }
        if (c == '@') {
            out.push_back(c);
            ++i;
            axis = Axis::Attribute;
            afterOperand = false;
            continue;
        }
        if (c == '*') {
            out.push_back(c);
            ++i;
            if (afterOperand) {
                afterOperand = false;
            } else {
                afterOperand = true;
                axis = Axis::Element;
            }
            continue;
        }
        if (c == ')' || c == ']') {
            out.push_back(c);
            ++i;
            afterOperand = true;
            continue;
        }
        // This branch leaves axis as the axis name set it. The catch-all branch below would reset
        // it to Element, and attribute::Rfc would then be rewritten like an element.
        if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
            out += "::";
            i += 2;
            afterOperand = false;
            continue;
        }
        if (!NameStart(static_cast<unsigned char>(c))) {
            // ( [ , / // | + - = != < <= > >= and anything else: an operator position.
            out.push_back(c);
            ++i;
            afterOperand = false;
            axis = Axis::Element;
            continue;
        }
        // A name.
        size_t j = ReadNCName(s, i);
        std::string_view first = s.substr(i, j - i);
        if (afterOperand) {
            out.append(first); // operator name
            i = j;
            afterOperand = false;
            continue;
        }
        std::string_view prefix, local = first;
        size_t k = j;
        // A doubled colon belongs to an axis name, as in child::a, so it does not start a local
        // part.
        if (k + 1 < s.size() && s[k] == ':' && s[k + 1] != ':') {
            if (s[k + 1] == '*') {
                prefix = first;
                local = "*";
                k += 2;
            } else {
                size_t m = ReadNCName(s, k + 1);
                if (m > k + 1) {
                    prefix = first;
                    local = s.substr(k + 1, m - k - 1);
                    k = m;
                }
            }
        }
        size_t look = k;
        while (look < s.size() && Space(s[look])) ++look;
        if (look < s.size() && s[look] == '(') {
            // Function call or node type test: unchanged.
            out.append(s.substr(i, k - i));
            i = k;
            afterOperand = false;
            continue;
        }
        if (prefix.empty() && look + 1 < s.size() && s[look] == ':' && s[look + 1] == ':') {
            // Axis name.
            out.append(first);
            i = j;
            axis = first == "attribute" ? Axis::Attribute : first == "namespace" ? Axis::Namespace : Axis::Element;
            afterOperand = false;
            continue;
        }
        // A name test.
        std::string written(s.substr(i, k - i));
        if (axis == Axis::Namespace || (prefix.empty() && axis == Axis::Attribute) ||
            (!prefix.empty() && declared.count(std::string(prefix)))) {
            out += written;
        } else if (local == "*") {
            // The colon is part of the compared text, so p:* matches names under prefix p but not
            // those under px.
            out += "*[starts-with(name(),'";
            out.append(prefix);
            out += ":')]";
        } else {
            // The name predicate comes right after the *, so a predicate that follows counts among
            // nodes already filtered: Concepto[2] becomes *[name()='Concepto'][2], the second
            // Concepto.
            out += "*[name()='";
            out += written;
            out += "']";
        }
        i = k;
        afterOperand = true;
        axis = Axis::Element;
    }
    return out;
}

} // namespace fiscora::xmlimpl
