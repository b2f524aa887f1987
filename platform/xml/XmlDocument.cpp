#include "platform/xml/XmlDocument.h"

#include "platform/xml/XmlCharacters.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/xml/XmlDocState.h"
#include "platform/xml/XmlResourceResolver.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <unistd.h>

namespace fiscora {

using namespace xmlimpl;

namespace {
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The value of encoding="..." in a declaration's data; "" when absent.
std::string DeclaredEncoding(const std::string& data) {
    size_t pos = data.find("encoding");
    if (pos == std::string::npos) return {};
    pos = data.find_first_of("\"'", pos);
    if (pos == std::string::npos) return {};
    char q = data[pos];
    size_t end = data.find(q, pos + 1);
    if (end == std::string::npos) return {};
    return data.substr(pos + 1, end - pos - 1);
}

// UTF-8 text to the bytes of `encoding`; a character the encoding lacks is
// written as a character reference.
bool ConvertFromUtf8(const std::string& text, const std::string& encoding, std::string& out) {
    iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    out.reserve(text.size());
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buf[4096];
    bool ok = true;
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, o - buf);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            if (errno == EILSEQ) {
                // One UTF-8 character the target cannot hold.
                unsigned char c = static_cast<unsigned char>(*in);
                int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
                if (static_cast<size_t>(len) > inLeft) len = static_cast<int>(inLeft);
                unsigned cp = len == 1 ? c : c & (0x3F >> (len - 1));
                for (int i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(in[i]) & 0x3F);
                char ref[16];
                std::snprintf(ref, sizeof ref, "&#%u;", cp);
                std::string refText = ref;
                // The reference itself is ASCII in every encoding iconv writes here.
                out += refText;
                in += len;
                inLeft -= len;
                continue;
            }
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}
} // namespace

XmlDocument::XmlDocument(std::shared_ptr<DocState> state) : XmlNode(std::move(state), nullptr, nullptr) {}
XmlDocument::~XmlDocument() = default;

std::shared_ptr<XmlDocument> XmlDocument::Create() {
    EnsureInit();
    auto state = std::make_shared<DocState>();
    state->content = std::make_shared<DocContent>();
    return std::shared_ptr<XmlDocument>(new XmlDocument(std::move(state)));
}

bool XmlDocument::loadXML(std::string_view text) {
    ParseOutcome r = ParseBytes(text, true, state_->preserveWhiteSpace, nullptr);
    if (!r.doc) {
        state_->content = std::make_shared<DocContent>();
        state_->parseError = std::move(r.error);
        return false;
    }
    state_->content = std::make_shared<DocContent>(r.doc);
    state_->parseError = XmlParseError{};
    return true;
}

bool XmlDocument::load(const std::string& path) {
    XmlParseError err;
    err.url = path;
    std::string bytes;
    bool read = false;
    if (path.find("://") != std::string::npos && path.rfind("file://", 0) != 0) {
        err.errorCode = -2146697210L;
        err.reason = "No se permite el acceso a la red: " + path;
    } else {
        std::string local = ResolvePath(path.rfind("file://", 0) == 0 ? path.substr(7) : path);
        std::ifstream in(local, std::ios::binary);
        if (in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            if (!in.bad()) {
                bytes = ss.str();
                read = true;
            }
        }
        if (!read) {
            err.errorCode = -2146697210L;
            err.reason = "El sistema no encuentra el objeto especificado: " + path;
        }
    }
    if (!read) {
        state_->content = std::make_shared<DocContent>();
        state_->parseError = std::move(err);
        return false;
    }
    ParseOutcome r = ParseBytes(bytes, false, state_->preserveWhiteSpace, path.c_str());
    if (!r.doc) {
        r.error.url = path;
        state_->content = std::make_shared<DocContent>();
        state_->parseError = std::move(r.error);
        return false;
    }
    state_->content = std::make_shared<DocContent>(r.doc);
    state_->parseError = XmlParseError{};
    return true;
}

void XmlDocument::save(const std::string& target) const {
    const std::string path = ResolvePath(target);
    std::string text = xml();
    std::string encoding;
    for (xmlNodePtr c = state_->content->doc->children; c; c = c->next) {
        if (c->type == XML_PI_NODE && xmlStrEqual(c->name, X("xml"))) {
            encoding = DeclaredEncoding(Str(c->content));
            break;
        }
    }
    std::string bytes;
    std::string enc = Lower(encoding);
    if (enc.empty() || enc == "utf-8" || enc == "utf8") {
        bytes = std::move(text);
    } else if (!ConvertFromUtf8(text, encoding, bytes)) {
        DomError("El documento no se puede escribir en la codificaci\xC3\xB3n '" + encoding + "'.");
    }
    // Written beside the target and moved into place, so that a failed write
    // never leaves a half-written file under the target's name.
    std::string temp = PartFileName(path);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) DomError("No se puede escribir el archivo '" + path + "'.");
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::remove(temp.c_str());
            DomError("No se puede escribir el archivo '" + path + "'.");
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        DomError("No se puede escribir el archivo '" + path + "'.");
    }
}

const XmlParseError& XmlDocument::parseError() const { return state_->parseError; }

bool XmlDocument::preserveWhiteSpace() const { return state_->preserveWhiteSpace; }
void XmlDocument::setPreserveWhiteSpace(bool value) { state_->preserveWhiteSpace = value; }

void XmlDocument::stripBlankText() {
    DocContent& content = *state_->content;
    if (content.doc) StripBlankText(reinterpret_cast<xmlNodePtr>(content.doc), &content.detached);
}

void XmlDocument::setProperty(std::string_view name, const Variant& value) {
    if (name == "SelectionNamespaces") {
        std::string text = Str(value);
        std::vector<std::pair<std::string, std::string>> decls;
        size_t i = 0;
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (i < text.size()) {
            while (i < text.size() && blank(text[i])) ++i;
            if (i >= text.size()) break;
            if (text.compare(i, 5, "xmlns") != 0) DomError("El valor de la propiedad SelectionNamespaces no es v\xC3\xA1lido.");
            i += 5;
            std::string prefix;
            if (i < text.size() && text[i] == ':') {
                size_t eq = text.find('=', i);
                if (eq == std::string::npos) DomError("El valor de la propiedad SelectionNamespaces no es v\xC3\xA1lido.");
                prefix = text.substr(i + 1, eq - i - 1);
                while (!prefix.empty() && blank(prefix.back())) prefix.pop_back();
                i = eq;
                if (prefix.empty() || xmlValidateNCName(X(prefix.c_str()), 0) != 0)
                    DomError("El valor de la propiedad SelectionNamespaces no es v\xC3\xA1lido.");
            }
            while (i < text.size() && blank(text[i])) ++i;
            if (i >= text.size() || text[i] != '=') DomError("El valor de la propiedad SelectionNamespaces no es v\xC3\xA1lido.");
            ++i;
            while (i < text.size() && blank(text[i])) ++i;
            if (i >= text.size() || (text[i] != '\'' && text[i] != '"'))
                DomError("El valor de la propiedad SelectionNamespaces no es v\xC3\xA1lido.");
            char q = text[i];
            size_t end = text.find(q, i + 1);
            if (end == std::string::npos) DomError("El valor de la propiedad SelectionNamespaces no es v\xC3\xA1lido.");
            decls.emplace_back(prefix, text.substr(i + 1, end - i - 1));
            i = end + 1;
        }
        state_->selectionNs = std::move(decls);
        state_->selectionNsText = text;
        return;
    }
    if (name == "SelectionLanguage") {
        std::string v = Str(value);
        if (v != "XPath" && v != "XSLPattern") DomError("El lenguaje de selecci\xC3\xB3n '" + v + "' no se admite.");
        state_->selectionLanguage = v;
        return;
    }
    static const char* const kAccepted[] = {"ProhibitDTD", "ResolveExternals", "ValidateOnParse", "NewParser",
                                            "ServerHTTPRequest", "AllowDocumentFunction", "AllowXsltScript",
                                            "MaxElementDepth", "MaxXMLSize", "UseInlineSchema"};
    for (const char* k : kAccepted)
        if (name == k) return;
    DomError("El nombre de la propiedad no es v\xC3\xA1lido: " + std::string(name));
}

Variant XmlDocument::getProperty(std::string_view name) const {
    if (name == "SelectionNamespaces") return Variant(state_->selectionNsText);
    if (name == "SelectionLanguage") return Variant(state_->selectionLanguage);
    DomError("El nombre de la propiedad no es v\xC3\xA1lido: " + std::string(name));
}

XmlNodeRef XmlDocument::documentElement() const {
    return Wrap(state_, state_->content, xmlDocGetRootElement(state_->content->doc));
}

void XmlDocument::setDocumentElement(const XmlNodeRef& element) {
    if (!element) RaiseError(vberr::ObjectVariableNotSet);
    if (element->nodeType() != XmlNodeType::Element) DomError("El elemento del documento debe ser un elemento.");
    XmlNodeRef old = documentElement();
    if (old) replaceChild(element, old);
    else appendChild(element);
}

namespace {
void Track(DocState& state, xmlNodePtr n) {
    if (!n) RaiseError(vberr::OutOfMemory);
    state.content->detached.push_back(n);
}
void CheckQName(std::string_view name) {
    std::string n(name);
    if (n.empty() || n.find('\0') != std::string::npos || xmlValidateQName(X(n.c_str()), 0) != 0)
        DomError("El nombre '" + n + "' no es un nombre XML v\xC3\xA1lido.");
}
} // namespace

XmlNodeRef XmlDocument::createElement(std::string_view name) {
    CheckQName(name);
    std::string n(name);
    xmlNodePtr e = xmlNewDocNode(state_->content->doc, nullptr, X(n.c_str()), nullptr);
    Track(*state_, e);
    return Wrap(state_, state_->content, e);
}

XmlNodeRef XmlDocument::createProcessingInstruction(std::string_view target, std::string_view data) {
    std::string t(target), d(data);
    if (t.empty() || xmlValidateNCName(X(t.c_str()), 0) != 0) DomError("El nombre '" + t + "' no es un nombre XML v\xC3\xA1lido.");
    if (d.find("?>") != std::string::npos) DomError("A processing instruction cannot contain '?>'.");
    xmlNodePtr pi = xmlNewDocPI(state_->content->doc, X(t.c_str()), X(d.c_str()));
    Track(*state_, pi);
    return Wrap(state_, state_->content, pi);
}

XmlNodeRef XmlDocument::createTextNode(std::string_view text) {
    RequireXmlCharacters("de texto", text);
    std::string t(text);
    xmlNodePtr n = xmlNewDocText(state_->content->doc, X(t.c_str()));
    Track(*state_, n);
    return Wrap(state_, state_->content, n);
}

XmlNodeRef XmlDocument::createComment(std::string_view text) {
    std::string t(text);
    if (t.find("--") != std::string::npos || (!t.empty() && t.back() == '-'))
        DomError("A comment cannot contain '--' or end with '-'.");
    xmlNodePtr n = xmlNewDocComment(state_->content->doc, X(t.c_str()));
    Track(*state_, n);
    return Wrap(state_, state_->content, n);
}

XmlNodeRef XmlDocument::createCDATASection(std::string_view text) {
    std::string t(text);
    xmlNodePtr n = xmlNewCDataBlock(state_->content->doc, X(t.c_str()), static_cast<int>(t.size()));
    Track(*state_, n);
    return Wrap(state_, state_->content, n);
}

XmlNodeRef XmlDocument::createAttribute(std::string_view name) {
    CheckQName(name);
    std::string n(name);
    xmlAttrPtr a = xmlNewDocProp(state_->content->doc, X(n.c_str()), X(""));
    Track(*state_, reinterpret_cast<xmlNodePtr>(a));
    return Wrap(state_, state_->content, a);
}

XmlNodeRef XmlDocument::createNode(XmlNodeType type, std::string_view name, std::string_view namespaceURI) {
    switch (type) {
    case XmlNodeType::Element:
    case XmlNodeType::Attribute: {
        if (namespaceURI.empty()) return type == XmlNodeType::Element ? createElement(name) : createAttribute(name);
        CheckQName(name);
        std::string n(name), uri(namespaceURI), prefix, local = n;
        size_t colon = n.find(':');
        if (colon != std::string::npos) {
            prefix = n.substr(0, colon);
            local = n.substr(colon + 1);
        }
        if (type == XmlNodeType::Attribute && prefix.empty())
            DomError("Un atributo en un espacio de nombres necesita un prefijo.");
        xmlNsPtr ns = xmlNewNs(nullptr, X(uri.c_str()), prefix.empty() ? nullptr : X(prefix.c_str()));
        if (!ns) RaiseError(vberr::OutOfMemory);
        state_->content->looseNs.push_back(ns);
        xmlNodePtr node;
        if (type == XmlNodeType::Element) {
            node = xmlNewDocNode(state_->content->doc, ns, X(local.c_str()), nullptr);
        } else {
            xmlAttrPtr a = xmlNewDocProp(state_->content->doc, X(local.c_str()), X(""));
            if (a) a->ns = ns;
            node = reinterpret_cast<xmlNodePtr>(a);
        }
        Track(*state_, node);
        return Wrap(state_, state_->content, node);
    }
    case XmlNodeType::Text: return createTextNode("");
    case XmlNodeType::CData: return createCDATASection("");
    case XmlNodeType::Comment: return createComment("");
    case XmlNodeType::ProcessingInstruction: return createProcessingInstruction(name, "");
    default: DomError("Este tipo de nodo no se puede crear.");
    }
}

void* XmlDocument::rawDoc() const { return state_->content->doc; }

} // namespace fiscora
