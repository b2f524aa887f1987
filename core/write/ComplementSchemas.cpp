#include "core/write/ComplementSchemas.h"

#include <regex>
#include <set>
#include <sstream>

namespace fiscora {

namespace {

constexpr const char* kSchemaFolder = "http://www.sat.gob.mx/sitio_internet/cfd/";

// The schema file of a concept complement's namespace, under the
// authority's folder; "" for another namespace. `text` is the complement
// (ventavehiculos names its version).
std::string SchemaOf(const std::string& ns, const std::string& text) {
    if (ns == "http://www.sat.gob.mx/iedu") return "iedu/iedu.xsd";
    if (ns == "http://www.sat.gob.mx/terceros") return "terceros/terceros11.xsd";
    if (ns == "http://www.sat.gob.mx/acreditamiento") return "acreditamiento/AcreditamientoIEPS10.xsd";
    if (ns == "http://www.sat.gob.mx/ventavehiculos")
        return std::regex_search(text, std::regex(R"(version\s*=\s*["']1\.1["'])")) ? "ventavehiculos/ventavehiculos11.xsd"
                                                                                 : "ventavehiculos/ventavehiculos.xsd";
    return {};
}

} // namespace

std::string MissingComplementLocations(const std::string& complements, const std::string& declared) {
    std::set<std::string> have;
    {
        std::istringstream in(declared);
        std::string ns, location;
        while (in >> ns >> location) have.insert(ns);
    }
    std::string out;
    static const std::regex kNamespace(R"re(xmlns:[A-Za-z_][\w.-]*\s*=\s*["']([^"']+)["'])re");
    for (auto it = std::sregex_iterator(complements.begin(), complements.end(), kNamespace); it != std::sregex_iterator();
         ++it) {
        const std::string ns = (*it)[1];
        if (have.count(ns)) continue;
        const std::string schema = SchemaOf(ns, complements);
        if (schema.empty()) continue;
        have.insert(ns);
        out += (out.empty() ? "" : " ") + ns + " " + kSchemaFolder + schema;
    }
    return out;
}

} // namespace fiscora
