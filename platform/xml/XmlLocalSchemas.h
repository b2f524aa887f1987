#pragma once
// The schemas of the tax authority that the local copy holds (the mirror
// folder of XmlResourceResolver), found by the namespace each declares as
// its target. A document's complements are judged against these alone:
// nothing is fetched, whatever address a document names.
//
// Whether an address names a file of a namespace is read from that file
// alone (its first element), kept per mirror folder. The whole index is read
// once per mirror folder, when a namespace is first looked up (the first
// element of each .xsd file under it, nothing more); where several files
// declare one namespace (ine 1.0 and 1.1, donat 1.0 and 1.1), the version
// each fixes on its element's Version (or version) attribute is read when
// first asked.
#include <string>

namespace fiscora {

class XmlLocalSchemas {
public:
    // The authority address (http://www.sat.gob.mx/...) of the local schema
    // whose target namespace is `ns`; among several, the one that fixes
    // `version`, else the one of the highest version. "" when the local
    // copy holds none.
    static std::string ForNamespace(const std::string& ns, const std::string& version);
    // Whether `address` (an authority address) names a file of the local
    // copy whose target namespace is `ns`.
    static bool Declares(const std::string& address, const std::string& ns);
    // Drops the index (the next question reads the folder again).
    static void Forget();
};

} // namespace fiscora
