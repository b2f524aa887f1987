#include "sim/StampService.h"

#include "sim/PostalCodeClock.h"
#include "sim/QrCode.h"
#include "sim/SimStore.h"
#include "sim/SimText.h"
#include "sim/SimXmlGuard.h"
#include "sim/StampSigner.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/signing/Certificate.h"
#include "platform/signing/OpenSsl.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlLocalSchemas.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "platform/xml/XsltTransformer.h"

#include <libxml/tree.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <filesystem>
#include <map>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;

namespace fiscora::sim {

namespace {

const char* kSat = "http://www.sat.gob.mx/";
const char* kTfdNs = "http://www.sat.gob.mx/TimbreFiscalDigital";

// What tells the kinds of document apart and how each is checked and stamped.
struct DocumentKind {
    const char* ns;
    const char* versionAttr;
    const char* version;
    const char* schema;         // address under www.sat.gob.mx
    const char* chain;          // stylesheet under the mirror's www.sat.gob.mx
    bool sha1;
    bool tfd10;
    bool retention;
    const char* sealAttr;
    const char* certAttr;
    const char* numberAttr;
    const char* dateAttr;
    const char* placeAttr;
};

const DocumentKind kStampKinds[] = {
    {"http://www.sat.gob.mx/cfd/4", "Version", "4.0", "sitio_internet/cfd/4/cfdv40.xsd",
     "sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt", false, false, false, "Sello", "Certificado",
     "NoCertificado", "Fecha", "LugarExpedicion"},
    {"http://www.sat.gob.mx/cfd/3", "Version", "3.3", "sitio_internet/cfd/3/cfdv33.xsd",
     "sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt", false, false, false, "Sello", "Certificado",
     "NoCertificado", "Fecha", "LugarExpedicion"},
    {"http://www.sat.gob.mx/cfd/3", "version", "3.2", "sitio_internet/cfd/3/cfdv32.xsd",
     "sitio_internet/cfd/3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt", true, true, false, "sello", "certificado",
     "noCertificado", "fecha", "LugarExpedicion"},
    {"http://www.sat.gob.mx/esquemas/retencionpago/2", "Version", "2.0", "esquemas/retencionpago/2/retencionpagov2.xsd",
     "esquemas/retencionpago/2/retenciones.xslt", false, false, true, "Sello", "Certificado", "NoCertificado",
     "FechaExp", "LugarExpRetenc"},
    {"http://www.sat.gob.mx/esquemas/retencionpago/1", "Version", "1.0", "esquemas/retencionpago/1/retencionpagov1.xsd",
     "esquemas/retencionpago/1/retenciones.xslt", true, false, true, "Sello", "Cert", "NumCert", "FechaExp", ""},
};

// A refusal of the stamping checks.
struct Refused {
    std::string code;
    std::string text;
};

// The stamp's whole-tree walks go through libxml2's nodes: a wrapper object
// for each node (and a list for each element's children) cost more than the
// read.
xmlNode* StampRawNode(const XmlNodeRef& node) { return static_cast<xmlNode*>(node->rawNode()); }

std::string Attr(const XmlNodeRef& node, const char* name) {
    if (!node || !name || !*name) return {};
    Variant v = node->getAttribute(name);
    return v.IsNull() ? std::string() : Str(v);
}

XmlNodeRef Child(const XmlNodeRef& node, const char* localName) {
    if (!node) return nullptr;
    auto children = node->childNodes();
    for (long i = 0; i < children->length(); ++i) {
        auto n = children->item(i);
        if (n && n->nodeType() == XmlNodeType::Element && n->baseName() == localName) return n;
    }
    return nullptr;
}

// Any element of the namespace below `node`.
bool HasDescendantIn(const xmlNode* node, const char* ns) {
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if ((c->ns && c->ns->href && std::strcmp(reinterpret_cast<const char*>(c->ns->href), ns) == 0) ||
            HasDescendantIn(c, ns))
            return true;
    }
    return false;
}

XmlNodeRef FindDescendant(const XmlNodeRef& node, const char* localName) {
    auto children = node->childNodes();
    for (long i = 0; i < children->length(); ++i) {
        auto n = children->item(i);
        if (!n || n->nodeType() != XmlNodeType::Element) continue;
        if (n->baseName() == localName) return n;
        if (auto d = FindDescendant(n, localName)) return d;
    }
    return nullptr;
}

// The stamp's own schema for a document of this kind.
std::string StampSchema(const DocumentKind& kind) {
    return std::string(kSat) + (kind.tfd10 ? "sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigital.xsd"
                                           : "sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd");
}

// The schema list: the document's own schema and every schema of the
// authority its schemaLocation attributes name (complements).
// The namespaces of the elements below `node`, each with the version its
// first element declares.
void SimElementNamespaces(const xmlNode* node, std::map<std::string, std::string>& found) {
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (c->ns && c->ns->href) {
            const std::string ns = reinterpret_cast<const char*>(c->ns->href);
            if (!found.count(ns)) {
                std::string version;
                for (const char* name : {"Version", "version"})
                    if (xmlChar* v = xmlGetProp(c, reinterpret_cast<const xmlChar*>(name))) {
                        version = reinterpret_cast<const char*>(v);
                        xmlFree(v);
                        break;
                    }
                found.emplace(ns, version);
            }
        }
        SimElementNamespaces(c, found);
    }
}

// The schemas a received document is judged by, from the local copy of the
// authority's files alone (as a provider knows every complement of the
// authority): the kind's own, each location the document names that the
// copy holds for its namespace, and the copy's schema of every other
// namespace its elements use. A namespace the copy has no schema of is
// refused by the wildcard that demands a declaration.
std::string SchemaList(const DocumentKind& kind, const xmlNode* root, const std::string& text) {
    std::vector<std::string> list{std::string(kSat) + kind.schema};
    std::set<std::string> seen(list.begin(), list.end());
    std::set<std::string> covered{kind.ns};
    for (size_t at = text.find("schemaLocation"); at != std::string::npos; at = text.find("schemaLocation", at + 1)) {
        size_t q = text.find_first_not_of(" \t\r\n", at + 14);
        if (q == std::string::npos || text[q] != '=') continue;
        q = text.find_first_not_of(" \t\r\n", q + 1);
        if (q == std::string::npos || (text[q] != '"' && text[q] != '\'')) continue;
        size_t end = text.find(text[q], q + 1);
        if (end == std::string::npos) break;
        std::string pairs = text.substr(q + 1, end - q - 1);
        size_t p = 0;
        std::vector<std::string> words;
        while (p < pairs.size()) {
            size_t e = pairs.find_first_of(" \t\r\n", p);
            if (e == std::string::npos) e = pairs.size();
            if (e > p) words.push_back(pairs.substr(p, e - p));
            p = e + 1;
        }
        for (size_t i = 1; i < words.size(); i += 2) {
            const std::string& loc = words[i];
            if (!XmlLocalSchemas::Declares(loc, words[i - 1])) continue;
            covered.insert(words[i - 1]);
            if (seen.insert(loc).second) list.push_back(loc);
        }
    }
    std::map<std::string, std::string> used;
    SimElementNamespaces(root, used);
    for (const auto& [ns, version] : used) {
        if (covered.count(ns)) continue;
        const std::string schema = XmlLocalSchemas::ForNamespace(ns, version);
        if (!schema.empty() && seen.insert(schema).second) list.push_back(schema);
    }
    std::string joined;
    for (const auto& s : list) joined += (joined.empty() ? "" : "|") + s;
    return joined;
}

std::time_t AsnTime(const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    return timegm(&tm);
}


std::string UrlPart(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_')
            out += static_cast<char>(c);
        else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string Attribute(const char* name, std::string_view value) {
    return std::string(" ") + name + "=\"" + XmlEscapeText(value, true) + "\"";
}

struct Parsed {
    const DocumentKind* kind = nullptr;
    std::shared_ptr<XmlDocument> doc;
    XmlNodeRef root;
    std::string text;
    std::string issuerRfc, receiverRfc, total, fecha, place, serie, folio;
};

// Decodes and reads the document of the request.
std::optional<Refused> ReadDocument(const std::string& base64, Parsed& p) {
    if (base64.empty()) return Refused{"301", "XML mal formado: la solicitud no trae documento"};
    Bytes bytes;
    if (!Base64TryDecode(base64, bytes)) return Refused{"301", "XML mal formado: el documento no es Base64 válido"};
    const bool bom = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()) + (bom ? 3 : 0), bytes.size() - (bom ? 3 : 0));
    // The document travels as the bytes of its declared encoding (UTF-8); a
    // client that sends single-byte ANSI text is read as Windows-1252.
    if (IsValidUtf8(raw))
        p.text.assign(raw);
    else
        p.text = Windows1252ToUtf8(raw);
    // Kept as received (blanks included): the schema check and the chain read
    // this same tree instead of parsing the text again.
    std::string problem;
    p.doc = ParseRequestXml(p.text, problem, true);
    if (!p.doc) return Refused{"301", "XML mal formado: el documento " + problem};
    p.root = p.doc->documentElement();
    if (!p.root) return Refused{"301", "XML mal formado: el documento no tiene elemento raíz"};
    for (const auto& k : kStampKinds)
        if (p.root->namespaceURI() == k.ns && Attr(p.root, k.versionAttr) == k.version) {
            p.kind = &k;
            break;
        }
    if (!p.kind)
        return Refused{"301", "XML mal formado: el documento no es un CFDI 3.2, 3.3 o 4.0 ni un comprobante de "
                              "retenciones 1.0 o 2.0"};
    const DocumentKind& k = *p.kind;
    auto emisor = Child(p.root, "Emisor");
    auto receptor = Child(p.root, "Receptor");
    if (!k.retention) {
        const char* rfc = k.tfd10 ? "rfc" : "Rfc";
        p.issuerRfc = Attr(emisor, rfc);
        p.receiverRfc = Attr(receptor, rfc);
        p.total = Attr(p.root, k.tfd10 ? "total" : "Total");
        p.serie = Attr(p.root, k.tfd10 ? "serie" : "Serie");
        p.folio = Attr(p.root, k.tfd10 ? "folio" : "Folio");
    } else {
        bool v2 = std::string(k.version) == "2.0";
        p.issuerRfc = Attr(emisor, v2 ? "RfcE" : "RFCEmisor");
        auto nacional = Child(receptor, "Nacional");
        p.receiverRfc = nacional ? Attr(nacional, v2 ? "RfcR" : "RFCRecep") : std::string("XEXX010101000");
        p.total = Attr(Child(p.root, "Totales"), v2 ? "MontoTotOperacion" : "montoTotOperacion");
        p.folio = Attr(p.root, "FolioInt");
    }
    p.fecha = Attr(p.root, k.dateAttr);
    p.place = Attr(p.root, k.placeAttr);
    return std::nullopt;
}

std::string StylesheetPath(Simulator& sim, const char* relative) {
    fs::path mirror = sim.Options().satMirror.empty() ? fs::path() : fs::path(sim.Options().satMirror);
    return (mirror / "www.sat.gob.mx" / relative).string();
}

// The issuers' certificates, parsed once: a client sends the same few
// certificates with every document. Bounded; a certificate that does not
// parse is not kept (nullptr).
std::shared_ptr<const signing::Certificate> CachedCertificate(const std::string& base64) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const signing::Certificate>> cache;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(base64);
        if (it != cache.end()) return it->second;
    }
    std::shared_ptr<const signing::Certificate> cert;
    try {
        cert = signing::Certificate::FromBase64(base64, "Certificado");
    } catch (const std::exception&) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.size() >= 256) cache.clear();
    cache.emplace(base64, cert);
    return cert;
}

// The issue date's checks: inside the certificate's validity, at most 72
// hours old, at most five minutes ahead of the time at the place of issue.
std::optional<Refused> DateRefusal(Simulator& sim, const Parsed& p, const signing::Certificate& cert) {
    const TimeZoneRule* zone = PostalCodeClock::ZoneOf(p.place);
    if (!zone) zone = PostalCodeClock::ZoneOf("01000");
    std::time_t issued = 0;
    // A date with its offset (Retenciones 1.0) is read at that offset.
    if (!PostalCodeClock::InstantOf(p.fecha, *zone, issued))
        return Refused{"301", "XML mal formado: la fecha de emisión '" + p.fecha + "' no es una fecha"};
    std::time_t from = AsnTime(X509_get0_notBefore(cert.Handle()));
    std::time_t to = AsnTime(X509_get0_notAfter(cert.Handle()));
    if (issued < from || issued > to)
        return Refused{"305", "La fecha de emisión no está dentro de la vigencia del CSD del emisor"};
    std::time_t now = std::chrono::system_clock::to_time_t(sim.Now());
    if (now - issued > 72 * 3600)
        return Refused{"401", "Fecha y hora de generación fuera de rango: el documento tiene más de 72 horas"};
    // A document dated ahead of the time at its place of issue is refused as
    // a provider does, with five minutes' grace for clocks that differ.
    if (issued - now > 5 * 60)
        return Refused{"401", "Fecha y hora de generación fuera de rango: la fecha de emisión es posterior a la hora "
                              "del lugar de expedición"};
    return std::nullopt;
}

// The checks of a provider, after the document was read.
std::optional<Refused> Check(Simulator& sim, const Parsed& p, const std::string& sealHash, bool& duplicate) {
    const DocumentKind& k = *p.kind;
    std::string reason;
    if (!XmlSchemaValidator::Validate(*p.doc, SchemaList(k, StampRawNode(p.root), p.text), reason))
        return Refused{"301", "XML mal formado: el documento no es válido según los esquemas del SAT: " + reason};
    if (HasDescendantIn(StampRawNode(p.root), kTfdNs)) return Refused{"307", "El CFDI contiene un timbre previo"};

    std::string seal = Attr(p.root, k.sealAttr), certText = Attr(p.root, k.certAttr);
    if (seal.empty() || certText.empty()) return Refused{"302", "Sello mal formado o inválido: falta el sello o el certificado"};
    auto cert = CachedCertificate(certText);
    if (!cert) return Refused{"308", "Certificado no válido: el certificado del documento no se puede leer"};
    std::string chain;
    try {
        chain = XsltTransformer::Transform(StylesheetPath(sim, k.chain), *p.doc);
    } catch (const ComError& e) {
        return Refused{"301", "XML mal formado: no se pudo obtener la cadena original: " + e.Description()};
    }
    std::string signature;
    if (!signing::Base64Decode(seal, signature) || signature.empty() ||
        !cert->Verify(chain, signature, k.sha1 ? signing::SealDigest::Sha1 : signing::SealDigest::Sha256))
        return Refused{"302", "Sello mal formado o inválido: el sello no corresponde a la cadena original del documento"};
    if (Attr(p.root, k.numberAttr) != cert->Number())
        return Refused{"302", "Sello mal formado o inválido: el número de certificado no corresponde al certificado"};
    if (const std::string certRfc = StampService::CertificateRfc(*cert); certRfc != p.issuerRfc)
        return Refused{"303", "Sello no corresponde al emisor: el certificado es de '" + certRfc + "' y el emisor es '" +
                                  p.issuerRfc + "'"};

    if (auto refused = DateRefusal(sim, p, *cert)) {
        // A document already stamped is answered with its stamp, whatever its
        // age now. Looked up only when a date refuses: a new document's one
        // lookup is the one under its seal's guard.
        if (sim.Store().FindBySeal(sealHash)) {
            duplicate = true;
            return std::nullopt;
        }
        return refused;
    }
    return std::nullopt;
}

// XPath's normalize-space: runs of blanks (space, tab, line feed, carriage
// return) as one space, none at either end.
void AppendNormalizedSpace(std::string& out, std::string_view value) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    bool pending = false, any = false;
    for (char c : value) {
        if (blank(c)) {
            pending = any;
            continue;
        }
        if (pending) out += ' ';
        out += c;
        pending = false;
        any = true;
    }
}

// Stamps the document of `p`, whose tree becomes the stamped document.
StoredStamp MakeStamp(Simulator& sim, Parsed& p, const std::string& sealHash, const StampRequest& request) {
    const DocumentKind& k = *p.kind;
    StampSigner& signer = sim.Signer();
    StoredStamp s;
    s.record.uuid = NewUuid();
    s.record.sealHash = sealHash;
    s.record.documentId = request.Get("DocumentId");
    s.record.businessEntityId = request.Get("BusinessEntityId");
    s.record.issuerRfc = p.issuerRfc;
    s.record.receiverRfc = p.receiverRfc;
    s.record.total = p.total;
    s.record.version = k.version;
    s.record.certificationDate = PostalCodeClock::LocalTimeText(sim.Now(), *PostalCodeClock::ZoneOf("01000"));
    s.record.sends = 1;
    s.cfdSeal = Attr(p.root, k.sealAttr);
    s.satCertificate = signer.CertificateNumber();
    s.expeditionDate = p.fecha;
    s.serie = p.serie;
    s.folio = p.folio;

    std::string open = std::string("<tfd:TimbreFiscalDigital xmlns:tfd=\"") + kTfdNs +
                       "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"" + kTfdNs +
                       (k.tfd10 ? " http://www.sat.gob.mx/sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigital.xsd\""
                                : " http://www.sat.gob.mx/sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd\"");
    // The stamp's attributes in order, and its chain as the authority's
    // stylesheet writes it: "||", each value with its blanks collapsed and
    // trimmed (XPath's normalize-space) after a "|", then "||" (the optional
    // Leyenda is never written).
    const std::pair<const char*, std::string_view> fields10[] = {
        {"version", "1.0"}, {"UUID", s.record.uuid}, {"FechaTimbrado", s.record.certificationDate},
        {"selloCFD", s.cfdSeal}, {"noCertificadoSAT", s.satCertificate}};
    const std::pair<const char*, std::string_view> fields11[] = {
        {"Version", "1.1"}, {"UUID", s.record.uuid}, {"FechaTimbrado", s.record.certificationDate},
        {"RfcProvCertif", StampSigner::kProviderRfc}, {"SelloCFD", s.cfdSeal},
        {"NoCertificadoSAT", s.satCertificate}};
    const std::span<const std::pair<const char*, std::string_view>> fields =
        k.tfd10 ? std::span<const std::pair<const char*, std::string_view>>(fields10)
                : std::span<const std::pair<const char*, std::string_view>>(fields11);
    std::string attrs;
    s.tfdChain = "|";
    for (const auto& [name, value] : fields) {
        attrs += Attribute(name, value);
        s.tfdChain += '|';
        AppendNormalizedSpace(s.tfdChain, value);
    }
    s.tfdChain += "||";
    // The stamp is parsed once: its seal added (the last attribute, as the
    // stamp's text has it), checked, then moved into the document.
    auto tfdDoc = XmlDocument::Create();
    if (!tfdDoc->loadXML(open + attrs + "/>")) throw std::runtime_error("the stamp does not load");
    s.satSeal = signer.Sign(s.tfdChain, k.tfd10);
    tfdDoc->documentElement()->setAttribute(k.tfd10 ? "selloSAT" : "SelloSAT", Variant(s.satSeal));
    // The received document passed its schemas before it was stamped, and the
    // stamp is its only change: the stamp is checked on its own rather than
    // the whole stamped document parsed and checked a second time.
    std::string reason;
    if (!XmlSchemaValidator::Validate(*tfdDoc, StampSchema(k), reason))
        throw std::runtime_error("the stamped document is not valid: " + reason);

    // Into the document's Complemento (made before an Addenda when missing).
    // The tree the checks read is the stamped one: its blank text dropped, it
    // is the tree the received text gives loaded without blanks.
    XmlDocument* stamped = p.doc.get();
    stamped->stripBlankText();
    auto root = p.root;
    auto complemento = Child(root, "Complemento");
    if (!complemento) {
        std::string prefix = root->prefix();
        complemento = stamped->createNode(XmlNodeType::Element, prefix.empty() ? "Complemento" : prefix + ":Complemento",
                                          root->namespaceURI());
        if (auto addenda = Child(root, "Addenda"))
            root->insertBefore(complemento, addenda);
        else
            root->appendChild(complemento);
    }
    complemento->appendChild(tfdDoc->documentElement());
    s.stampedXml = stamped->xml();

    std::string last8 = s.cfdSeal.size() > 8 ? s.cfdSeal.substr(s.cfdSeal.size() - 8) : s.cfdSeal;
    std::string url = std::string(k.retention ? "https://prodretencionverificacion.clouda.sat.gob.mx/"
                                              : "https://verificacfdi.facturaelectronica.sat.gob.mx/default.aspx") +
                      "?id=" + s.record.uuid + "&re=" + UrlPart(p.issuerRfc) + "&rr=" + UrlPart(p.receiverRfc) +
                      "&tt=" + UrlPart(p.total) + "&fe=" + UrlPart(last8);
    s.qrPngBase64 = Base64Encode(QrCode::Png(url));
    if (auto ccp = FindDescendant(Child(root, "Complemento"), "CartaPorte")) {
        s.ccpFolio = Attr(ccp, "IdCCP");
        if (!s.ccpFolio.empty()) {
            std::string ccpUrl = "https://verificacfdi.facturaelectronica.sat.gob.mx/verificaccp/default.aspx?IdCCP=" +
                                 UrlPart(s.ccpFolio) + "&FechaOrig=" + UrlPart(p.fecha) +
                                 "&FechaTimb=" + UrlPart(s.record.certificationDate);
            s.ccpQrPngBase64 = Base64Encode(QrCode::Png(ccpUrl));
        }
    }
    return s;
}

// One stamping at a time per seal (different documents stamp in parallel):
// the second request of a seal waits and then finds the first one's stamp.
class SealGuard {
public:
    explicit SealGuard(const std::string& sealHash) : hash_(sealHash) {
        std::unique_lock<std::mutex> lock(mutex_);
        free_.wait(lock, [&] { return busy_.count(hash_) == 0; });
        busy_.insert(hash_);
    }
    ~SealGuard() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_.erase(hash_);
        }
        free_.notify_all();
    }
    SealGuard(const SealGuard&) = delete;
    SealGuard& operator=(const SealGuard&) = delete;

private:
    std::string hash_;
    static inline std::mutex mutex_;
    static inline std::condition_variable free_;
    static inline std::set<std::string> busy_;
};

} // namespace

SimAnswer StampService::StampedAnswer(const StoredStamp& s, const std::string& message) {
    SimAnswer a;
    a.contentType = "application/xml; charset=utf-8";
    a.body = Simulator::ResponseXml({{"StatusId", "3"},
                                     {"StatusMessage", message},
                                     {"ResponseValue", ""},
                                     {"Uuid", s.record.uuid},
                                     {"CertificationDate", s.record.certificationDate},
                                     {"CfdSeal", s.cfdSeal},
                                     {"SatCertificate", s.satCertificate},
                                     {"SatSeal", s.satSeal},
                                     {"ComplementOriginalString", s.tfdChain},
                                     {"BidimentionalCode", s.qrPngBase64},
                                     {"CCP_BidimentionalCode", s.ccpQrPngBase64},
                                     {"CCP_FolioFiscal", s.ccpFolio},
                                     {"DocumentXml", Base64Encode(s.stampedXml)},
                                     {"ExpeditionDate", s.expeditionDate},
                                     {"DocumentId", s.record.documentId},
                                     {"Cancellation_IsCancellable", ""},
                                     {"Cancellation_State", ""},
                                     {"Cancellation_CancellationStatus", ""},
                                     {"Cancellation_StatusCode", ""},
                                     {"Cancellation_ListResult", ""}});
    a.outcome = "stamped " + s.record.uuid;
    return a;
}

SimAnswer StampService::Stamp(ActionContext& ctx) {
    Simulator& sim = ctx.sim;
    Parsed p;
    if (auto refused = ReadDocument(ctx.request.Get("Document"), p)) {
        sim.Count("refused");
        return Simulator::Refusal(4, refused->code, refused->text);
    }
    if (ctx.request.Get("Token").empty()) {
        sim.Count("refused");
        return Simulator::Refusal(4, "300", "Usuario no válido: la solicitud no trae token");
    }
    if (!sim.TokenServes(ctx.request.Get("Token"), p.issuerRfc)) {
        sim.Count("refused");
        return Simulator::Refusal(4, "300", "Usuario no válido: el token no es vigente para el RFC emisor " + p.issuerRfc);
    }
    const std::string sealHash = Sha256Hex(Attr(p.root, p.kind->sealAttr));
    bool duplicate = false;   // a re-send skips the date checks; answered below
    if (auto refused = Check(sim, p, sealHash, duplicate)) {
        sim.Count("refused");
        sim.KeepRefused({refused->code, ctx.request.Get("DocumentId"), p.text});
        return Simulator::Refusal(4, refused->code, refused->text);
    }
    const std::string kPrevious = "307 - Comprobante timbrado previamente";
    SealGuard guard(sealHash);
    if (auto earlier = sim.Store().FindBySeal(sealHash)) {
        if (auto fault = sim.TakeResendFault(ctx.request.Get("Action"))) {
            // The provider refuses the resend (a token refusal, a transient
            // error) though it holds the stamp: the client must keep the
            // document as sent and send the same text again later.
            sim.Count("refused");
            SimAnswer refused = Simulator::Refusal(
                fault->statusId, fault->code.empty() ? std::string("300") : fault->code,
                fault->text.empty() ? std::string("Usuario no v\xC3\xA1lido: falla simulada del reenv\xC3\xADo") : fault->text,
                fault->responseValue);
            refused.outcome = "fault " + refused.outcome;
            return refused;
        }
        sim.Store().CountResend(earlier->record.uuid);
        sim.Count("duplicates");
        SimAnswer a = StampedAnswer(*earlier, kPrevious);
        a.outcome = "previously stamped " + earlier->record.uuid;
        return a;
    }
    StoredStamp stamp;
    try {
        stamp = MakeStamp(sim, p, sealHash, ctx.request);
        sim.Store().InsertStamp(stamp);
    } catch (const std::exception& e) {
        sim.Count("refused");
        return Simulator::Refusal(5, "999", std::string("Error no clasificado al timbrar: ") + e.what());
    }
    sim.Count("stamped");
    return StampedAnswer(stamp, "Comprobante timbrado satisfactoriamente");
}

void RegisterStampServices(Simulator& sim) { sim.RegisterAction("TIMBRAR", StampService::Stamp); }

std::string StampService::CertificateRfc(const signing::Certificate& cert) {
    X509_NAME* subject = X509_get_subject_name(cert.Handle());
    int idx = X509_NAME_get_index_by_NID(subject, NID_x500UniqueIdentifier, -1);
    if (idx < 0) return {};
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx));
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0) return {};
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
    text = text.substr(0, text.find('/'));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

} // namespace fiscora::sim
