#pragma once
// Where the tax authority's schemas and stylesheets are read from. Local
// paths may be native or in the host's Windows form (see Files.h). Every
// address under http://www.sat.gob.mx/ (or https) maps to the same path
// under the mirror folder: <mirror>/www.sat.gob.mx/<path>. Local files load
// as they are; any other network address is refused with a clear reason.
//
// A file missing from the mirror can be fetched once from its public
// address through the fetcher the host installs (the component's HTTP
// client); it is stored in the mirror and read from there ever after. With
// no fetcher installed a missing file is an error.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace fiscora {

class XmlResourceResolver {
public:
    // Fetches url; true with the body, or false with a reason.
    using Fetcher = std::function<bool(const std::string& url, std::string& body, std::string& error)>;

    // The folder that holds "www.sat.gob.mx". By default "sat" in the
    // component's folder (ComponentFolder()), followed as that moves; an
    // empty path goes back to that default.
    static void SetMirrorFolder(const std::filesystem::path& folder);
    static std::filesystem::path MirrorFolder();

    static void SetFetcher(Fetcher fetcher);

    // True for an address of the tax authority.
    static bool IsAuthorityAddress(std::string_view uri);
    // The local file for a path or an authority address (fetched into the
    // mirror when missing and a fetcher is set). False with a reason for
    // another network address or a file that cannot be had.
    static bool Resolve(std::string_view uri, std::filesystem::path& local, std::string& error);

    // Installs the libxml2 external-entity loader (done by the XML platform
    // itself before any parse; idempotent).
    static void Install();
};

} // namespace fiscora
