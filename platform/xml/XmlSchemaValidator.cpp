#include "platform/xml/XmlSchemaValidator.h"

#include "platform/xml/XmlDocState.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlResourceResolver.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace fiscora {

using namespace xmlimpl;

namespace {
struct CompiledSchema {
    xmlSchemaPtr schema = nullptr;
    ~CompiledSchema() {
        if (schema) xmlSchemaFree(schema);
    }
};

struct SchemaCache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<CompiledSchema>> schemas;
};
SchemaCache& Cache() {
    static SchemaCache cache;
    return cache;
}

struct Messages {
    std::string first;
    static void Handler(void* user, xmlErrorPtr err) {
        auto* self = static_cast<Messages*>(user);
        if (!err || !err->message || !self->first.empty()) return;
        if (err->level == XML_ERR_WARNING) return;
        std::string m = err->message;
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        if (err->line > 0) m += " (line " + std::to_string(err->line) + ")";
        self->first = m;
    }
};

std::vector<std::string> SplitList(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t bar = list.find('|', start);
        if (bar == std::string_view::npos) bar = list.size();
        std::string part(list.substr(start, bar - start));
        size_t b = part.find_first_not_of(" \t\r\n");
        size_t e = part.find_last_not_of(" \t\r\n");
        if (b != std::string::npos) out.push_back(part.substr(b, e - b + 1));
        start = bar + 1;
    }
    return out;
}

std::string AttrEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// The targetNamespace of a schema file ("" for none); false with a reason
// when the file cannot be read.
bool TargetNamespace(const std::string& location, std::string& tns, std::string& error) {
    std::filesystem::path local;
    if (!XmlResourceResolver::Resolve(location, local, error)) return false;
    xmlDocPtr doc = xmlReadFile(local.string().c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        error = "The schema '" + location + "' cannot be read.";
        return false;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlChar* t = root ? xmlGetProp(root, X("targetNamespace")) : nullptr;
    tns = Str(t);
    if (t) xmlFree(t);
    xmlFreeDoc(doc);
    return true;
}

std::shared_ptr<CompiledSchema> Compile(const std::vector<std::string>& parts, std::string& error) {
    Messages messages;
    xmlSchemaParserCtxtPtr pctxt = nullptr;
    std::string wrapper; // read by the parser context until it is freed
    if (parts.size() == 1) {
        std::filesystem::path local;
        if (!XmlResourceResolver::Resolve(parts[0], local, error)) return nullptr;
        pctxt = xmlSchemaNewParserCtxt(local.string().c_str());
    } else {
        // Several schemas: one in-memory schema imports each of them.
        wrapper = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" elementFormDefault=\"qualified\">";
        for (const std::string& part : parts) {
            std::string tns;
            if (!TargetNamespace(part, tns, error)) return nullptr;
            std::string location = part;
            if (!XmlResourceResolver::IsAuthorityAddress(part)) {
                std::error_code ec;
                location = std::filesystem::absolute(part, ec).string();
            }
            wrapper += "<xs:import";
            if (!tns.empty()) wrapper += " namespace=\"" + AttrEscape(tns) + "\"";
            wrapper += " schemaLocation=\"" + AttrEscape(location) + "\"/>";
        }
        wrapper += "</xs:schema>";
        pctxt = xmlSchemaNewMemParserCtxt(wrapper.data(), static_cast<int>(wrapper.size()));
    }
    if (!pctxt) {
        error = "The schema cannot be read.";
        return nullptr;
    }
    xmlSchemaSetParserStructuredErrors(pctxt, &Messages::Handler, &messages);
    xmlSchemaPtr schema = nullptr;
    {
        ErrorCapture capture;
        schema = xmlSchemaParse(pctxt);
        if (!schema) {
            std::string loader = TakeLoaderError();
            error = !loader.empty() ? loader : !messages.first.empty() ? messages.first : capture.FirstError();
            if (error.empty()) error = "The schema cannot be compiled.";
        }
    }
    xmlSchemaFreeParserCtxt(pctxt);
    if (!schema) return nullptr;
    auto compiled = std::make_shared<CompiledSchema>();
    compiled->schema = schema;
    return compiled;
}

// Bumped by ClearCache: the threads' kept lists are dropped with the process's.
std::atomic<uint64_t> gSchemaGeneration{0};

std::shared_ptr<CompiledSchema> GetShared(std::string_view schemaList, std::string& error);

// A thread asks for the same few lists again and again: the compiled schemas
// it was given are kept by the list's text, found without splitting the list
// or taking the process's lock. A list that failed is not kept.
std::shared_ptr<CompiledSchema> Get(std::string_view schemaList, std::string& error) {
    struct Kept {
        uint64_t generation = 0;
        std::map<std::string, std::shared_ptr<CompiledSchema>, std::less<>> lists;
    };
    thread_local Kept kept;
    const uint64_t generation = gSchemaGeneration.load(std::memory_order_acquire);
    if (kept.generation != generation) {
        kept.lists.clear();
        kept.generation = generation;
    }
    if (auto it = kept.lists.find(schemaList); it != kept.lists.end()) return it->second;
    auto compiled = GetShared(schemaList, error);
    if (compiled) {
        if (kept.lists.size() >= 64) kept.lists.clear();
        kept.lists.emplace(std::string(schemaList), compiled);
    }
    return compiled;
}

std::shared_ptr<CompiledSchema> GetShared(std::string_view schemaList, std::string& error) {
    EnsureInit();
    std::vector<std::string> parts = SplitList(schemaList);
    if (parts.empty()) {
        error = "No schema was given.";
        return nullptr;
    }
    std::string key;
    for (const auto& p : parts) key += p + "|";
    SchemaCache& cache = Cache();
    // Compiled once per process: threads asking for a list that is being
    // compiled wait for it instead of compiling (and dropping) their own.
    std::lock_guard lock(cache.mutex);
    auto it = cache.schemas.find(key);
    if (it != cache.schemas.end()) return it->second;
    auto compiled = Compile(parts, error);
    if (!compiled) return nullptr;
    cache.schemas.emplace(key, compiled);
    return compiled;
}

bool ValidateDoc(xmlDocPtr doc, std::string_view schemaList, std::string& reason) {
    auto compiled = Get(schemaList, reason);
    if (!compiled) return false;
    xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(compiled->schema);
    if (!vctxt) {
        reason = "Out of memory.";
        return false;
    }
    Messages messages;
    xmlSchemaSetValidStructuredErrors(vctxt, &Messages::Handler, &messages);
    int rc;
    {
        ErrorCapture quiet;
        rc = xmlSchemaValidateDoc(vctxt, doc);
    }
    xmlSchemaFreeValidCtxt(vctxt);
    if (rc == 0) {
        reason.clear();
        return true;
    }
    reason = !messages.first.empty() ? messages.first : "The document is not valid against its schema.";
    return false;
}
} // namespace

bool XmlSchemaValidator::Validate(std::string_view xmlText, std::string_view schemaList, std::string& reason) {
    ParseOutcome parsed = ParseBytes(xmlText, true, true, nullptr);
    if (!parsed.doc) {
        reason = parsed.error.reason;
        return false;
    }
    bool ok = ValidateDoc(parsed.doc, schemaList, reason);
    xmlFreeDoc(parsed.doc);
    return ok;
}

bool XmlSchemaValidator::Validate(const XmlDocument& doc, std::string_view schemaList, std::string& reason) {
    if (!xmlDocGetRootElement(static_cast<xmlDocPtr>(doc.rawDoc()))) {
        reason = "The document has no root element.";
        return false;
    }
    return ValidateDoc(static_cast<xmlDocPtr>(doc.rawDoc()), schemaList, reason);
}

void XmlSchemaValidator::ClearCache() {
    std::lock_guard lock(Cache().mutex);
    Cache().schemas.clear();
    gSchemaGeneration.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace fiscora
