#include "platform/xml/XmlLocalSchemas.h"

#include "platform/xml/XmlDocState.h"
#include "platform/xml/XmlResourceResolver.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace fiscora {

using namespace xmlimpl;

namespace {

constexpr const char* kLocalSchemaHost = "http://www.sat.gob.mx/";
constexpr std::size_t kKeptAddresses = 1024;
constexpr int kLocalSchemaReadOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct LocalSchemaFile {
    std::string address;
    // Read when first needed: the version the schema fixes ("" for none).
    std::optional<std::string> version;
};

struct LocalSchemaIndex {
    fs::path mirror;
    std::map<std::string, std::vector<LocalSchemaFile>> byNamespace;
    std::map<std::string, std::string> namespaceOf;  // address -> target namespace
};

// The target namespaces of single files, read one file at a time as their
// addresses are asked about ("" for a file the index would not hold).
struct LocalSchemaAddresses {
    fs::path mirror;
    std::map<std::string, std::string> namespaceOf;
};

struct LocalSchemaState {
    std::mutex mutex;
    std::optional<LocalSchemaIndex> index;
    std::optional<LocalSchemaAddresses> addresses;
};
LocalSchemaState& LocalSchemas() {
    static LocalSchemaState* state = new LocalSchemaState(); // lives for the process
    return *state;
}

// The targetNamespace of the schema's root element, read without reading
// the rest of the file; nullopt when it is no schema.
std::optional<std::string> LocalTargetNamespace(const fs::path& file) {
    xmlTextReaderPtr reader = xmlReaderForFile(file.string().c_str(), nullptr, kLocalSchemaReadOptions);
    if (!reader) return std::nullopt;
    std::optional<std::string> tns;
    {
        ErrorCapture quiet;
        while (xmlTextReaderRead(reader) == 1) {
            if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
            if (Str(xmlTextReaderConstLocalName(reader)) == "schema") {
                xmlChar* t = xmlTextReaderGetAttribute(reader, X("targetNamespace"));
                tns = Str(t);
                if (t) xmlFree(t);
            }
            break;
        }
    }
    xmlFreeTextReader(reader);
    return tns;
}

LocalSchemaIndex ReadLocalSchemaIndex(const fs::path& mirror) {
    LocalSchemaIndex index;
    index.mirror = mirror;
    const fs::path root = mirror / "www.sat.gob.mx";
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".xsd" && it->is_regular_file(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const auto tns = LocalTargetNamespace(file);
        if (!tns || tns->empty()) continue;
        // The walk gives each file under the root as root/name/...: its
        // address is those names, with no look at the disk.
        const std::string address = kLocalSchemaHost + file.lexically_relative(root).generic_string();
        index.byNamespace[*tns].push_back(LocalSchemaFile{address, std::nullopt});
        index.namespaceOf[address] = *tns;
    }
    return index;
}

// The target namespace of the file `address` names, as the index would hold
// it, read from that file alone: "" unless the folder's walk would reach it
// (plain names below the root, through folders that are no links and can be
// listed) and it is a regular .xsd file declaring a target namespace.
std::string AddressTargetNamespace(const fs::path& mirror, const std::string& address) {
    const std::string_view host = kLocalSchemaHost;
    if (address.size() <= host.size() || address.compare(0, host.size(), host) != 0) return {};
    fs::path file = mirror / "www.sat.gob.mx";
    std::error_code ec;
    const std::string rest = address.substr(host.size());
    for (std::size_t at = 0;;) {
        const std::size_t slash = rest.find('/', at);
        const std::string name = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return {};
        // Every folder on the way as the walk enters it: the root wherever
        // it leads, a folder below it only when it is no link.
        const fs::file_status folder = at == 0 ? fs::status(file, ec) : fs::symlink_status(file, ec);
        if (ec || !fs::is_directory(folder) || ::access(file.c_str(), R_OK | X_OK) != 0) return {};
        file /= name;
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    if (file.extension() != ".xsd" || !fs::is_regular_file(file, ec)) return {};
    const auto tns = LocalTargetNamespace(file);
    return tns ? *tns : std::string();
}

// The value a schema fixes on the Version (or version) attribute of its
// first global element ("" when it fixes none).
std::string LocalFixedVersion(const std::string& address) {
    fs::path local;
    std::string error;
    if (!XmlResourceResolver::Resolve(address, local, error)) return {};
    xmlDocPtr doc = nullptr;
    {
        ErrorCapture quiet;
        doc = xmlReadFile(local.string().c_str(), nullptr, kLocalSchemaReadOptions);
    }
    if (!doc) return {};
    std::string fixed;
    const auto isXs = [](const xmlNode* n, const char* name) {
        return n->type == XML_ELEMENT_NODE && n->ns && Str(n->ns->href) == "http://www.w3.org/2001/XMLSchema" &&
               Str(n->name) == name;
    };
    // Depth first below the first global element, up to its first such attribute.
    const auto search = [&](auto&& self, xmlNodePtr node) -> bool {
        for (xmlNodePtr c = node->children; c; c = c->next) {
            if (isXs(c, "attribute")) {
                xmlChar* n = xmlGetProp(c, X("name"));
                const std::string attr = Str(n);
                if (n) xmlFree(n);
                if (attr == "Version" || attr == "version") {
                    xmlChar* f = xmlGetProp(c, X("fixed"));
                    fixed = Str(f);
                    if (f) xmlFree(f);
                    return true;
                }
            }
            if (c->type == XML_ELEMENT_NODE && !isXs(c, "element") && self(self, c)) return true;
        }
        return false;
    };
    if (xmlNodePtr root = xmlDocGetRootElement(doc))
        for (xmlNodePtr c = root->children; c; c = c->next)
            if (isXs(c, "element")) {
                search(search, c);
                break;
            }
    xmlFreeDoc(doc);
    return fixed;
}

// "1.10" above "1.9": the numbers of a version compared one by one.
bool LocalVersionBelow(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        long x = 0, y = 0;
        while (i < a.size() && a[i] != '.') x = x * 10 + (a[i] >= '0' && a[i] <= '9' ? a[i] - '0' : 0), ++i;
        while (j < b.size() && b[j] != '.') y = y * 10 + (b[j] >= '0' && b[j] <= '9' ? b[j] - '0' : 0), ++j;
        if (x != y) return x < y;
        ++i, ++j;
    }
    return false;
}

// The index of the mirror as it is now, read when the folder changed.
LocalSchemaIndex& CurrentLocalIndex(LocalSchemaState& state) {
    const fs::path mirror = XmlResourceResolver::MirrorFolder();
    if (!state.index || state.index->mirror != mirror) state.index = ReadLocalSchemaIndex(mirror);
    return *state.index;
}

} // namespace

std::string XmlLocalSchemas::ForNamespace(const std::string& ns, const std::string& version) {
    EnsureInit();
    LocalSchemaState& state = LocalSchemas();
    std::lock_guard lock(state.mutex);
    LocalSchemaIndex& index = CurrentLocalIndex(state);
    const auto found = index.byNamespace.find(ns);
    if (found == index.byNamespace.end() || found->second.empty()) return {};
    std::vector<LocalSchemaFile>& files = found->second;
    if (files.size() == 1) return files.front().address;
    LocalSchemaFile* highest = nullptr;
    for (LocalSchemaFile& file : files) {
        if (!file.version) file.version = LocalFixedVersion(file.address);
        if (!version.empty() && *file.version == version) return file.address;
        if (!highest || LocalVersionBelow(*highest->version, *file.version)) highest = &file;
    }
    return highest->address;
}

bool XmlLocalSchemas::Declares(const std::string& address, const std::string& ns) {
    EnsureInit();
    LocalSchemaState& state = LocalSchemas();
    std::string key = address;
    if (key.rfind("https://", 0) == 0) key = "http://" + key.substr(8);
    const fs::path mirror = XmlResourceResolver::MirrorFolder();
    std::lock_guard lock(state.mutex);
    if (state.index && state.index->mirror == mirror) {
        const auto found = state.index->namespaceOf.find(key);
        return found != state.index->namespaceOf.end() && found->second == ns;
    }
    // Without the whole index, the one file is read: a document's few
    // locations cost their own files, not the copy's.
    if (!state.addresses || state.addresses->mirror != mirror) state.addresses = LocalSchemaAddresses{mirror, {}};
    auto& known = state.addresses->namespaceOf;
    auto found = known.find(key);
    if (found == known.end()) {
        // The addresses documents name are few; a host naming ever new ones
        // keeps no more than these.
        if (known.size() >= kKeptAddresses) known.clear();
        found = known.emplace(key, AddressTargetNamespace(mirror, key)).first;
    }
    return !found->second.empty() && found->second == ns;
}

void XmlLocalSchemas::Forget() {
    LocalSchemaState& state = LocalSchemas();
    std::lock_guard lock(state.mutex);
    state.index.reset();
    state.addresses.reset();
}

} // namespace fiscora
