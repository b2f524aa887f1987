/*
 * Validates a document against a list of schemas separated by "|" and reports the first error, as
 * text and on request as a classified fault. Each Validate overload reaches ValidateDoc, which
 * gets the compiled schema from Get (kept per thread), then GetShared (one locked cache per
 * process), then Compile. Messages::Handler collects the first error both while a schema is
 * compiled and while a document is validated. ClearCache empties the shared cache and raises a
 * generation number, by which each thread notices that its own kept schemas are out of date.
 */
#include "platform/xml/XmlSchemaValidator.h"

#include "platform/xml/XmlDocState.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlLocalSchemas.h"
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
// Owns the libxml2 schema. It is held through shared_ptr, so a validation in progress keeps its
// schema even when ClearCache drops it from the cache.
struct CompiledSchema {
    xmlSchemaPtr schema = nullptr;
    ~CompiledSchema() {
        if (schema) xmlSchemaFree(schema);
    }
};

// Keyed by the trimmed parts of the list, each followed by "|". The mutex guards the map and is
// also held during a compile.
struct SchemaCache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<CompiledSchema>> schemas;
};
SchemaCache& Cache() {
    static SchemaCache cache;
    return cache;
}

// How the validator names an element or attribute in its messages:
// "{namespace}name", or the name alone without a namespace.
std::string SchemaMessageName(const xmlNode* node) {
    std::string name = Str(node->name);
    if (node->ns && node->ns->href) return "{" + Str(node->ns->href) + "}" + name;
    return name;
}

// "{namespace}name" as the document writes it: its prefix where it declares
// one for the namespace around `node`.
std::string SchemaNameAsWritten(xmlNodePtr node, const std::string& braced) {
    // A name that does not start with a brace has no namespace part and is returned as it stands.
    if (braced.size() < 2 || braced[0] != '{') return braced;
    const std::size_t close = braced.find('}');
    if (close == std::string::npos) return braced;
    const std::string ns = braced.substr(1, close - 1), local = braced.substr(close + 1);
    // The search goes from the node up through its ancestors. For "{u}Total", ns is "u" and local
    // is "Total"; where the prefix p is bound to u the result is "p:Total".
    xmlNsPtr declared = node && node->doc ? xmlSearchNsByHref(node->doc, node, X(ns.c_str())) : nullptr;
    if (declared && declared->prefix) return Str(declared->prefix) + ":" + local;
    // The namespace is declared as the default one, so the document writes the name without a
    // prefix.
    if (declared) return local;
    return braced;
}

// Sorts by libxml2's error code; the message is consulted only where one code covers two kinds.
XmlSchemaFault::Kind SchemaFaultKind(int code, const std::string& message) {
    using K = XmlSchemaFault::Kind;
    switch (code) {
    case XML_SCHEMAV_CVC_LENGTH_VALID: return K::Length;
    case XML_SCHEMAV_CVC_MINLENGTH_VALID: return K::MinLength;
    case XML_SCHEMAV_CVC_MAXLENGTH_VALID: return K::MaxLength;
    case XML_SCHEMAV_CVC_PATTERN_VALID: return K::Pattern;
    case XML_SCHEMAV_CVC_ENUMERATION_VALID: return K::Enumeration;
    case XML_SCHEMAV_CVC_MININCLUSIVE_VALID: return K::MinInclusive;
    case XML_SCHEMAV_CVC_MAXINCLUSIVE_VALID: return K::MaxInclusive;
    case XML_SCHEMAV_CVC_MINEXCLUSIVE_VALID: return K::MinExclusive;
    case XML_SCHEMAV_CVC_MAXEXCLUSIVE_VALID: return K::MaxExclusive;
    case XML_SCHEMAV_CVC_TOTALDIGITS_VALID: return K::TotalDigits;
    case XML_SCHEMAV_CVC_FRACTIONDIGITS_VALID: return K::FractionDigits;
    // The three codes stand for atomic, list and union types; callers see a single kind.
    case XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1:
    case XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_2:
    case XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_3: return K::Datatype;
    // The first code concerns the fixed value of an attribute, the other two that of an element.
    case XML_SCHEMAV_CVC_AU:
    case XML_SCHEMAV_CVC_ELT_5_2_2_2_1:
    case XML_SCHEMAV_CVC_ELT_5_2_2_2_2: return K::FixedValue;
    case XML_SCHEMAV_CVC_COMPLEX_TYPE_4: return K::MissingAttribute;
    case XML_SCHEMAV_CVC_COMPLEX_TYPE_3_2_1:
    case XML_SCHEMAV_CVC_COMPLEX_TYPE_3_2_2: return K::AttributeNotAllowed;
    case XML_SCHEMAV_ELEMENT_CONTENT:
        // The one code says both: the element that stands where it may not,
        // or the element whose content ended before what it must hold.
        return message.find("Missing child element") != std::string::npos ? K::MissingChild : K::ElementNotExpected;
    case XML_SCHEMAV_CVC_ELT_1: return K::UndeclaredElement;
    default: return K::Other;
    }
}

// The validator's first error as a fault: its kind, and the element and
// attribute it concerns as the document writes them.
void FillSchemaFault(XmlSchemaFault& fault, const xmlError* err, const std::string& message) {
    using K = XmlSchemaFault::Kind;
    // Reset first, then message and kind are set before any early return, so these two hold even
    // when the error names no element.
    fault = XmlSchemaFault{};
    fault.message = message;
    fault.kind = SchemaFaultKind(err->code, message);
    const std::string s1 = err->str1 ? err->str1 : "", s2 = err->str2 ? err->str2 : "", s3 = err->str3 ? err->str3 : "";
    auto* node = static_cast<xmlNodePtr>(err->node);
    // An error may be reported on the attribute itself; the fault's element is then the one that
    // carries it.
    if (node && node->type == XML_ATTRIBUTE_NODE) node = node->parent;
    if (!node || node->type != XML_ELEMENT_NODE) return;
    fault.element = QName(node);
    if (node->ns && node->ns->href) fault.elementNamespace = Str(node->ns->href);
    if (node->parent && node->parent->type == XML_ELEMENT_NODE) fault.parent = QName(node->parent);
    switch (fault.kind) {
    case K::MissingAttribute: fault.attribute = SchemaNameAsWritten(node, s1); return;
    case K::ElementNotExpected:
    case K::MissingChild: {
        // "Expected is ( {ns}A )." or "Expected is one of ( {ns}A, {ns}B )."
        const std::size_t open = message.find("Expected is"), from = message.find("( ", open);
        // When the opening words are missing, open is npos, the search for "( " fails as well, and
        // expected stays empty.
        const std::size_t to = from == std::string::npos ? from : message.find(" )", from);
        if (open == std::string::npos || to == std::string::npos) return;
        const std::string list = message.substr(from + 2, to - from - 2);
        // For the list "{u}A, {u}B" the first comma is at 4, giving "{u}A"; the next name starts
        // at 6 and runs to the end at 10, giving "{u}B"; at becomes 12 and the loop ends.
        for (std::size_t at = 0; at <= list.size();) {
            std::size_t comma = list.find(", ", at);
            if (comma == std::string::npos) comma = list.size();
            if (comma > at) fault.expected.push_back(SchemaNameAsWritten(node, list.substr(at, comma - at)));
            at = comma + 2;
        }
        return;
    }
    default: break;
    }
    // The attribute a value fault concerns: the one whose name the
    // validator's message opens with.
    const std::string opening = "Element '" + SchemaMessageName(node) + "', attribute '";
    if (message.rfind(opening, 0) == 0) {
        for (xmlAttrPtr a = node->properties; a; a = a->next) {
            // The closing quote is part of the comparison, so an attribute whose name merely
            // begins another's does not match: Total is not taken for TotalX.
            const std::string named = opening + SchemaMessageName(reinterpret_cast<xmlNodePtr>(a)) + "': ";
            if (message.rfind(named, 0) == 0) {
                fault.attribute = QName(reinterpret_cast<xmlNodePtr>(a));
                break;
            }
        }
    }
    // A fallback for when no attribute of the element matched the message.
    if (fault.kind == K::AttributeNotAllowed && fault.attribute.empty()) fault.attribute = s1;
    switch (fault.kind) {
    case K::Length:
    case K::MinLength:
    case K::MaxLength:
        fault.value = s1;
        fault.length = s2;
        fault.limit = s3;
        break;
    case K::Pattern:
    case K::Enumeration:
    case K::MinInclusive:
    case K::MaxInclusive:
    case K::MinExclusive:
    case K::MaxExclusive:
    case K::TotalDigits:
    case K::FractionDigits:
    case K::FixedValue:
        fault.value = s1;
        fault.limit = s2;
        break;
    case K::Datatype: {
        fault.value = s1;
        // "... of the atomic type '{ns}t_Importe'."
        const std::size_t type = message.rfind(" type '");
        // Searched from the end, because the message quotes the document's value earlier and that
        // value could hold the same words. The 7 is the length of " type '".
        if (type != std::string::npos) {
            const std::size_t end = message.find('\'', type + 7);
            if (end != std::string::npos) {
                std::string name = message.substr(type + 7, end - type - 7);
                // Drops the namespace: "{u}t_Importe" becomes "t_Importe". A name without a brace,
                // such as "xs:decimal", stays whole.
                if (const std::size_t close = name.find('}'); close != std::string::npos) name.erase(0, close + 1);
                fault.limit = name;
            }
        }
        break;
    }
    default: break;
    }
}

// Receives libxml2's structured errors through the user pointer, so it must outlive the parse or
// validation it is registered for.
struct Messages {
    std::string first;
    // The first error's fault, filled when asked for.
    XmlSchemaFault* fault = nullptr;
    static void Handler(void* user, xmlErrorPtr err) {
        auto* self = static_cast<Messages*>(user);
        // Later errors are ignored once first is set; they are often consequences of the first
        // one.
        if (!err || !err->message || !self->first.empty()) return;
        if (err->level == XML_ERR_WARNING) return;
        std::string m = err->message;
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        // Filled before the line number is appended, because FillSchemaFault compares the text as
        // the validator wrote it and fault.message is to stay without the suffix.
        if (self->fault) FillSchemaFault(*self->fault, err, m);
        if (err->line > 0) m += " (line " + std::to_string(err->line) + ")";
        self->first = m;
    }
};

std::vector<std::string> SplitList(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    // The last part has no bar after it, so bar is set to the list's size and start moves one past
    // it, which ends the loop.
    while (start <= list.size()) {
        size_t bar = list.find('|', start);
        if (bar == std::string_view::npos) bar = list.size();
        std::string part(list.substr(start, bar - start));
        size_t b = part.find_first_not_of(" \t\r\n");
        size_t e = part.find_last_not_of(" \t\r\n");
        // Parts of only white space are dropped: " a.xsd | |b.xsd" gives "a.xsd" and "b.xsd".
        if (b != std::string::npos) out.push_back(part.substr(b, e - b + 1));
        start = bar + 1;
    }
    return out;
}

// Escapes for a value inside double quotes, which is how Compile writes them; an apostrophe may
// therefore stay as it is.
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
    // The parser's own messages are silenced because a failure is reported through error below.
    xmlDocPtr doc = xmlReadFile(local.string().c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        error = "No se puede leer el esquema '" + location + "'.";
        return false;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlChar* t = root ? xmlGetProp(root, X("targetNamespace")) : nullptr;
    tns = Str(t);
    // xmlGetProp returns an allocated copy that the caller must free; tns has its own text by now.
    if (t) xmlFree(t);
    xmlFreeDoc(doc);
    return true;
}

// Returns null with a reason in error when a part cannot be resolved, read or compiled. One schema
// is opened directly, several are joined through a small importing schema.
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
            // An import has to state the target namespace of the schema it brings in, so each file
            // is read once beforehand just to learn it.
            if (!TargetNamespace(part, tns, error)) return nullptr;
            std::string location = part;
            // An authority address is kept as written, and the installed loader maps it to the
            // mirror during the parse. A local path is made absolute because the in-memory schema
            // has no folder to resolve it against.
            if (!XmlResourceResolver::IsAuthorityAddress(part)) {
                std::error_code ec;
                location = std::filesystem::absolute(part, ec).string();
            }
            wrapper += "<xs:import";
            // A schema without a target namespace must be imported without this attribute.
            if (!tns.empty()) wrapper += " namespace=\"" + AttrEscape(tns) + "\"";
            wrapper += " schemaLocation=\"" + AttrEscape(location) + "\"/>";
        }
        wrapper += "</xs:schema>";
        pctxt = xmlSchemaNewMemParserCtxt(wrapper.data(), static_cast<int>(wrapper.size()));
    }
    if (!pctxt) {
        error = "No se puede leer el esquema.";
        return nullptr;
    }
    xmlSchemaSetParserStructuredErrors(pctxt, &Messages::Handler, &messages);
    xmlSchemaPtr schema = nullptr;
    {
        // Lives only for the parse, so its FirstError has to be read inside this block.
        ErrorCapture capture;
        schema = xmlSchemaParse(pctxt);
        if (!schema) {
            std::string loader = TakeLoaderError();
            // The loader's reason comes first because it names the file that could not be had,
            // whereas the parser's error tells only what followed from that; the captured error is
            // the last resort.
            error = !loader.empty() ? loader : !messages.first.empty() ? messages.first : capture.FirstError();
            if (error.empty()) error = "No se puede compilar el esquema.";
        }
    }
    // The compiled schema does not depend on the parser context, which is freed on success and
    // failure alike and before wrapper goes out of scope.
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
    // The transparent comparison (std::less<>) lets find take the string_view without building a
    // string.
    struct Kept {
        uint64_t generation = 0;
        std::map<std::string, std::shared_ptr<CompiledSchema>, std::less<>> lists;
    };
    thread_local Kept kept;
    // Read before the shared lookup. If ClearCache runs in between, the old schema is stored under
    // the old number and is dropped at this thread's next call.
    const uint64_t generation = gSchemaGeneration.load(std::memory_order_acquire);
    if (kept.generation != generation) {
        kept.lists.clear();
        kept.generation = generation;
    }
    // The key here is the raw text, so "a|b" and "a | b" are two entries in this map that share
    // one compiled schema.
    if (auto it = kept.lists.find(schemaList); it != kept.lists.end()) return it->second;
    auto compiled = GetShared(schemaList, error);
    if (compiled) {
        // Bounds the memory of a thread that sees many lists. Dropping them costs little, since
        // GetShared still has the compiled schemas.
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
    // Spacing around the bars makes no difference: " a.xsd |b.xsd" and "a.xsd|b.xsd" both give
    // "a.xsd|b.xsd|". The order of the parts does, and another order is compiled separately.
    for (const auto& p : parts) key += p + "|";
    SchemaCache& cache = Cache();
    // Compiled once per process: threads asking for a list that is being
    // compiled wait for it instead of compiling (and dropping) their own.
    std::lock_guard lock(cache.mutex);
    auto it = cache.schemas.find(key);
    if (it != cache.schemas.end()) return it->second;
    auto compiled = Compile(parts, error);
    // A failure is not cached, so a list can succeed later, for example once a lacking file has
    // been put in the mirror.
    if (!compiled) return nullptr;
    cache.schemas.emplace(key, compiled);
    return compiled;
}

// Clears reason on success. A fault that was passed in is filled only by an error of the
// validation itself, not when the schema cannot be obtained.
bool ValidateDoc(xmlDocPtr doc, std::string_view schemaList, std::string& reason, XmlSchemaFault* fault = nullptr) {
    auto compiled = Get(schemaList, reason);
    if (!compiled) return false;
    // The validation state belongs to this call, while the compiled schema is shared between
    // threads; the local shared_ptr keeps it alive until the end.
    xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(compiled->schema);
    if (!vctxt) {
        reason = "Memoria insuficiente.";
        return false;
    }
    Messages messages;
    messages.fault = fault;
    xmlSchemaSetValidStructuredErrors(vctxt, &Messages::Handler, &messages);
    int rc;
    {
        ErrorCapture quiet;
        rc = xmlSchemaValidateDoc(vctxt, doc);
    }
    xmlSchemaFreeValidCtxt(vctxt);
    // Zero means valid; a positive code (invalid document) and a negative one (internal failure)
    // both count as not valid.
    if (rc == 0) {
        reason.clear();
        return true;
    }
    // The general text covers a failure for which the handler received no error.
    reason = !messages.first.empty() ? messages.first : "El documento no cumple con su esquema.";
    return false;
}
} // namespace

// Parses the text into a document of its own, which is freed here after validation; a text that
// does not parse fails with the parser's reason.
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
    // Checked before the schema list is looked at, so an empty document gets this reason even when
    // the list is bad too.
    if (!xmlDocGetRootElement(static_cast<xmlDocPtr>(doc.rawDoc()))) {
        reason = "El documento no tiene elemento ra\xC3\xADz.";
        return false;
    }
    return ValidateDoc(static_cast<xmlDocPtr>(doc.rawDoc()), schemaList, reason);
}

bool XmlSchemaValidator::Validate(const XmlDocument& doc, std::string_view schemaList, std::string& reason,
                                  XmlSchemaFault& fault) {
    // Reset at once, so a fault from an earlier call does not survive a return that never reaches
    // the validator.
    fault = XmlSchemaFault{};
    if (!xmlDocGetRootElement(static_cast<xmlDocPtr>(doc.rawDoc()))) {
        reason = "El documento no tiene elemento ra\xC3\xADz.";
        return false;
    }
    return ValidateDoc(static_cast<xmlDocPtr>(doc.rawDoc()), schemaList, reason, &fault);
}

void XmlSchemaValidator::ClearCache() {
    XmlLocalSchemas::Forget();
    // Waits for a compile in progress, since GetShared holds the same lock throughout.
    std::lock_guard lock(Cache().mutex);
    Cache().schemas.clear();
    // Raised after the map is emptied and with the lock still held, so a thread that sees the new
    // number cannot find an old schema in the shared cache and keep it under that number.
    gSchemaGeneration.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace fiscora
