// The cancellation, status, pending-request and answer actions, the key
// container and signing routes, and the authority's SOAP status service.
#include "sim/SimCancellation.h"

#include "sim/SimStore.h"
#include "sim/SimText.h"
#include "sim/SimXmlGuard.h"
#include "sim/Simulator.h"
#include "sim/StampService.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Uuid.h"
#include "platform/signing/Certificate.h"
#include "platform/signing/PrivateKey.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"

#include <httplib.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

namespace fiscora::sim {

namespace {

// 259,200 seconds. StateOf compares with >=, so a request taken at second t counts as cancelled
// from t + 259200 on, and that same second is stored as its end.
constexpr long kAcceptanceSeconds = 72 * 3600;
constexpr const char* kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";
// What Cancel answers when a request for the same CFDI is already waiting; the stored request is
// left as it was.
constexpr const char* kInProcess = "Documento se envió a cancelación en espera de aceptación";
// The namespaces of the 3.x tokens (Folios/UUID as element text): the CFDI
// cancellation namespace and, for the 3.3 retention token, the retention one.
constexpr const char* kCfdiCancellationNs = "http://cancelacfd.sat.gob.mx";
constexpr const char* kRetentionCancellationNs = "http://cancelaretenciones.sat.gob.mx";

// Uuid ignores case in both tables, so a UUID is one row however it is written. NeedsAcceptance is
// -1 when the rules decide, 0 or 1 when it was set by hand. DoneAt is NULL while a request waits.
// A CFDI without a request has no row in Cancellation.
const char* kCancellationSchema = R"SQL(
CREATE TABLE IF NOT EXISTS KnownCfdi (Uuid TEXT PRIMARY KEY COLLATE NOCASE, IssuerRfc TEXT, ReceiverRfc TEXT,
  Total TEXT, RelatedTo TEXT, NeedsAcceptance INTEGER NOT NULL DEFAULT -1);
CREATE TABLE IF NOT EXISTS Cancellation (Uuid TEXT PRIMARY KEY COLLATE NOCASE, State TEXT NOT NULL, How TEXT,
  Reason TEXT, Replacement TEXT, RequestedAt INTEGER, DoneAt INTEGER);
)SQL";

// ---- Small helpers --------------------------------------------------------------------------------

SimAnswer Xml(const std::string& body, const std::string& outcome, int status = 200) {
    // The HTTP status stays 200 unless given, also for business refusals: those are told in the
    // body, and outcome is a short label for the answer.
    SimAnswer a;
    a.status = status;
    a.body = body;
    a.contentType = "application/xml; charset=utf-8";
    a.outcome = outcome;
    return a;
}

// Success and failure share this form and status 200, so a client of the key and signing routes
// tells a failure by the text starting with ERROR.
SimAnswer StringAnswer(const std::string& text, const std::string& outcome) {
    return Xml("<string xmlns=\"http://schemas.microsoft.com/2003/10/Serialization/\">" + XmlEscapeText(text) +
                   "</string>",
               outcome);
}

// Changes only the letters a to z; other bytes, those of UTF-8 sequences included, stay as they
// are. Used to compare RFCs and UUIDs without regard to case.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Bad Base64 and an empty input both give an empty string, so callers test for emptiness and
// cannot tell the two apart.
std::string Decode64(const std::string& text) {
    Bytes out;
    if (!Base64TryDecode(text, out)) return {};
    return FromBytes(out);
}

// Reads the simulator's clock, not the system's, so the 72-hour term, the issue window and the
// dates in the answers all follow one time.
int64_t Epoch(Simulator& sim) {
    return std::chrono::duration_cast<std::chrono::seconds>(sim.Now().time_since_epoch()).count();
}

// The server's local time (UTC-6) as "yyyy-mm-ddThh:nn:ss".
std::string LocalText(int64_t epoch) {
    // The shift is made by hand and gmtime_r used on the result, so the machine's own zone plays
    // no part. Epoch 0 gives 1969-12-31T18:00:00, which is why callers test for a zero date before
    // they print it.
    std::time_t t = static_cast<std::time_t>(epoch - 6 * 3600);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    return buffer;
}

// The first element of that local name in a parsed document.
std::string ElementText(XmlDocument& doc, const std::string& name) {
    // Matching on local-name() accepts the element under any prefix or namespace and at any depth.
    // The name is pasted into the XPath text, so it has to be a plain name without an apostrophe.
    // A missing element and an empty one both give an empty string.
    XmlNodeRef n = doc.selectSingleNode("//*[local-name()='" + name + "']");
    return n ? n->text() : std::string();
}

// The parser's own reason is dropped: callers only test for null and answer with a message of
// their own.
std::shared_ptr<XmlDocument> Parse(const std::string& text) {
    if (text.empty()) return nullptr;
    std::string problem;
    return ParseRequestXml(text, problem);
}


// ---- Key containers --------------------------------------------------------------------------------

struct Pkcs12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};

// The PKCS#12 container of the key and certificate, under the fixed password.
std::string BuildContainer(const signing::PrivateKey& key, const signing::Certificate& cert) {
    // The zeros leave the algorithms and iteration counts to OpenSSL's defaults. The call does not
    // take over the key or the certificate, which stay with the caller's objects; only the
    // container is freed here.
    std::unique_ptr<PKCS12, Pkcs12Free> p12(PKCS12_create(kSimKeyContainerPassword, "CSD", key.Handle(),
                                                          cert.Handle(), nullptr, 0, 0, 0, 0, 0));
    if (!p12) throw std::runtime_error("no se pudo formar el contenedor");
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PKCS12 allocates the buffer itself, so it is copied into the
    // string and then released with OPENSSL_free.
    const int len = i2d_PKCS12(p12.get(), &der);
    if (len <= 0) throw std::runtime_error("no se pudo formar el contenedor");
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    return out;
}

// Both members are set in the value OpenContainer returns; failures to read the container or its
// password give no value at all.
struct OpenedContainer {
    std::shared_ptr<const signing::PrivateKey> key;
    std::shared_ptr<const signing::Certificate> cert;
};

// Opens a container with the password sent; nothing when either is wrong.
std::optional<OpenedContainer> OpenContainer(const std::string& der, const std::string& password) {
    // d2i_PKCS12 moves the pointer it is given, so it works on this local copy and not on the
    // string's own.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
    if (!p12) return std::nullopt;
    EVP_PKEY* pkey = nullptr;
    X509* x509 = nullptr;
    if (PKCS12_parse(p12.get(), password.c_str(), &pkey, &x509, nullptr) != 1 || !pkey || !x509) {
        // The condition also covers a container that opens but lacks the key or the certificate,
        // so one of the two may be set here; freeing a null one does nothing.
        EVP_PKEY_free(pkey);
        X509_free(x509);
        return std::nullopt;
    }
    OpenedContainer c;
    // The key's handle passes into the PrivateKey and must not be freed here. The certificate is
    // instead written out as DER and read back as a Certificate, so its X509 handle is still ours
    // and is freed below.
    c.key = std::make_shared<signing::PrivateKey>(signing::EvpPkeyPtr(pkey));
    unsigned char* certDer = nullptr;
    const int len = i2d_X509(x509, &certDer);
    std::string certText(reinterpret_cast<char*>(certDer), static_cast<size_t>(len > 0 ? len : 0));
    OPENSSL_free(certDer);
    X509_free(x509);
    c.cert = signing::Certificate::FromDer(certText, "contenedor");
    return c;
}

// Takes a DER key, its password and a DER certificate, each in Base64, and answers with one
// PKCS#12 container in Base64, which Sign can open later. The checks go from the shape of the
// request to its contents, so each refusal names the first thing found wrong.
SimAnswer GetPfx(Simulator&, const httplib::Request& req) {
    auto doc = Parse(req.body);
    if (!doc) return StringAnswer("ERROR: La solicitud no es XML", "refused malformed");
    XmlNodeRef keyFile = doc->selectSingleNode("/CreatePfxFileRequest/KeyFile/File");
    XmlNodeRef keyPassword = doc->selectSingleNode("/CreatePfxFileRequest/KeyFile/Password");
    XmlNodeRef cerFile = doc->selectSingleNode("/CreatePfxFileRequest/CerFile/File");
    if (!keyFile || !keyPassword || !cerFile)
        return StringAnswer("ERROR: Faltan la llave, su contraseña o el certificado", "refused incomplete");
    const std::string key = Decode64(keyFile->text());
    const std::string cer = Decode64(cerFile->text());
    // The password travels as the Base64 of its Windows-1252 bytes.
    const std::string password = Windows1252ToUtf8(Decode64(keyPassword->text()));
    // Decode64 gives an empty string for bad Base64 as well as for an empty element, so both end
    // in this refusal.
    if (key.empty() || cer.empty()) return StringAnswer("ERROR: La llave o el certificado no son Base64", "refused base64");
    try {
        auto certificate = signing::Certificate::FromDer(cer, "certificado");
        std::shared_ptr<const signing::PrivateKey> privateKey;
        // The inner try sets a key that cannot be opened apart from the rest: that is answered as
        // a wrong password, while failures of the certificate or of building the container reach
        // the outer catch.
        try {
            privateKey = signing::PrivateKey::FromEncryptedDer(key, password, "llave");
        } catch (const std::exception&) {
            return StringAnswer("ERROR: La contraseña de la llave privada no es válida", "refused password");
        }
        // Checked before the container is built, so a container given out holds a key and
        // certificate that belong together.
        if (!certificate->Matches(*privateKey))
            return StringAnswer("ERROR: La llave privada no corresponde al certificado", "refused pair");
        return StringAnswer(Base64Encode(BuildContainer(*privateKey, *certificate)), "pfx");
    } catch (const std::exception&) {
        return StringAnswer("ERROR: El certificado no es válido", "refused certificate");
    }
}

// ---- Signing ------------------------------------------------------------------------------------------

SimAnswer Sign(Simulator&, const httplib::Request& req) {
    // Opens the container sent, signs the document and gives it back with a Signature element
    // added. VerifySigned is the inverse: a change to the text signed here, its encoding or the
    // place of the block has to be made there too.
    auto doc = Parse(req.body);
    if (!doc) return StringAnswer("ERROR: La solicitud no es XML", "refused malformed");
    XmlNodeRef toSign = doc->selectSingleNode("/SignatureRequest/XmlToSignEncoded");
    XmlNodeRef pfx = doc->selectSingleNode("/SignatureRequest/PfxFileEncoded");
    XmlNodeRef password = doc->selectSingleNode("/SignatureRequest/PfxFilePassword");
    if (!toSign || !pfx || !password) return StringAnswer("ERROR: Solicitud de firma incompleta", "refused incomplete");
    const std::string container = Decode64(pfx->text());
    if (container.empty()) return StringAnswer("ERROR: No se recibió el certificado PFX", "refused nopfx");
    auto opened = OpenContainer(container, password->text());
    if (!opened) return StringAnswer("ERROR: El archivo PFX o su contraseña no son válidos", "refused pfx");
    // The text to sign travels as its Windows-1252 bytes. The signature is over
    // the Windows-1252 bytes of the document as this server writes it; the
    // Signature element goes last inside the root.
    const std::string bytes = Decode64(toSign->text());
    // The Windows-1252 bytes become UTF-8 for the parser. Empty bytes, a text that does not parse
    // and a document without a root all end in the one test for root below.
    auto signedDoc = bytes.empty() ? nullptr : Parse(Windows1252ToUtf8(bytes));
    XmlNodeRef root = signedDoc ? signedDoc->documentElement() : nullptr;
    if (!root) return StringAnswer("ERROR: El documento a firmar no es XML", "refused document");
    // Signed before the Signature block exists, over the document as xml() writes it and not over
    // the bytes received. Adding the block first would put it inside the signed text, and
    // VerifySigned, which takes it out, would then see other bytes.
    const std::string signature = opened->key->Sign(Utf8ToWindows1252(signedDoc->xml()), signing::SealDigest::Sha256);
    XmlNodeRef block = signedDoc->createNode(XmlNodeType::Element, "Signature", kDsigNamespace);
    XmlNodeRef value = signedDoc->createNode(XmlNodeType::Element, "SignatureValue", kDsigNamespace);
    value->setText(Base64Encode(signature));
    XmlNodeRef cert = signedDoc->createNode(XmlNodeType::Element, "X509Certificate", kDsigNamespace);
    cert->setText(opened->cert->Base64());
    // The two values sit directly under Signature, where VerifySigned looks for them: it searches
    // the block's children, not deeper levels.
    block->appendChild(value);
    block->appendChild(cert);
    root->appendChild(block);
    return StringAnswer(signedDoc->xml(), "signed");
}

// A signed text as the signing route makes it: the signer's RFC and the
// unsigned document, when the signature verifies.
struct SignedDocument {
    // The RFC comes from the certificate inside the document, not from what the document says of
    // itself. Callers must compare it with the RFC the document declares, as Cancel and Answer do.
    std::string rfc;
    std::shared_ptr<XmlDocument> doc;
};
// Checks the signature against the certificate the text carries. Gives nothing for a text that
// does not parse, a root without a Signature child, a certificate that cannot be read or a
// signature that does not match; the callers give one refusal for all of these.
std::optional<SignedDocument> VerifySigned(const std::string& text) {
    auto doc = Parse(text);
    XmlNodeRef root = doc ? doc->documentElement() : nullptr;
    XmlNodeRef block = root ? root->selectSingleNode("*[local-name()='Signature']") : nullptr;
    if (!block) return std::nullopt;
    // A missing part gives an empty string instead of stopping here; the try below then deals with
    // it.
    auto part = [&](const std::string& name) {
        XmlNodeRef n = block->selectSingleNode("*[local-name()='" + name + "']");
        return n ? n->text() : std::string();
    };
    const std::string value = part("SignatureValue");
    const std::string certificate = part("X509Certificate");
    // The block is taken out before xml() is called below, because the signature covers the
    // document without it. The document returned is therefore the unsigned one, and its values are
    // copied beforehand since the block leaves the tree.
    root->removeChild(block);
    try {
        auto cert = signing::Certificate::FromBase64(certificate, "firma");
        if (!cert->Verify(Utf8ToWindows1252(doc->xml()), Decode64(value), signing::SealDigest::Sha256))
            return std::nullopt;
        return SignedDocument{StampService::CertificateRfc(*cert), doc};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- The CFDI the authority knows and their cancellation state ----------------------------------------------

struct Cfdi {
    // kind is one upper-case letter, R being set by FindCfdi for versions 1.0 and 2.0. It and xml
    // stay empty for a CFDI known only from the KnownCfdi table, while relatedTo is filled only
    // for such a CFDI.
    std::string uuid, issuer, receiver, total, kind, xml, relatedTo;
    std::string version;  // as stamped ("" for a CFDI the service did not stamp)
    std::string certifiedAt;  // the stamp's certification date, local ("" for one the service did not stamp)
    double rate = 1;  // TipoCambio: pesos per unit of the CFDI's currency
    // -1 leaves the question to the rules in NeedsAcceptance; 0 and 1 overrule them.
    int needsAcceptance = -1;
};

// An attribute of the CFDI's root element ("" when absent).
std::string RootAttribute(const std::string& xml, const std::string& name) {
    // Works on the text without parsing it. The space after the element's name finds the start tag
    // with or without a prefix and passes over longer names that begin the same way.
    const size_t root = xml.find("Comprobante ");
    if (root == std::string::npos) return {};
    const size_t end = xml.find('>', root);
    // The leading space keeps a name from matching the end of a longer one: a search for Total
    // does not stop at SubTotal.
    const std::string key = " " + name + "=\"";
    const size_t at = xml.find(key, root);
    // A match beyond the root tag's closing bracket belongs to an inner element, so the root
    // counts as not having the attribute.
    if (at == std::string::npos || at > end) return {};
    const size_t from = at + key.size();
    const size_t close = xml.find('"', from);
    return close == std::string::npos ? std::string() : xml.substr(from, close - from);
}

// Joins two sources. The stamp, when there is one, gives the CFDI's data; the KnownCfdi row gives
// it only when there is no stamp. The row's NeedsAcceptance applies in both cases, so a stamped
// CFDI can have its acceptance set by hand.
std::optional<Cfdi> FindCfdi(Simulator& sim, const std::string& uuid) {
    if (uuid.empty()) return std::nullopt;
    auto rows = sim.Store().Query("SELECT * FROM KnownCfdi WHERE Uuid = ?1", {uuid});
    std::optional<Cfdi> c;
    if (auto stamp = sim.Store().FindByUuid(uuid)) {
        c = Cfdi{};
        c->uuid = stamp->record.uuid;
        c->issuer = stamp->record.issuerRfc;
        c->receiver = stamp->record.receiverRfc;
        c->total = stamp->record.total;
        c->version = stamp->record.version;
        c->certifiedAt = stamp->record.certificationDate;
        c->xml = stamp->stampedXml;
        // 4.0 and 3.3 write the kind's letter, 3.2 its word ("egreso") under a lower-case name.
        size_t k = c->xml.find("TipoDeComprobante=\"");
        if (k == std::string::npos) k = c->xml.find("tipoDeComprobante=\"");
        // Both spellings with their equals sign and quote are 19 characters long, so one offset
        // serves. A 3.2 value of egreso gives its first letter, E, the same letter the later
        // versions write.
        if (k != std::string::npos) c->kind = Upper(c->xml.substr(k + 19, 1));
        if (stamp->record.version == "2.0" || stamp->record.version == "1.0") c->kind = "R";
        // An absent or unreadable TipoCambio gives 0 here, and the rate then stays at 1, that is,
        // pesos.
        const double rate = std::atof(RootAttribute(c->xml, "TipoCambio").c_str());
        if (rate > 0) c->rate = rate;
    }
    if (!rows.empty()) {
        if (!c) {
            c = Cfdi{};
            c->uuid = rows[0]["Uuid"];
            c->issuer = rows[0]["IssuerRfc"];
            c->receiver = rows[0]["ReceiverRfc"];
            c->total = rows[0]["Total"];
            c->relatedTo = rows[0]["RelatedTo"];
        }
        c->needsAcceptance = std::atoi(rows[0]["NeedsAcceptance"].c_str());
    }
    return c;
}

// The authority's short window after issue: a CFDI cancelled no later than
// the working day after the day of its certification (Saturday and Sunday are
// no working days), both on the server's local clock (UTC-6, as its stamps
// are dated).
bool WithinIssueWindow(Simulator& sim, const Cfdi& c) {
    int year = 0, month = 0, day = 0;
    // A CFDI the service did not stamp has an empty date, fails this read and so counts as outside
    // the window. Only the date is used, not the hour.
    if (std::sscanf(c.certifiedAt.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3) return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    constexpr int64_t kDay = 24 * 3600;
    const int64_t certified = static_cast<int64_t>(timegm(&tm)) / kDay;
    // Days since 1970-01-01, a Thursday: 0 is Sunday, 6 Saturday.
    const auto weekday = [](int64_t d) { return (d + 4) % 7; };
    // Certified on Friday 8 March 2024, the search passes Saturday and Sunday and stops at Monday
    // 11; the window then closes as Tuesday 12 begins, at 00:00 UTC-6. The hour of certification
    // makes no difference.
    int64_t next = certified + 1;
    while (weekday(next) == 0 || weekday(next) == 6) ++next;
    return Epoch(sim) - 6 * 3600 < (next + 1) * kDay;
}

// The authority's list of cancellations that need no receiver's acceptance:
// payment receipts, transfers, payroll, retentions, egresos, CFDI to the
// generic RFCs, those cancelled within the short window after their issue,
// and totals up to 1,000 pesos.
bool NeedsAcceptance(Simulator& sim, const Cfdi& c) {
    // The flag set by hand comes before all the rules. After it, the first rule that frees the
    // CFDI ends the search, and the total decides only for what is left. The limit itself is free:
    // 1000.00 pesos needs no acceptance, while 100.00 at a rate of 17.5 counts as 1750 and does.
    if (c.needsAcceptance >= 0) return c.needsAcceptance == 1;
    if (c.kind == "P" || c.kind == "T" || c.kind == "N" || c.kind == "R" || c.kind == "E") return false;
    if (Upper(c.receiver) == "XAXX010101000" || Upper(c.receiver) == "XEXX010101000") return false;
    if (WithinIssueWindow(sim, c)) return false;
    // The limit is in pesos: a CFDI in another currency counts at its exchange rate.
    return std::atof(c.total.c_str()) * c.rate > 1000.0;
}

struct State {
    // The empty state means that the service holds no request for the UUID. In how, sin is a
    // cancellation made at once, con one the receiver accepted, and plazo one that came from the
    // term running out.
    std::string state;   // "", "pending", "cancelled", "rejected"
    std::string how;     // "sin", "con", "plazo"
    std::string reason, replacement;  // of the request the state answers
    int64_t requestedAt = 0;
    int64_t doneAt = 0;
};

// The state of a UUID; a pending request older than 72 hours on the server's
// clock becomes cancelled here.
State StateOf(Simulator& sim, const std::string& uuid) {
    // A read that may write: the term is not watched by a timer but settled whenever somebody
    // asks. Code that depends on a pending request must therefore go through here and not read the
    // table alone. The callers hold the store's lock, so the read and the update are not split.
    State s;
    auto rows = sim.Store().Query("SELECT * FROM Cancellation WHERE Uuid = ?1", {uuid});
    if (rows.empty()) return s;
    s.state = rows[0]["State"];
    s.how = rows[0]["How"];
    s.reason = rows[0]["Reason"];
    s.replacement = rows[0]["Replacement"];
    s.requestedAt = std::atoll(rows[0]["RequestedAt"].c_str());
    s.doneAt = std::atoll(rows[0]["DoneAt"].c_str());
    if (s.state == "pending" && Epoch(sim) - s.requestedAt >= kAcceptanceSeconds) {
        s.state = "cancelled";
        s.how = "plazo";
        // The end is dated when the term ran out, not when it was noticed: a request of Monday
        // 10:00 first read on Friday is recorded as cancelled on Thursday at 10:00.
        s.doneAt = s.requestedAt + kAcceptanceSeconds;
        sim.Store().Exec("UPDATE Cancellation SET State='cancelled', How='plazo', DoneAt=?2 WHERE Uuid=?1",
                         {uuid, std::to_string(s.doneAt)});
        // The stamp's own record is told as well, with the same date, as SetState does for the
        // other ways to be cancelled.
        sim.Store().MarkRemoteCancelled(uuid, LocalText(s.doneAt));
    }
    return s;
}

// The reason and replacing UUID of a request the service takes.
struct RequestReason {
    std::string reason, replacement;
};

// Moves a UUID to `state`. A request taken (`request` given) is what the
// service holds from then on, its reason and replacement included, also over
// an earlier request's; a receiver's answer keeps the request it answers.
// `at`: the moment of it on the server's clock (0: now), the one its answer
// carries, so the answer and what the service holds name the same second.
void SetState(Simulator& sim, const std::string& uuid, const std::string& state, const std::string& how,
              const std::optional<RequestReason>& request = std::nullopt, int64_t at = 0) {
    // Callers that print the date in their answer pass it in; a second reading of the clock here
    // could fall in the next second.
    if (at == 0) at = Epoch(sim);
    const std::string now = std::to_string(at);
    // The statement's parameters are all texts, so the flag goes as '1' or '0' and is compared as
    // a text in the SQL.
    const std::string taken = request ? "1" : "0";
    // One statement covers the first request and later moves. Going to pending sets RequestedAt
    // and clears DoneAt; an answer sets DoneAt and keeps RequestedAt. A request taken at 1000 and
    // accepted at 5000 ends with RequestedAt 1000 and DoneAt 5000, its reason untouched because no
    // request was passed.
    sim.Store().Exec(
        "INSERT INTO Cancellation (Uuid, State, How, Reason, Replacement, RequestedAt, DoneAt) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, CASE WHEN ?2 = 'pending' THEN NULL ELSE ?6 END) "
        "ON CONFLICT(Uuid) DO UPDATE SET State = ?2, How = ?3, "
        "Reason = CASE WHEN ?7 = '1' THEN ?4 ELSE Reason END, "
        "Replacement = CASE WHEN ?7 = '1' THEN ?5 ELSE Replacement END, "
        "DoneAt = CASE WHEN ?2 = 'pending' THEN NULL ELSE ?6 END, "
        "RequestedAt = CASE WHEN ?2 = 'pending' THEN ?6 ELSE RequestedAt END",
        {uuid, state, how, request ? request->reason : std::string(), request ? request->replacement : std::string(),
         now, taken});
    if (state == "cancelled") sim.Store().MarkRemoteCancelled(uuid, LocalText(at));
}

// The CFDI that name `uuid` as related (a related CFDI, a payment's paid document).
std::vector<std::string> NamingIt(Simulator& sim, const std::string& uuid) {
    std::vector<std::string> related;
    // Related CFDI are found by looking for the attribute in the stamped text, with both sides in
    // upper case so the UUID's case does not matter. The first parameter leaves out the CFDI
    // itself. Registered CFDI have no text to search, so the second query goes by their RelatedTo.
    for (auto& row : sim.Store().Query(
             "SELECT Uuid FROM Stamp WHERE Uuid <> ?1 AND (instr(upper(StampedXml), upper(?2)) > 0 OR "
             "instr(upper(StampedXml), upper(?3)) > 0)",
             {uuid, "CfdiRelacionado UUID=\"" + uuid + "\"", "IdDocumento=\"" + uuid + "\""}))
        related.push_back(row["Uuid"]);
    for (auto& row : sim.Store().Query("SELECT Uuid FROM KnownCfdi WHERE RelatedTo = ?1 COLLATE NOCASE", {uuid}))
        related.push_back(row["Uuid"]);
    return related;
}

// The CFDI that `c` names as related, in the order its text names them.
std::vector<std::string> NamedBy(const Cfdi& c) {
    // The opposite direction of NamingIt, read from the CFDI's own text. All the CfdiRelacionado
    // entries come first and then all the IdDocumento ones, since the text is searched once for
    // each key; the registered relation, if there is one, goes last.
    std::vector<std::string> named;
    for (const std::string key : {"CfdiRelacionado UUID=\"", "IdDocumento=\""}) {
        for (size_t at = c.xml.find(key); at != std::string::npos; at = c.xml.find(key, at + 1)) {
            const size_t from = at + key.size();
            const size_t close = c.xml.find('"', from);
            if (close != std::string::npos) named.push_back(c.xml.substr(from, close - from));
        }
    }
    if (!c.relatedTo.empty()) named.push_back(c.relatedTo);
    return named;
}

// A CFDI that relates to `uuid` and is not cancelled (other than its replacement).
bool HasLiveRelated(Simulator& sim, const std::string& uuid, const std::string& replacement) {
    // A related CFDI with a pending or rejected request still counts as live; only the cancelled
    // state frees the one it names. As StateOf is asked, a related request whose term has run out
    // counts as cancelled here.
    for (const auto& r : NamingIt(sim, uuid)) {
        // The CFDI that replaces this one names it as related, so without this step a replacement
        // would itself prevent the cancellation it was made for. An empty replacement matches no
        // UUID and skips nothing.
        if (Upper(r) == Upper(replacement)) continue;
        if (StateOf(sim, r).state != "cancelled") return true;
    }
    return false;
}

// The receipt, given in Base64, carries the RFC it is handed: the issuer's from Cancel and Status,
// the receiver's from Answer. The caller's date is used so that the receipt agrees with what
// SetState stored.
std::string Acuse(const std::string& issuer, const std::string& uuid, int64_t at, const std::string& code) {
    return Base64Encode("<?xml version=\"1.0\" encoding=\"utf-8\"?><Acuse xmlns=\"http://cancelacfd.sat.gob.mx\" "
                        "Fecha=\"" + LocalText(at) + "\" RfcEmisor=\"" + XmlEscapeText(issuer, true) +
                        "\"><Folios><UUID>" + XmlEscapeText(uuid) + "</UUID><EstatusUUID>" + code +
                        "</EstatusUUID></Folios></Acuse>");
}

// ---- The printed expression -------------------------------------------------------------------------------

struct Expression {
    // True only when all four parts were found and none is empty. Matches relies on this and is
    // called after testing it.
    bool valid = false;
    std::string re, rr, tt, id;
};

// The XML form (<expresionImpresa><re>..) or the URL form (?re=..&rr=..&tt=..&id=..).
Expression ReadExpression(const std::string& text) {
    // The text itself chooses the form: with the exact expresionImpresa start tag it is parsed as
    // XML, otherwise it is read as a query string. An XML form that does not parse gives an
    // expression that is not valid.
    Expression e;
    if (text.find("<expresionImpresa>") != std::string::npos) {
        auto doc = Parse(text);
        if (!doc) return e;
        e.re = ElementText(*doc, "re");
        e.rr = ElementText(*doc, "rr");
        e.tt = ElementText(*doc, "tt");
        e.id = ElementText(*doc, "id");
    } else {
        std::string q = text;
        const size_t mark = q.find('?');
        if (mark != std::string::npos) q = q.substr(mark + 1);
        size_t pos = 0;
        // The part after the last separator has amp set to the length, which moves pos past the
        // end and stops the loop. A text ending in a separator gives one more empty part, dropped
        // for lack of an equals sign.
        while (pos <= q.size()) {
            size_t amp = q.find('&', pos);
            if (amp == std::string::npos) amp = q.size();
            const std::string part = q.substr(pos, amp - pos);
            // Split at the first equals sign, so a value may hold others. Decoding comes after
            // both splits; done earlier, an encoded separator inside a value would cut it.
            const size_t eq = part.find('=');
            if (eq != std::string::npos) {
                const std::string k = part.substr(0, eq);
                const std::string v = PercentDecode(part.substr(eq + 1));
                if (k == "re") e.re = v;
                if (k == "rr") e.rr = v;
                if (k == "tt") e.tt = v;
                if (k == "id") e.id = v;
            }
            pos = amp + 1;
        }
    }
    e.valid = !e.re.empty() && !e.rr.empty() && !e.tt.empty() && !e.id.empty();
    return e;
}

// Whether the expression names the CFDI: both RFCs, the UUID and the total (as a number).
bool Matches(const Expression& e, const Cfdi& c) {
    // The whole text has to be a number: 100.00x is refused, while 0000000100.000000 equals
    // 100.00. Comparing numbers lets the padded form of a printed code match the total as the CFDI
    // writes it.
    char* end = nullptr;
    const double tt = std::strtod(e.tt.c_str(), &end);
    if (!end || *end != '\0') return false;
    return Upper(e.re) == Upper(c.issuer) && Upper(e.rr) == Upper(c.receiver) && Upper(e.id) == Upper(c.uuid) &&
           std::fabs(tt - std::atof(c.total.c_str())) < 0.000001;
}

// What is told to somebody who only asks: no replacement is known at this point, so each live
// related CFDI blocks. Related documents are looked at first, as in Cancel, because they block
// even a CFDI that needs no acceptance.
std::string Cancellability(Simulator& sim, const Cfdi& c) {
    if (HasLiveRelated(sim, c.uuid, "")) return "No Cancelable";
    return NeedsAcceptance(sim, c) ? "Cancelable con aceptación" : "Cancelable sin aceptación";
}

std::string HowText(const State& s) {
    if (s.how == "con") return "Cancelado con aceptación";
    if (s.how == "plazo") return "Plazo vencido";
    return "Cancelado sin aceptación";
}

// ---- Actions of the stamping service ------------------------------------------------------------------------

using Elements = std::vector<std::pair<std::string, std::string>>;

// The two status elements come first and the caller's follow in the order given. The handlers here
// use 3 for cancelled, 4 for a request waiting, 5 for a rejected one and -1 for the rest.
SimAnswer CancelAnswer(int statusId, const std::string& message, const Elements& more, const std::string& outcome) {
    Elements e{{"StatusId", std::to_string(statusId)}, {"StatusMessage", message}};
    e.insert(e.end(), more.begin(), more.end());
    return Xml(Simulator::ResponseXml(e), outcome);
}

// Checks go from the signed token itself to the sender's rights, then to the CFDI and last to its
// state, so nothing is stored until all have passed. The store's lock is held throughout: two
// requests for one UUID cannot both find it free.
SimAnswer Cancel(ActionContext& ctx) {
    Simulator& sim = ctx.sim;
    auto lock = sim.Store().Lock();
    auto signedDoc = VerifySigned(ctx.request.Get("Document"));
    if (!signedDoc) return Simulator::Refusal(-1, "301", "El token de cancelación no está firmado o su firma no es válida");
    XmlDocument& token = *signedDoc->doc;
    XmlNodeRef root = token.documentElement();
    // The form with the reason (4.0, 3.3) names the CFDI in Folio@UUID; the
    // older one (3.2) in the text of Folios/UUID, without a reason or a replacement.
    XmlNodeRef folio = token.selectSingleNode("//*[local-name()='Folio']");
    XmlNodeRef folioText = folio ? nullptr : token.selectSingleNode("/*/*[local-name()='Folios']/*[local-name()='UUID']");
    if (!root || root->baseName() != "Cancelacion" || (!folio && !folioText))
        return Simulator::Refusal(-1, "301", "El documento firmado no es un token de cancelación");
    const bool older = folioText != nullptr;
    // Only the older form is held to a namespace; its elements are found by local name, so this
    // test is what ties it to the CFDI or the retention cancellation.
    if (older && root->namespaceURI() != kCfdiCancellationNs && root->namespaceURI() != kRetentionCancellationNs)
        return Simulator::Refusal(-1, "301", "El token de cancelación no está en el espacio de nombres de cancelación");
    const std::string rfc = Str(root->getAttribute("RfcEmisor"));
    const std::string uuid = older ? folioText->text() : Str(folio->getAttribute("UUID"));
    const std::string reason = older ? std::string() : Str(folio->getAttribute("Motivo"));
    const std::string replacement = older ? std::string() : Str(folio->getAttribute("FolioSustitucion"));
    // Ties the three identities together: the certificate that signed, the issuer named in the
    // token and, in the next check, the service token of the request. The CFDI's own issuer is
    // compared further down, once it is found.
    if (signedDoc->rfc != rfc) return Simulator::Refusal(-1, "303", "El certificado no corresponde al RFC emisor");
    if (!sim.TokenServes(ctx.request.Get("Token"), rfc)) return Simulator::Refusal(-1, "401", "Token no válido para el RFC");
    if (Upper(uuid) != Upper(ctx.request.Get("UUID")))
        return Simulator::Refusal(-1, "301", "El UUID del token no es el de la solicitud");
    if (!older && reason != "01" && reason != "02" && reason != "03" && reason != "04")
        return Simulator::Refusal(-1, "301", "Motivo de cancelación no válido: '" + reason + "'");
    // The older form has an empty reason and so never meets this rule. A replacement sent with
    // another reason is accepted, but still has to pass the checks on its form below.
    if (reason == "01" && replacement.empty())
        return Simulator::Refusal(-1, "301", "El motivo 01 requiere el folio fiscal que sustituye");
    // The authority's token schema gives FolioSustitucion the UUID's form, and
    // a CFDI is never its own replacement.
    if (!replacement.empty() && !IsUuidText(replacement))
        return Simulator::Refusal(-1, "301", "FolioSustitucion no es un UUID: '" + replacement + "'");
    if (!replacement.empty() && Upper(replacement) == Upper(uuid))
        return Simulator::Refusal(-1, "301", "El folio fiscal que sustituye es el mismo que se cancela");
    auto cfdi = FindCfdi(sim, uuid);
    // An unknown UUID and one of another issuer have different codes, 205 and 203, so the lookup
    // has to come first.
    if (!cfdi) return Simulator::Refusal(-1, "205", "UUID No existe");
    if (Upper(cfdi->issuer) != Upper(rfc)) return Simulator::Refusal(-1, "203", "UUID No corresponde al emisor");
    // A 4.0 or 3.3 CFDI is cancelled only with a reason: the 3.x token carries none.
    if (older && (cfdi->version == "4.0" || cfdi->version == "3.3"))
        return Simulator::Refusal(-1, "301",
                                  "Motivo de cancelación requerido: un CFDI " + cfdi->version + " se cancela con motivo");
    // The printed expression, on either route, whenever the request carries one.
    if (!ctx.request.Get("CancellationParameters").empty()) {
        // The expression travels as the Base64 of its Windows-1252 bytes. Text that does not
        // decode ends up as an expression that is not valid, and is refused with the same message
        // as one that names another CFDI.
        const Expression e = ReadExpression(Windows1252ToUtf8(Decode64(ctx.request.Get("CancellationParameters"))));
        if (!e.valid || !Matches(e, *cfdi))
            return Simulator::Refusal(-1, "301", "La expresión impresa no corresponde al CFDI (re, rr, tt o id)");
    }
    // Settles an expired request first: one pending for over 72 hours is found cancelled here and
    // answered with 202. A rejected request matches neither test below, so the issuer may ask
    // again.
    const State s = StateOf(sim, uuid);
    const int64_t now = Epoch(sim);
    if (s.state == "cancelled") return Simulator::Refusal(-1, "202", "UUID Previamente cancelado");
    if (s.state == "pending") return CancelAnswer(-1, kInProcess, {{"Cancellation_IsCancellable", "Cancelable con aceptación"}}, "pending again");
    if (HasLiveRelated(sim, uuid, replacement))
        return CancelAnswer(-1, "No Cancelable: el CFDI tiene documentos relacionados vigentes",
                            {{"Cancellation_IsCancellable", "No Cancelable"}}, "not cancellable");
    // The request is only stored as waiting: the CFDI stays Vigente until the receiver answers
    // through Answer or StateOf finds the term over. The one reading of the clock dates the stored
    // row, the answer and the receipt.
    if (NeedsAcceptance(sim, *cfdi)) {
        SetState(sim, uuid, "pending", "", RequestReason{reason, replacement}, now);
        sim.Count("cancel.pending");
        return CancelAnswer(4, "En proceso",
                            {{"CertificationDate", LocalText(now)},
                             {"ResponseValue", Acuse(rfc, uuid, now, "201")},
                             {"Cancellation_IsCancellable", "Cancelable con aceptación"},
                             {"Cancellation_State", "Vigente"},
                             {"Cancellation_CancellationStatus", "En proceso"}},
                            "pending");
    }
    // Without a need for acceptance there is no waiting: the request and the cancellation carry
    // the same second, and SetState marks the stamp as cancelled too.
    SetState(sim, uuid, "cancelled", "sin", RequestReason{reason, replacement}, now);
    sim.Count("cancel.cancelled");
    return CancelAnswer(3, "Cancelado",
                        {{"CertificationDate", LocalText(now)},
                         {"ResponseValue", Acuse(rfc, uuid, now, "201")},
                         {"Cancellation_IsCancellable", "Cancelable sin aceptación"},
                         {"Cancellation_State", "Cancelado"},
                         {"Cancellation_CancellationStatus", "Cancelado sin aceptación"}},
                        "cancelled");
}

// Finds the CFDI by the UUID of the printed expression, then holds the other parts against it. A
// wrong total or RFC is answered as not found, just like an unknown UUID.
SimAnswer Status(ActionContext& ctx) {
    Simulator& sim = ctx.sim;
    auto lock = sim.Store().Lock();
    const Expression e = ReadExpression(Windows1252ToUtf8(Decode64(ctx.request.Get("CancellationParameters"))));
    if (!e.valid)
        return CancelAnswer(-1, "N - 601: La expresión impresa proporcionada no es válida.",
                            {{"Cancellation_State", ""}}, "status invalid");
    // Either party of the CFDI may ask: the issuer, or the receiver that
    // learns how a request it answered stands.
    const std::string token = ctx.request.Get("Token");
    if (!sim.TokenServes(token, e.re) && !sim.TokenServes(token, e.rr))
        return Simulator::Refusal(-1, "401", "Token no válido para el RFC");
    auto cfdi = FindCfdi(sim, e.id);
    if (!cfdi || !Matches(e, *cfdi))
        return CancelAnswer(-1, "N - 602: Comprobante no encontrado.", {{"Cancellation_State", "No Encontrado"}},
                            "status unknown");
    // Asking may itself complete a cancellation whose term has passed. The result then goes out as
    // Plazo vencido, with the moment the term ended as its date.
    const State s = StateOf(sim, cfdi->uuid);
    // A request the service holds answers with its reason and replacing UUID.
    // The date the service took the request goes apart from the date of what
    // it did with it: a host that learns the request late records its own date.
    const Elements base{{"CertificationDate", LocalText(s.doneAt ? s.doneAt : s.requestedAt)},
                        {"Cancellation_RequestDate", s.requestedAt ? LocalText(s.requestedAt) : std::string()},
                        {"ResponseValue", s.state.empty() ? "" : Acuse(cfdi->issuer, cfdi->uuid, s.doneAt ? s.doneAt : s.requestedAt, "201")},
                        {"Cancellation_Reason", s.reason},
                        {"Cancellation_ReplacementUuid", s.replacement}};
    // Puts what is common to the answers about a held request before the elements of its state,
    // without changing base.
    auto with = [&](Elements more) {
        Elements all = base;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    if (s.state == "cancelled")
        return CancelAnswer(3, "", with({{"Cancellation_IsCancellable", "Cancelable"}, {"Cancellation_State", "Cancelado"},
                                         {"Cancellation_CancellationStatus", HowText(s)}}),
                            "status cancelled");
    if (s.state == "pending")
        return CancelAnswer(4, "", with({{"Cancellation_IsCancellable", "Cancelable con aceptación"},
                                         {"Cancellation_State", "Vigente"},
                                         {"Cancellation_CancellationStatus", "En proceso"}}),
                            "status pending");
    if (s.state == "rejected")
        return CancelAnswer(5, "", with({{"Cancellation_IsCancellable", "Cancelable con aceptación"},
                                         {"Cancellation_State", "Vigente"},
                                         {"Cancellation_CancellationStatus", "Solicitud rechazada"}}),
                            "status rejected");
    // No request is held, so base is not used: its dates would print second 0 as a day in 1969.
    // This is also the one answer of Status that works out whether the CFDI could be cancelled.
    return CancelAnswer(-1, "", {{"CertificationDate", ""}, {"ResponseValue", ""},
                                 {"Cancellation_IsCancellable", Cancellability(sim, *cfdi)},
                                 {"Cancellation_State", "Vigente"}, {"Cancellation_CancellationStatus", ""}},
                        "status valid");
}

SimAnswer Pending(ActionContext& ctx) {
    Simulator& sim = ctx.sim;
    auto lock = sim.Store().Lock();
    auto doc = Parse(Windows1252ToUtf8(Decode64(ctx.request.Get("CancellationParameters"))));
    // Only the receiver's RFC is needed, so the parameters are not read as a full printed
    // expression. Parameters that do not decode or parse and those without rr get the same 1102.
    const std::string rfc = doc ? ElementText(*doc, "rr") : std::string();
    if (rfc.empty()) return Xml(Simulator::ResponseXml({{"StatusId", "-1"}, {"StatusMessage", "Parámetros no válidos"},
                                                        {"Cancellation_StatusCode", "1102"}}), "pending invalid");
    if (!sim.TokenServes(ctx.request.Get("Token"), rfc)) return Simulator::Refusal(-1, "401", "Token no válido para el RFC");
    std::string list;
    for (auto& row : sim.Store().Query("SELECT Uuid FROM Cancellation WHERE State = 'pending' ORDER BY RequestedAt, Uuid")) {
        auto cfdi = FindCfdi(sim, row["Uuid"]);
        if (!cfdi || Upper(cfdi->receiver) != Upper(rfc)) continue;
        // The list was read before any term was checked. StateOf settles each request, and one
        // that has just expired is left out instead of being offered to the receiver for an
        // answer.
        if (StateOf(sim, row["Uuid"]).state != "pending") continue;
        // UUIDs are joined with a bar and no bar at the ends, and the whole goes out in Base64.
        // The order is that of the requests, oldest first. An empty list has its own code, 1101,
        // instead of 1100.
        list += (list.empty() ? "" : "|") + cfdi->uuid;
    }
    if (list.empty())
        return Xml(Simulator::ResponseXml({{"StatusId", "0"}, {"StatusMessage", "No existen cancelaciones pendientes"},
                                           {"Cancellation_StatusCode", "1101"}, {"Cancellation_ListResult", ""}}),
                   "pending none");
    return Xml(Simulator::ResponseXml({{"StatusId", "0"}, {"StatusMessage", ""}, {"Cancellation_StatusCode", "1100"},
                                       {"Cancellation_ListResult", Base64Encode(list)}}),
               "pending list");
}

// The related-UUID answer: the CFDI that name `uuid` and those it names.
std::string RelatedList(Simulator& sim, const Cfdi& c) {
    // Padres holds the CFDI that name this one and Hijos those it names. They are listed whatever
    // their cancellation state, unlike in HasLiveRelated.
    auto list = [](const std::vector<std::string>& uuids) {
        std::string x;
        for (const auto& u : uuids) x += "<UUID>" + XmlEscapeText(u) + "</UUID>";
        return x;
    };
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><UuidsRelacionados Uuid=\"" + XmlEscapeText(c.uuid, true) +
           "\"><Padres>" + list(NamingIt(sim, c.uuid)) + "</Padres><Hijos>" + list(NamedBy(c)) +
           "</Hijos></UuidsRelacionados>";
}

// Serves two requests of one form: with a Respuesta it settles a pending cancellation, without one
// it lists the related CFDI. The signature proves the receiver, while the service token belongs to
// the company named in the parameters; both are checked before either use.
SimAnswer Answer(ActionContext& ctx) {
    Simulator& sim = ctx.sim;
    auto lock = sim.Store().Lock();
    // Code 1000 is the only success and the only one with StatusId 0. The acuse argument also
    // carries the related list, since both go out as ResponseValue.
    auto code = [](const std::string& c, const std::string& message, const std::string& state = {},
                   const std::string& acuse = {}) {
        return Xml(Simulator::ResponseXml({{"StatusId", c == "1000" ? "0" : "-1"},
                                           {"StatusMessage", message},
                                           {"ResponseValue", acuse},
                                           {"Cancellation_StatusCode", c},
                                           {"Cancellation_State", state}}),
                   "answer " + c);
    };
    auto signedDoc = VerifySigned(ctx.request.Get("Document"));
    if (!signedDoc) return code("1001", "La solicitud no está firmada o su firma no es válida");
    XmlNodeRef root = signedDoc->doc->documentElement();
    if (!root || root->baseName() != "SolicitudAceptacionRechazo") return code("1001", "La solicitud no es SolicitudAceptacionRechazo");
    const std::string receiver = Str(root->getAttribute("RfcReceptor"));
    const std::string uuid = ElementText(*signedDoc->doc, "UUID");
    const std::string respuesta = ElementText(*signedDoc->doc, "Respuesta");
    // The parameters name the company that sends the answer; its token serves.
    auto parameters = Parse(Windows1252ToUtf8(Decode64(ctx.request.Get("CancellationParameters"))));
    const std::string company = parameters ? ElementText(*parameters, "re") : std::string();
    if (Upper(signedDoc->rfc) != Upper(receiver)) return code("1001", "El certificado no corresponde al RFC receptor");
    if (company.empty()) return code("1001", "Los parámetros de la respuesta no traen el RFC (re)");
    if (!sim.TokenServes(ctx.request.Get("Token"), company)) return code("1001", "Token no válido para el RFC");
    // Looked up before the word of the answer is read, as both uses need it; each then tests for
    // an unknown UUID itself, the second after checking the word.
    auto cfdi = FindCfdi(sim, uuid);
    // Without a word of acceptance or rejection the request asks for the CFDI related to the UUID.
    if (respuesta.empty()) {
        if (!cfdi) return code("1001", "UUID No existe");
        return code("1000", "", "", Base64Encode(RelatedList(sim, *cfdi)));
    }
    if (respuesta != "Aceptacion" && respuesta != "Rechazo")
        return code("1004", "La respuesta debe ser Aceptacion o Rechazo");
    if (!cfdi) return code("1001", "UUID No existe");
    if (Upper(cfdi->receiver) != Upper(receiver)) return code("1005", "El UUID no corresponde al RFC receptor");
    const State s = StateOf(sim, uuid);
    // 1002 is for a request already settled, 1003 for a UUID that never had one. StateOf runs
    // first, so a receiver who answers after the 72 hours finds the request cancelled and gets
    // 1002.
    if (s.state == "cancelled" || s.state == "rejected") return code("1002", "");
    if (s.state != "pending") return code("1003", "No existe una solicitud de cancelación pendiente para el UUID");
    const int64_t now = Epoch(sim);
    if (respuesta == "Aceptacion") {
        // Passing nullopt keeps the issuer's reason and replacement in the row; a request passed
        // here would overwrite them.
        SetState(sim, uuid, "cancelled", "con", std::nullopt, now);
    } else {
        SetState(sim, uuid, "rejected", "", std::nullopt, now);
    }
    return code("1000", "", respuesta, Acuse(receiver, uuid, now, "1000"));
}

// ---- The authority's SOAP status service ---------------------------------------------------------------------

SimAnswer SoapFault(const std::string& text) {
    // Sent with status 500, as SOAP 1.1 asks for a fault over HTTP, unlike the other answers here.
    // It covers messages that cannot be understood; an expression that is wrong or unknown gets a
    // normal answer with its own code.
    SimAnswer a;
    a.status = 500;
    a.contentType = "text/xml; charset=utf-8";
    a.body = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
             "<faultcode>s:Client</faultcode><faultstring xml:lang=\"es-MX\">" +
             XmlEscapeText(text) + "</faultstring></s:Fault></s:Body></s:Envelope>";
    a.outcome = "soap fault";
    return a;
}

// The public enquiry: it takes no service token, and the printed expression alone finds the CFDI.
// The expression comes as the element's text, without the Base64 used by Status.
SimAnswer SoapStatus(Simulator& sim, const httplib::Request& req) {
    auto doc = Parse(req.body);
    if (!doc) return SoapFault("La solicitud no es un mensaje SOAP válido");
    XmlNodeRef body = doc->selectSingleNode("/*[local-name()='Envelope']/*[local-name()='Body']");
    XmlNodeRef expression = body ? body->selectSingleNode("*[local-name()='Consulta']/*[local-name()='expresionImpresa']")
                                 : nullptr;
    if (!expression) return SoapFault("Falta el elemento expresionImpresa de la operación Consulta");
    auto lock = sim.Store().Lock();
    std::string codigo, estado, cancelable, estatus;
    const Expression e = ReadExpression(expression->text());
    // Declared ahead of the branches because the second condition fills it and the last branch
    // reads it.
    std::optional<Cfdi> cfdi;
    if (!e.valid) {
        codigo = "N - 601: La expresión impresa proporcionada no es válida.";
        estado = "No Encontrado";
    } else if (!(cfdi = FindCfdi(sim, e.id)) || !Matches(e, *cfdi)) {
        codigo = "N - 602: Comprobante no encontrado.";
        estado = "No Encontrado";
    } else {
        codigo = "S - Comprobante obtenido satisfactoriamente.";
        const State s = StateOf(sim, cfdi->uuid);
        // Pending and rejected requests both leave the CFDI Vigente; estatus is what tells them
        // apart from a CFDI nobody asked to cancel.
        estado = s.state == "cancelled" ? "Cancelado" : "Vigente";
        const std::string c = Cancellability(sim, *cfdi);
        // This service writes the phrase with a small c, while the stamping service's answers
        // write No Cancelable.
        cancelable = c == "No Cancelable" ? "No cancelable" : c;
        if (s.state == "cancelled") estatus = HowText(s);
        if (s.state == "pending") estatus = "En proceso";
        if (s.state == "rejected") estatus = "Solicitud rechazada";
    }
    // An empty value still gives its element, self-closed, so the answer has the same elements
    // whatever was found.
    auto el = [](const std::string& name, const std::string& text) {
        return text.empty() ? "<a:" + name + "/>" : "<a:" + name + ">" + XmlEscapeText(text) + "</a:" + name + ">";
    };
    SimAnswer a;
    a.contentType = "text/xml; charset=utf-8";
    a.body = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
             "<ConsultaResponse xmlns=\"http://tempuri.org/\"><ConsultaResult "
             "xmlns:a=\"http://schemas.datacontract.org/2004/07/Sat.Cfdi.Negocio.ConsultaCfdi.Servicio\" "
             "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">" +
             el("CodigoEstatus", codigo) + el("EsCancelable", cancelable) + el("Estado", estado) +
             el("EstatusCancelacion", estatus) + el("ValidacionEFOS", "200") +
             "</ConsultaResult></ConsultaResponse></s:Body></s:Envelope>";
    a.outcome = "soap " + estado;
    return a;
}

} // namespace

// Replaces the whole row, a NeedsAcceptance set earlier included. Used for a CFDI with no stamp in
// the store; FindCfdi prefers the stamp's data when there is one.
void RegisterKnownCfdi(Simulator& sim, const KnownCfdi& c) {
    sim.Store().Exec("INSERT OR REPLACE INTO KnownCfdi (Uuid, IssuerRfc, ReceiverRfc, Total, RelatedTo, NeedsAcceptance) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     {c.uuid, c.issuerRfc, c.receiverRfc, c.total, c.relatedTo, std::to_string(c.needsAcceptance)});
}

// Changes the flag alone and keeps the rest of a registered row. For a stamped CFDI the row may be
// new and hold nothing else, which is enough because FindCfdi takes the other data from the stamp.
void SetNeedsAcceptance(Simulator& sim, const std::string& uuid, bool needsAcceptance) {
    auto lock = sim.Store().Lock();
    sim.Store().Exec("INSERT INTO KnownCfdi (Uuid, NeedsAcceptance) VALUES (?1, ?2) "
                     "ON CONFLICT(Uuid) DO UPDATE SET NeedsAcceptance = ?2",
                     {uuid, needsAcceptance ? "1" : "0"});
}

// The date is the one WithinIssueWindow reads, local and starting with yyyy-mm-dd. It touches only
// stamped CFDI; for another UUID no row changes.
void SetCertificationDate(Simulator& sim, const std::string& uuid, const std::string& certifiedAt) {
    auto lock = sim.Store().Lock();
    sim.Store().Exec("UPDATE Stamp SET CertificationDate = ?2 WHERE Uuid = ?1 COLLATE NOCASE", {uuid, certifiedAt});
}

// Seven days are enough on any weekday: the longest window, for a CFDI certified on a Friday,
// closes four days after that Friday begins.
void DateBeforeIssueWindow(Simulator& sim, const std::string& uuid) {
    SetCertificationDate(sim, uuid, LocalText(Epoch(sim) - 7 * 24 * 3600));
}

// Stores the pending request directly, without the checks Cancel makes and even where the rules
// would need no acceptance. It carries reason 02 and no replacement, and its 72 hours start now.
void RequestCancellationAsIssuer(Simulator& sim, const std::string& uuid) {
    auto lock = sim.Store().Lock();
    SetState(sim, uuid, "pending", "", RequestReason{"02", ""});
}

bool AnswerAsReceiver(Simulator& sim, const std::string& uuid, bool accept) {
    auto lock = sim.Store().Lock();
    // Goes through StateOf, so a request whose term is over can no longer be accepted or rejected:
    // it is cancelled by the term and the call gives false.
    if (StateOf(sim, uuid).state != "pending") return false;
    if (accept)
        SetState(sim, uuid, "cancelled", "con");
    else
        SetState(sim, uuid, "rejected", "");
    return true;
}

// Reads through StateOf, so asking can itself turn an expired request into a cancelled one. Empty
// when no request is held.
std::string CancellationState(Simulator& sim, const std::string& uuid) {
    auto lock = sim.Store().Lock();
    return StateOf(sim, uuid).state;
}

// The values are given by position and must keep the order of ServiceCancellation's fields. The
// first date is filled only for a cancelled CFDI, the last for any settled request, a rejected one
// too; dates not set are empty texts.
ServiceCancellation CancellationHeld(Simulator& sim, const std::string& uuid) {
    auto lock = sim.Store().Lock();
    const State s = StateOf(sim, uuid);
    return {s.state,
            s.how,
            s.reason,
            s.replacement,
            s.state == "cancelled" ? LocalText(s.doneAt) : std::string(),
            s.requestedAt ? LocalText(s.requestedAt) : std::string(),
            s.doneAt ? LocalText(s.doneAt) : std::string()};
}

// The tables are made before the handlers are registered, since each action queries them. The
// actions share the stamping service's request form, while the routes get the raw HTTP request and
// parse the body themselves.
void RegisterCancellationServices(Simulator& sim) {
    sim.Store().CreateTables(kCancellationSchema);
    sim.RegisterAction("CANCELAR", Cancel);
    sim.RegisterAction("CANCELAR_CONSULTAR_ESTADO", Status);
    sim.RegisterAction("CANCELAR_OBTENER_PENDIENTES", Pending);
    sim.RegisterAction("CANCELAR_RESPONDER_CANCELACION", Answer);
    sim.RegisterRoute("POST", "Pelmora.Tools/SecurityService.svc/GetPfx", "pfx", GetPfx);
    sim.RegisterRoute("POST", "cfdi/Sign", "sign", Sign);
    // The 3.3/3.2 signature endpoint, under each base "Cancelacion" chooses from.
    sim.RegisterRoute("POST", "ElectronicInvoicingRestService.svc/Sign", "sign", Sign, true);
    sim.RegisterRoute("POST", "ConsultaCFDIService.svc", "soap", SoapStatus);
}

} // namespace fiscora::sim
