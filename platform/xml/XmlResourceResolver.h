#pragma once
// Where the tax authority's schemas and stylesheets are read from. Local
// paths may be native or in the host's Windows form (see Files.h). Every
// address under http://www.sat.gob.mx/ (or https) maps to the same path
// under the mirror folder: <mirror>/www.sat.gob.mx/<path>. Local files load
// as they are; any other network address is refused with a clear reason.
// Nothing is ever fetched: a file the mirror lacks is an error.
#include <filesystem>
#include <string>
#include <string_view>

namespace fiscora {

class XmlResourceResolver {
public:
    // The folder that holds "www.sat.gob.mx". By default "sat" in the
    // component's folder (ComponentFolder()), followed as that moves; an
    // empty path goes back to that default.
    static void SetMirrorFolder(const std::filesystem::path& folder);
    static std::filesystem::path MirrorFolder();

    // True for an address of the tax authority.
    static bool IsAuthorityAddress(std::string_view uri);
    // The local file for a path or an authority address. False with a
    // reason for another network address or an authority file the mirror
    // lacks.
    static bool Resolve(std::string_view uri, std::filesystem::path& local, std::string& error);

    // Installs the libxml2 external-entity loader (done by the XML platform
    // itself before any parse; idempotent).
    static void Install();
};

} // namespace fiscora
