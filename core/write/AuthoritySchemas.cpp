#include "core/write/AuthoritySchemas.h"

#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlSchemaValidator.h"

#include <set>
#include <string_view>

namespace fiscora {

namespace {

constexpr const char* kSitio = "http://www.sat.gob.mx/sitio_internet/cfd/";

bool IsAuthoritySchema(std::string_view location) {
    const bool authority = location.rfind("http://www.sat.gob.mx/", 0) == 0 ||
                           location.rfind("https://www.sat.gob.mx/", 0) == 0;
    return authority && location.size() > 4 && location.substr(location.size() - 4) == ".xsd";
}

// The locations (every second word) of each schemaLocation attribute in `text`.
void AddDeclaredLocations(const std::string& text, std::set<std::string>& seen, std::string& list) {
    for (std::size_t at = text.find("schemaLocation"); at != std::string::npos;
         at = text.find("schemaLocation", at + 1)) {
        std::size_t q = text.find_first_not_of(" \t\r\n", at + 14);
        if (q == std::string::npos || text[q] != '=') continue;
        q = text.find_first_not_of(" \t\r\n", q + 1);
        if (q == std::string::npos || (text[q] != '"' && text[q] != '\'')) continue;
        const std::size_t end = text.find(text[q], q + 1);
        if (end == std::string::npos) break;
        const std::string_view pairs(text.data() + q + 1, end - q - 1);
        bool location = false;
        for (std::size_t p = 0; p < pairs.size();) {
            const std::size_t start = pairs.find_first_not_of(" \t\r\n", p);
            if (start == std::string_view::npos) break;
            std::size_t stop = pairs.find_first_of(" \t\r\n", start);
            if (stop == std::string_view::npos) stop = pairs.size();
            const std::string word(pairs.substr(start, stop - start));
            if (location && IsAuthoritySchema(word) && seen.insert(word).second)
                list += (list.empty() ? "" : "|") + word;
            location = !location;
            p = stop;
        }
    }
}

} // namespace

std::string AuthoritySchemaList(const XmlDocument& doc, const std::string& text) {
    const XmlNodeRef root = doc.documentElement();
    if (!root || root->baseName() != "Comprobante") return {};
    const std::string ns = root->namespaceURI();
    std::string own;
    if (ns == "http://www.sat.gob.mx/cfd/4") {
        own = std::string(kSitio) + "4/cfdv40.xsd";
    } else if (ns == "http://www.sat.gob.mx/cfd/3") {
        const bool v33 = Str(root->getAttribute("Version")) == "3.3";
        own = std::string(kSitio) + (v33 ? "3/cfdv33.xsd" : "3/cfdv32.xsd");
    } else {
        return {};
    }
    std::set<std::string> seen{own};
    std::string list = own;
    AddDeclaredLocations(text, seen, list);
    return list;
}

std::string AuthoritySchemaRefusal(XmlDocument& doc, const std::string& text) {
    const std::string list = AuthoritySchemaList(doc, text);
    if (list.empty()) return {};
    const XmlNodeRef root = doc.documentElement();
    XmlNodeRef addenda, after;
    for (XmlNodeRef child = root->firstChild(); child; child = child->nextSibling()) {
        if (child->nodeType() == XmlNodeType::Element && child->baseName() == "Addenda" &&
            child->namespaceURI() == root->namespaceURI()) {
            addenda = child;
            after = child->nextSibling();
            root->removeChild(addenda);
            break;
        }
    }
    std::string reason;
    const bool valid = XmlSchemaValidator::Validate(doc, list, reason);
    if (addenda) {
        if (after) root->insertBefore(addenda, after);
        else root->appendChild(addenda);
    }
    if (valid) return {};
    return "El XML no cumple con el esquema del SAT: " + Trim(reason);
}

} // namespace fiscora
