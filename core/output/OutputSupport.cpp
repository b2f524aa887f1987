/*
 * Turns host values into plain C++ types, tests paths and mail addresses before use, and
 * normalizes the text of XML files. The functions share no state. IsXmlDocumentText chains the XML
 * helpers: it decodes the bytes, replaces the declaration and parses the result. Decoding has to
 * come first, because the declaration that names the encoding is then removed.
 */
#include "core/output/OutputSupport.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"

namespace fiscora::output {

// The cast drops a fraction (2.9 gives 2); the number must fit in 32 bits.
int32_t AsLong(IHostEngine& engine, const Variant& v) { return static_cast<int32_t>(engine.GetValue(v)); }

std::string AsText(const Variant& v) { return v.IsNull() || v.IsEmpty() ? std::string() : Str(v); }

bool IsQueryablePath(const std::string& path) {
    // The unsigned type keeps UTF-8 bytes above 127 from turning negative and being taken for
    // control characters. An empty path passes, so PresentFile tests for that itself.
    for (unsigned char c : path)
        if (c < 32 || c == '<' || c == '>' || c == '|' || c == '"' || c == '*' || c == '?') return false;
    return true;
}

bool PresentFile(const std::string& path) { return !path.empty() && IsQueryablePath(path) && FileExists(path); }

std::string ErrorText(const std::exception& e) {
    // A ComError carries its message in Description(), so it is tried before the general what().
    if (auto* com = dynamic_cast<const ComError*>(&e)) return com->Description();
    return e.what();
}

bool IsValidMailAddressList(const std::string& text) {
    bool any = false;
    for (const std::string& raw : Split(text, ";")) {
        const std::string a = Trim(raw);
        if (a.empty()) continue;
        any = true;
        const std::size_t at = a.find('@');
        if (at == std::string::npos || at == 0 || a.find('@', at + 1) != std::string::npos) return false;
        const std::string domain = a.substr(at + 1);
        const std::size_t dot = domain.find('.');
        // The domain needs a dot inside it: "b.mx" passes; "b", ".mx", "b.mx." and "b..mx" do not.
        if (dot == std::string::npos || dot == 0 || domain.back() == '.' || domain.find("..") != std::string::npos)
            return false;
        for (unsigned char c : a)
            if (c <= 32 || c == 127 || c == '"' || c == '<' || c == '>' || c == ',' || c == '(' || c == ')' ||
                c == '[' || c == ']' || c == '\\' || c == ':')
                return false;
    }
    return any;
}

std::string WithoutXmlDeclaration(std::string text) {
    // The byte-order mark goes first, since it would hide both the blanks and the declaration from
    // the tests below.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    text.erase(0, start);
    if (text.rfind("<?xml", 0) == 0) {
        std::size_t end = text.find("?>");
        // A declaration that is never closed is left in place.
        if (end != std::string::npos) {
            text.erase(0, end + 2);
            std::size_t body = text.find_first_not_of(" \t\r\n");
            text.erase(0, body == std::string::npos ? text.size() : body);
        }
    }
    return text;
}

std::string DeclaredXmlText(const std::string& bytes) {
    // Without "?>" the head is empty, and the bytes come back unchanged.
    std::string head = bytes.substr(0, bytes.find("?>") == std::string::npos ? 0 : bytes.find("?>"));
    // A byte-order mark already says UTF-8, so it outranks whatever encoding is declared.
    if (head.rfind("\xEF\xBB\xBF", 0) == 0 || head.find("<?xml") == std::string::npos) return bytes;
    const std::size_t at = head.find("encoding=");
    // "encoding=" is 9 characters long, so the quote stands at `at + 9` and the name starts at `at
    // + 10`.
    if (at == std::string::npos || at + 10 > head.size()) return bytes;
    const char quote = head[at + 9];
    const std::size_t end = head.find(quote, at + 10);
    if (end == std::string::npos) return bytes;
    // Lower-casing lets "ISO-8859-1" match. A conversion changes the bytes but not the
    // declaration, which still names the old encoding until the caller strips it.
    const std::string encoding = LCase(head.substr(at + 10, end - at - 10));
    // The single-byte Western code pages the maker's services and older
    // hosts declare; anything else is read as UTF-8.
    if (encoding == "iso-8859-1" || encoding == "windows-1252" || encoding == "latin1" || encoding == "cp1252" ||
        encoding == "iso8859-1")
        return Windows1252ToUtf8(std::string_view(bytes));
    return bytes;
}

bool IsXmlDocumentText(const std::string& bytes) {
    if (bytes.empty()) return false;
    auto doc = XmlDocument::Create();
    return doc->loadXML(kStampedFileDeclaration + WithoutXmlDeclaration(DeclaredXmlText(bytes))) &&
           doc->documentElement() != nullptr;
}

} // namespace fiscora::output
