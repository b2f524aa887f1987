#include "core/write/ComplementSchemas.h"

#include <cctype>
#include <set>
#include <sstream>

namespace fiscora {

namespace {

constexpr const char* kSchemaFolder = "http://www.sat.gob.mx/sitio_internet/cfd/";

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::size_t SkipSpace(const std::string& text, std::size_t at) {
    while (at < text.size() && Space(text[at])) ++at;
    return at;
}

// The value of an attribute at `at` (just after its name): `= "value"` or
// `= 'value'`, spaces allowed around "="; npos in `end` when there is none.
std::string AttributeValue(const std::string& text, std::size_t at, std::size_t& end) {
    end = std::string::npos;
    at = SkipSpace(text, at);
    if (at >= text.size() || text[at] != '=') return {};
    at = SkipSpace(text, at + 1);
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return {};
    const std::size_t close = text.find(text[at], at + 1);
    if (close == std::string::npos) return {};
    end = close + 1;
    return text.substr(at + 1, close - at - 1);
}

// Whether `text` declares version="1.1" (ventavehiculos names its version).
bool DeclaresVersion11(const std::string& text) {
    for (std::size_t at = text.find("version"); at != std::string::npos; at = text.find("version", at + 1)) {
        std::size_t end = 0;
        if (AttributeValue(text, at + 7, end) == "1.1" && end != std::string::npos) return true;
    }
    return false;
}

// The schema file of a concept complement's namespace, under the
// authority's folder; "" for another namespace. `text` is the complement.
std::string SchemaOf(const std::string& ns, const std::string& text) {
    if (ns == "http://www.sat.gob.mx/iedu") return "iedu/iedu.xsd";
    if (ns == "http://www.sat.gob.mx/terceros") return "terceros/terceros11.xsd";
    if (ns == "http://www.sat.gob.mx/acreditamiento") return "acreditamiento/AcreditamientoIEPS10.xsd";
    if (ns == "http://www.sat.gob.mx/ventavehiculos")
        return DeclaresVersion11(text) ? "ventavehiculos/ventavehiculos11.xsd" : "ventavehiculos/ventavehiculos.xsd";
    return {};
}

bool PrefixStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool PrefixPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-'; }

} // namespace

std::string MissingComplementLocations(const std::string& complements, const std::string& declared) {
    // Most documents carry no complement on their lines: nothing to read.
    if (complements.find("xmlns:") == std::string::npos) return {};
    std::set<std::string> have;
    {
        std::istringstream in(declared);
        std::string ns, location;
        while (in >> ns >> location) have.insert(ns);
    }
    std::string out;
    // Each prefixed namespace declaration, xmlns:prefix = "namespace", read
    // by hand (a regular expression per document cost more than the rest).
    for (std::size_t at = complements.find("xmlns:"); at != std::string::npos;
         at = complements.find("xmlns:", at + 1)) {
        std::size_t name = at + 6;
        if (name >= complements.size() || !PrefixStart(complements[name])) continue;
        while (name < complements.size() && PrefixPart(complements[name])) ++name;
        std::size_t end = 0;
        const std::string ns = AttributeValue(complements, name, end);
        if (end == std::string::npos || ns.empty() || have.count(ns)) continue;
        const std::string schema = SchemaOf(ns, complements);
        if (schema.empty()) continue;
        have.insert(ns);
        out += (out.empty() ? "" : " ") + ns + " " + kSchemaFolder + schema;
    }
    return out;
}

} // namespace fiscora
