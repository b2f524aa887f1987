// The simulator's services in the forms the 3.3 and 3.2 roads use, over
// loopback HTTP: stamping, signing and cancelling under the three bases the
// host setting "Cancelacion" chooses from, stamped files in two layers of
// Base64, the date-time as a JSON string, the 3.2 QR text, remote state and
// folio, and the file backup.
#include "sim/SimCancellation.h"
#include "sim/SimStore.h"
#include "sim/SimText.h"
#include "sim/StampSigner.h"
#include "tests/sim/SimTestDocs.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlDocument.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <regex>

namespace fiscora::test {
namespace {

// Runs a simulator inside the test process and talks to it over loopback HTTP with requests
// written as plain text, then compares both the answers and the simulator's own records. Most
// tests follow one path: Know registers a CFDI, OlderToken or a literal gives the text, Signed
// sends it through the Sign endpoint, and Process posts it as an OlderRequest. The outcome is read
// with AnswerField and CancellationState. The fixture holds the session token and the key
// container, which the first signature fetches. Faults and clock offsets change the simulator for
// the requests that follow, so their place within a test matters.
const std::string kProcess = "ElectronicInvoicingRestService.svc/Document/Process";
const std::string kCompany = "EKU9003173C9";
const std::string kSupplier = "XIA190128J61";
// The empty entry is the root, and the other two carry their own trailing slash, so "/" + base +
// path is well formed for all three. The order counts: the receiver answer test pairs entry i with
// its start-tag form i.
const char* kBases[] = {"", "sat/", "pac/"};

// Failure gives a marker text instead of an empty one, because an empty payload is a valid answer
// in the stamped files test. A comparison with "" therefore passes only when the Base64 really
// decoded to nothing.
std::string Decode(const std::string& base64) {
    Bytes b;
    return Base64TryDecode(base64, b) ? std::string(b.begin(), b.end()) : std::string("<not base64>");
}

// The text of the first element of that local name ("" when missing or not XML).
std::string Text(const std::string& xml, const std::string& name) {
    auto doc = XmlDocument::Create();
    if (!doc->loadXML(xml)) return {};
    // Matching on local-name() finds the element whatever its prefix or default namespace. The
    // name is pasted into the XPath between single quotes, so it must not hold one itself.
    auto n = doc->selectSingleNode("//*[local-name()='" + name + "']");
    return n ? n->text() : std::string();
}

// An attribute of the document's root element.
std::string RootAttr(const std::string& xml, const std::string& name) {
    auto doc = XmlDocument::Create();
    if (!doc->loadXML(xml)) return {};
    return Str(doc->documentElement()->getAttribute(name));
}

// Needed wherever a whole XML text travels as the content of one element, such as a signed token
// inside Document. Unescaped, its tags would become children of the request.
std::string Escaped(const std::string& text) { return sim::XmlEscapeText(text); }

// The status stays at -1 and the body empty when no HTTP answer arrived, so a check for status 200
// fails with a readable value instead of dereferencing a missing result.
struct Reply {
    int status = -1;
    std::string body;
};

// A StampDocumentRequest of the older roads.
struct OlderRequest {
    std::string action = "TIMBRAR";
    std::string document;        // Base64 for stamping, the signed text for the cancellation actions
    // The number the stamp is filed under; the stamped files test asks for its document again by
    // this id. Tests that stamp several documents give each its own.
    std::string documentId = "1";
    std::string documentType = "FACTURA";
    std::string version = "3.3";
    std::string token;
    std::string uuid;
    std::string parameters;      // CancellationParameters (Base64 of the ANSI text)

    // Builds the request with the elements in alphabetical order, except DemoMode, which closes
    // it. Fields the tests don't vary are written as constants. BusinessEntityId is 1, the same
    // value the 3.2 folio query filters on.
    std::string Xml() const {
        // An empty field is still sent, as a self-closing element: an unset token gives "<Token
        // />" and not a missing Token. Other values are escaped here, so callers hand in raw text.
        auto el = [](const std::string& name, const std::string& text) {
            return text.empty() ? "<" + name + " />" : "<" + name + ">" + Escaped(text) + "</" + name + ">";
        };
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><StampDocumentRequest>" + el("Action", action) +
               "<Addenda /><AmountLetter />" + el("BusinessEntityId", "1") + "<CancellationAction />" +
               el("CancellationCfdiVersion", version) + el("CancellationParameters", parameters) + "<Comments />" +
               el("Document", document) + el("DocumentId", documentId) + el("DocumentType", documentType) +
               "<GraphicRepresentationHtmlTemplate>LOCAL</GraphicRepresentationHtmlTemplate><HasPayments>false"
               "</HasPayments><Logo /><PacId>4</PacId><SerialNumber>SN-1</SerialNumber><SoftwareVersion>QD1.0"
               "</SoftwareVersion><TestMode>true</TestMode>" +
               el("Token", token) + el("UUID", uuid) + "<XmlToFillHtml /><DemoMode>false</DemoMode></StampDocumentRequest>";
    }
};

// The order of the members is part of the design. The log and its mutex stand before the server
// because the server's log callback uses them: they are built first and destroyed after it. The
// token comes after the server because the server issues it. GoogleTest builds a new fixture for
// each test, so stamps, counters and faults don't carry over.
class SimOlderTest : public ::testing::Test {
protected:
    std::mutex logMutex;
    std::vector<std::string> log;
    // The lambda is called on the spot, because the options must be complete before the server is
    // constructed from them.
    SimServer server{[this] {
        sim::SimOptions o;
        // Requests are served while the test goes on, so the callback takes the lock before it
        // appends. Whoever reads the log must take the same lock.
        o.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(line);
        };
        return o;
    }()};
    // Belongs to kCompany. Tests that need a token that doesn't match the document or the
    // parameters ask the server for one of kSupplier instead.
    std::string token = server.Token(kCompany);

    // Each call makes a new client, so no connection state passes from one request to the next.
    // The read timeout of 20 seconds turns a hanging answer into a failed request.
    httplib::Client Client() {
        httplib::Client c("127.0.0.1", server.Port());
        c.set_read_timeout(20, 0);
        return c;
    }
    // The path must begin with its slash; the date-time test passes two on purpose. The content
    // type can be replaced, and the file backup test passes an empty one.
    Reply Post(const std::string& path, const std::string& body, const std::string& type = "text/xml") {
        auto r = Client().Post(path.c_str(), body, type.c_str());
        return r ? Reply{r->status, r->body} : Reply{};
    }
    Reply Get(const std::string& path) {
        auto r = Client().Get(path.c_str());
        return r ? Reply{r->status, r->body} : Reply{};
    }
    // Returns the body alone. An HTTP error or a lost connection therefore shows up in the caller
    // as an answer field that is missing or empty.
    std::string Process(const OlderRequest& request, const std::string& base = "") {
        return Post("/" + base + kProcess, request.Xml()).body;
    }
    // The bytes of the sealed XML go into Base64 unchanged, with no conversion to ANSI, unlike the
    // texts given to Sign. The fixture's own token is used, so the document should be one of
    // kCompany.
    std::string StampOlder(const std::string& xml, const std::string& documentId, const std::string& version = "3.3",
                           const std::string& base = "") {
        OlderRequest r;
        r.document = Base64Encode(xml);
        r.documentId = documentId;
        r.version = version;
        r.token = token;
        return Process(r, base);
    }

    // The company's key container from the tools service, as the clients ask for it.
    std::string Container() {
        auto dir = TestDataDir() / "csd";
        std::string pw = ReadFileBytes(dir / "EKU9003173C9.password");
        while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r' || pw.back() == ' ')) pw.pop_back();
        // The password is converted to Windows-1252 before its Base64, while the key and the
        // certificate go as the raw bytes of their files.
        Reply r = Post("/Pelmora.Tools/SecurityService.svc/GetPfx",
                       "<CreatePfxFileRequest><KeyFile><File>" + Base64Encode(ReadFileBytes(dir / "EKU9003173C9.key")) +
                           "</File><Name>k.key</Name><Password>" + Base64Encode(Utf8ToWindows1252(pw)) +
                           "</Password></KeyFile><CerFile><File>" +
                           Base64Encode(ReadFileBytes(dir / "EKU9003173C9.cer")) +
                           "</File><Name>c.cer</Name></CerFile></CreatePfxFileRequest>");
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void. On failure the body is printed and the caller goes on with what Text
        // finds.
        EXPECT_EQ(r.status, 200) << r.body;
        return Text(r.body, "string");
    }
    // `text` signed through "{base}ElectronicInvoicingRestService.svc/Sign".
    std::string Signed(const std::string& text, const std::string& base = "") {
        // The container is fetched once per test and then reused. It is kept in the Base64 form
        // the tools service answered with, which is the form PfxFileEncoded takes.
        if (container.empty()) container = Container();
        Reply r = Post("/" + base + "ElectronicInvoicingRestService.svc/Sign",
                       "<SignatureRequest><XmlToSignEncoded>" + Base64Encode(Utf8ToWindows1252(text)) +
                           "</XmlToSignEncoded><PfxFileEncoded>" + container + "</PfxFileEncoded><PfxFilePassword>" +
                           sim::kSimKeyContainerPassword + "</PfxFilePassword></SignatureRequest>");
        EXPECT_EQ(r.status, 200) << r.body;
        // The signed XML comes back as the escaped text of a "string" element. Reading it as node
        // text undoes the escaping, so the result can go straight into OlderRequest::document,
        // which escapes it again.
        return Text(r.body, "string");
    }
    // Empty until the first call of Signed. The signature and request log tests read it directly,
    // so they must have signed something before.
    std::string container;
};

// The 3.x form: the UUID is the text of an element and there is no reason for cancelling, while
// the 4.0 form puts UUID, Motivo and FolioSustitucion in attributes of a Folio. The namespace
// tells a CFDI token from a retention one. An rfc other than kCompany gives a token whose issuer
// is not its signer, as Signed uses the key of kCompany.
std::string OlderToken(const std::string& uuid, const std::string& ns = "http://cancelacfd.sat.gob.mx",
                       const std::string& rfc = kCompany) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Cancelacion xmlns=\"" + ns + "\" Fecha=\"2026-01-01T10:00:00\" "
           "RfcEmisor=\"" + rfc + "\"><Folios><UUID>" + uuid + "</UUID></Folios></Cancelacion>";
}

// The printed expression: issuer, receiver, total and UUID. It is compared with the registered
// CFDI, so a total of 999.00 for one registered with 10 is refused with 301.
std::string Expression(const std::string& re, const std::string& rr, const std::string& tt, const std::string& id) {
    return Base64Encode("<expresionImpresa><re>" + re + "</re><rr>" + rr + "</rr><tt>" + tt + "</tt><id>" + id +
                        "</id></expresionImpresa>");
}

// Puts a CFDI into the simulator without stamping it, which lets a test choose parties and total
// freely. With relatedTo the new CFDI is the one that names the other: registering B with
// relatedTo A makes A the one that can't be cancelled. The total is text.
void Know(sim::Simulator& sim, const std::string& uuid, const std::string& issuer, const std::string& receiver,
          const std::string& total, const std::string& relatedTo = {}) {
    sim::KnownCfdi c;
    c.uuid = uuid;
    c.issuerRfc = issuer;
    c.receiverRfc = receiver;
    c.total = total;
    c.relatedTo = relatedTo;
    sim::RegisterKnownCfdi(sim, c);
}

// Gives the usual 36 characters, with n zero-padded to twelve digits: 7 ends in 000000000007. With
// the final null that is 37 bytes, within the buffer of 40. The letters are upper case, so LCase
// gives the same UUID in another spelling.
std::string NewUuid(int n) {
    char b[40];
    std::snprintf(b, sizeof b, "AAAAAAAA-0000-4000-8000-%012d", n);
    return b;
}

// ---- Row 1: stamping --------------------------------------------------------------------------------

TEST_F(SimOlderTest, OlderDocumentsAreStampedUnderEachBaseAndVerifyIndependently) {
    struct Case {
        const char* file;           // under build/test-output/stamped
        const TestDoc* doc;
        std::string xml;            // the fixture's text ("" the shared test data's file)
        const char* version;        // CancellationCfdiVersion
        const char* base;
        // The search for this text is case-sensitive, and that is the point: the 1.1 stamp writes
        // Version and the 1.0 stamp writes version.
        const char* tfd;            // the stamp's version attribute
    };
    // The rows also fix the counters at the end of the test: two go through the root, one through
    // sat/ and one through pac/. Adding a row means changing those numbers.
    const Case cases[] = {
        {"cfdi33-invoice.xml", &kInvoice33, "", "3.3", "", "Version=\"1.1\""},
        {"cfdi33-pagos10.xml", &kPayment10, kPayment10Xml, "3.3", "sat/", "Version=\"1.1\""},
        {"retenciones10.xml", &kRetention10, "", "3.3", "pac/", "Version=\"1.1\""},
        {"cfdi32-invoice.xml", &kInvoice32, "", "3.2", "", "version=\"1.0\""},
    };
    // This folder outlives the test. The certificate goes in before the first stamped file, so
    // each file written below already has it beside it; KeptStamps checks the same folder from
    // outside.
    auto out = OutputDir("stamped");
    KeepStampCertificate(server.Sim().Signer().CertificatePath(), out);
    int id = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string sealed = c.xml.empty() ? SealedDocument(server.Sim(), *c.doc) : SealedText(server.Sim(), *c.doc, c.xml);
        std::string answer = StampOlder(sealed, std::to_string(id++), c.version, c.base);
        std::string stamped;
        // The verifiers return an empty text when all is well and the complaint otherwise, so a
        // failure prints its reason. This one must stop the test, because it also fills the
        // stamped text the later checks and the kept file need.
        ASSERT_EQ(VerifyStampedAnswer(answer, server.Sim().Signer().CertificatePath(), stamped), "");
        EXPECT_NE(stamped.find(c.tfd), std::string::npos);
        EXPECT_EQ(VerifyStampedDocument(stamped, *c.doc), "");
        // The 3.2 class reads the issue date back.
        EXPECT_FALSE(AnswerField(answer, "ExpeditionDate").empty());
        WriteFileBytes(out / c.file, stamped);
    }
    EXPECT_TRUE(StampsCarryTheirCertificate(out));
    auto counters = server.Sim().Counters();
    EXPECT_EQ(counters["base.root"], 2);
    EXPECT_EQ(counters["base.sat"], 1);
    EXPECT_EQ(counters["base.pac"], 1);
}

// Sends each bad request through all three bases and expects the same refusal from each, then
// sends one request that must pass, to show that the age limit is measured at the document's own
// offset. The fault comes last because it overrides the normal judgement.
TEST_F(SimOlderTest, StampingRefusalsOfTheOlderRoad) {
    // Retenciones 1.0 carries its offset: a date in the future at that offset
    // is not one 72 hours old, one three days old is too old.
    auto retention = [&](long age, const char* offset) {
        // The edit keeps the first 19 characters, the date and time down to the second, and puts
        // the wanted offset behind them. The clock reading stays the same and only the zone it is
        // read in changes: -09:00 in place of -06:00 makes the document three hours younger.
        return SealedDocument(server.Sim(), kRetention10, age, [&](XmlDocument& d) {
            std::string date = Str(d.documentElement()->getAttribute("FechaExp"));
            d.documentElement()->setAttribute("FechaExp", Variant(date.substr(0, 19) + offset));
        });
    };
    struct Case {
        const char* name;
        std::string body;
        const char* code;
    };
    OlderRequest badBase64;
    badBase64.document = "@@no base64@@";
    badBase64.token = token;
    OlderRequest sealed32;
    sealed32.document = Base64Encode(SealedDocument(server.Sim(), kInvoice32));
    // The document is sealed as usual and only the token is wrong, so the 300 can come from
    // nothing but the mismatch of RFCs.
    sealed32.token = server.Token(kSupplier);
    OlderRequest tooOld;
    // Ten minutes past the limit, 259800 seconds in all, so the refusal tests the 72-hour bound
    // closely without hanging on the seconds the test itself takes.
    tooOld.document = Base64Encode(retention(72 * 3600 + 600, "-06:00"));
    tooOld.token = token;
    OlderRequest readAtItsOffset;   // 73 hours old in UTC-6 are 70 hours old read at UTC-9
    readAtItsOffset.document = Base64Encode(retention(73 * 3600, "-09:00"));
    readAtItsOffset.token = token;
    const Case cases[] = {
        {"a DTD", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"x\">]><StampDocumentRequest/>", "301 - "},
        {"not Base64", badBase64.Xml(), "301 - "},
        {"token of another RFC", sealed32.Xml(), "300 - "},
        {"Retenciones 1.0 older than 72 hours", tooOld.Xml(), "401 - "},
        {"an unknown form", "<StampRequest><Action>TIMBRAR</Action></StampRequest>", "301 - "},
    };
    for (const char* base : kBases)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " under '" + base + "'");
            Reply r = Post("/" + std::string(base) + kProcess, c.body);
            EXPECT_EQ(AnswerField(r.body, "StatusId"), "4") << r.body;
            // rfind with position 0 looks only at the start of the text and gives 0 when it begins
            // with the code, npos otherwise. This form of "starts with" returns throughout these
            // tests.
            EXPECT_EQ(AnswerField(r.body, "StatusMessage").rfind(c.code, 0), 0u) << r.body;
        }
    EXPECT_EQ(AnswerField(Process(readAtItsOffset), "StatusId"), "3") << "the offset is read, not the central zone";
    // Five bad bodies under three bases make fifteen refusals, and none of them may leave a stamp.
    // The one entry is the retention read at its offset.
    EXPECT_EQ(server.Sim().Stamps().size(), 1u);

    // A fault set for the action answers through every base.
    sim::SimFault f;
    f.kind = sim::FaultKind::Refusal;
    f.statusId = 4;
    f.code = "401";
    f.text = "simulado";
    // One use for each base. The request sent is the one with bad Base64, which normally gets 301,
    // so the answer 401 shows that the fault is taken before the document is looked at.
    f.count = 3;
    server.Sim().SetFault("TIMBRAR", f);
    for (const char* base : kBases)
        EXPECT_EQ(AnswerField(Process(badBase64, base), "StatusMessage"), "401 - simulado") << base;
}

// ---- Row 3: signature ---------------------------------------------------------------------------------

TEST_F(SimOlderTest, TheSignatureEndpointSignsUnderEachBase) {
    for (const char* base : kBases) {
        SCOPED_TRACE(base);
        // Besides checking the signature, this loop fills the container that the wrong-password
        // case below needs; without it that case would send an empty container.
        std::string signedText = Signed(OlderToken(NewUuid(1)), base);
        EXPECT_NE(signedText.find("<SignatureValue>"), std::string::npos) << signedText;
        EXPECT_NE(signedText.find("<UUID>" + NewUuid(1) + "</UUID>"), std::string::npos);
    }
    const std::string path = "/sat/ElectronicInvoicingRestService.svc/Sign";
    struct Case {
        const char* name;
        std::string body;
    };
    const Case refusals[] = {
        {"a DTD", "<!DOCTYPE SignatureRequest [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><SignatureRequest/>"},
        {"not Base64", "<SignatureRequest><XmlToSignEncoded>@@</XmlToSignEncoded><PfxFileEncoded>@@</PfxFileEncoded>"
                       "<PfxFilePassword>x</PfxFilePassword></SignatureRequest>"},
        {"wrong container password", "<SignatureRequest><XmlToSignEncoded>" + Base64Encode("<a/>") +
                                         "</XmlToSignEncoded><PfxFileEncoded>" + container +
                                         "</PfxFileEncoded><PfxFilePassword>x</PfxFilePassword></SignatureRequest>"},
        {"an unknown form", "<FileSignatureRequest/>"},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(Text(Post(path, c.body).body, "string").rfind("ERROR: ", 0), 0u) << c.name;
    // A refusal arrives inside a "string" element, but this fault answers with the bare text as
    // the whole body. The request is one that would be refused anyway, so the text can only come
    // from the fault.
    sim::SimFault f;
    f.kind = sim::FaultKind::ErrorText;
    f.text = "firma caida";
    server.Sim().SetFault("sign", f);
    EXPECT_EQ(Post(path, refusals[0].body).body, "ERROR: firma caida");
}

// ---- Row 4: cancellation with the 3.x token ---------------------------------------------------------

TEST_F(SimOlderTest, AnOlderTokenIsJudgedByTheSameRulesUnderEachBase) {
    const std::string retentionNs = "http://cancelaretenciones.sat.gob.mx";
    // What happens between the first answer and the check of the final state: the receiver accepts
    // or rejects, 73 hours go by, or the same request is sent a second time.
    enum class Then { Nothing, Accept, Reject, Wait72Hours, SendAgain };
    struct Case {
        const char* name;
        std::string total;           // "" an unknown UUID
        bool related = false;        // a live CFDI relates to it
        std::string ns = "http://cancelacfd.sat.gob.mx";
        bool wrongExpression = false;
        Then then = Then::Nothing;
        // The rows use three values: 3 when the CFDI is cancelled at once, 4 when the request
        // waits for the receiver, and -1 when it is refused.
        const char* statusId;
        const char* message;         // the start of StatusMessage or Cancellation_IsCancellable
        const char* state;           // the state afterwards
        // Stands last with a default, so only the rows about the generic RFCs need to name a
        // receiver.
        std::string receiver = kSupplier;
    };
    // The total decides between the first rows: to kSupplier, 1000.00 is cancelled at once while
    // 5000 waits for the receiver. The last two rows keep 5000 and change only the receiver, which
    // is enough to make it immediate again.
    const Case cases[] = {
        {"cancelled at once", "1000.00", false, "http://cancelacfd.sat.gob.mx", false, Then::Nothing, "3", "Cancelado",
         "cancelled"},
        {"retention token, cancelled at once", "1000.00", false, retentionNs, false, Then::Nothing, "3", "Cancelado",
         "cancelled"},
        {"pending, then accepted", "5000", false, "http://cancelacfd.sat.gob.mx", false, Then::Accept, "4",
         "Cancelable con aceptación", "cancelled"},
        {"pending, then rejected", "5000", false, "http://cancelacfd.sat.gob.mx", false, Then::Reject, "4",
         "Cancelable con aceptación", "rejected"},
        {"accepted by the 72-hour rule", "5000", false, "http://cancelacfd.sat.gob.mx", false, Then::Wait72Hours, "4",
         "Cancelable con aceptación", "cancelled"},
        {"not cancellable", "10", true, "http://cancelacfd.sat.gob.mx", false, Then::Nothing, "-1", "No Cancelable", ""},
        {"already cancelled", "10", false, "http://cancelacfd.sat.gob.mx", false, Then::SendAgain, "-1",
         "202 - UUID Previamente cancelado", "cancelled"},
        {"unknown UUID", "", false, "http://cancelacfd.sat.gob.mx", false, Then::Nothing, "-1", "205 - UUID No existe",
         ""},
        {"a wrong printed expression", "10", false, "http://cancelacfd.sat.gob.mx", true, Then::Nothing, "-1",
         "301 - La expresión impresa", ""},
        {"a foreign namespace", "10", false, "http://example.com/cancelacion", false, Then::Nothing, "-1",
         "301 - El token de cancelación no está en el espacio", ""},
        // The authority's list: a CFDI to the generic RFCs needs no acceptance, whatever its total.
        {"to the general public, cancelled at once", "5000", false, "http://cancelacfd.sat.gob.mx", false, Then::Nothing,
         "3", "Cancelado", "cancelled", "XAXX010101000"},
        {"to a foreign receiver, cancelled at once", "5000", false, "http://cancelacfd.sat.gob.mx", false,
         Then::Nothing, "3", "Cancelado", "cancelled", "XEXX010101000"},
    };
    int n = 100;
    for (const auto& c : cases) {
        for (const char* base : kBases) {
            SCOPED_TRACE(std::string(c.name) + " under '" + base + "'");
            // The 72-hour case moves the clock forward and leaves it there. Without this reset the
            // next base or case would start 73 hours ahead.
            server.Sim().SetClockOffset(std::chrono::seconds(0));
            // A new UUID for each case and base, since a CFDI cancelled under one base would be
            // "previously cancelled" under the next. A related case takes a second number for the
            // CFDI that names it.
            const std::string uuid = NewUuid(++n);
            // An empty total means the UUID is never registered. Under sat/ and pac/ the printed
            // expression then carries an empty total as well, and the answer must still be 205.
            if (!c.total.empty()) Know(server.Sim(), uuid, kCompany, c.receiver, c.total);
            if (c.related) Know(server.Sim(), NewUuid(++n), kCompany, kSupplier, "5", uuid);
            OlderRequest r;
            r.action = "CANCELAR";
            r.documentType = "FACTURA";
            r.token = token;
            r.uuid = uuid;
            r.document = Signed(OlderToken(uuid, c.ns), base);
            // With acceptance the request carries the printed expression; without, none.
            if (base != std::string("") || c.wrongExpression)
                r.parameters = Expression(kCompany, c.receiver, c.wrongExpression ? "999.00" : c.total, uuid);
            std::string answer = Process(r, base);
            // Only the second answer is judged here. The first request did the cancelling, so the
            // state checked below is still "cancelled".
            if (c.then == Then::SendAgain) answer = Process(r, base);
            EXPECT_EQ(AnswerField(answer, "StatusId"), c.statusId) << answer;
            // The verdict stands in different fields. A request that waits (4) or is blocked by a
            // related CFDI is explained in Cancellation_IsCancellable; successes and the other
            // refusals are explained in StatusMessage.
            std::string said = AnswerField(answer, c.statusId == std::string("4") || c.related
                                                       ? "Cancellation_IsCancellable"
                                                       : "StatusMessage");
            EXPECT_EQ(said.rfind(c.message, 0), 0u) << answer;
            if (c.statusId == std::string("3")) {
                // 19 characters are a date and time down to the second, with neither fraction nor
                // offset, such as 2026-01-01T10:00:00.
                EXPECT_EQ(AnswerField(answer, "CertificationDate").size(), 19u);
                // The acknowledgement: an Acuse with its Fecha.
                const std::string acuse = Decode(AnswerField(answer, "ResponseValue"));
                EXPECT_NE(acuse.find("<Acuse "), std::string::npos) << acuse;
                EXPECT_NE(acuse.find(" Fecha=\""), std::string::npos) << acuse;
            }
            if (c.then == Then::Accept) {
                EXPECT_TRUE(sim::AnswerAsReceiver(server.Sim(), uuid, true));
            }
            if (c.then == Then::Reject) {
                EXPECT_TRUE(sim::AnswerAsReceiver(server.Sim(), uuid, false));
            }
            // 73 hours is one past the limit. No further request is sent, so the state must change
            // from pending to cancelled just by being read at the later time.
            if (c.then == Then::Wait72Hours) server.Sim().SetClockOffset(std::chrono::hours(73));
            EXPECT_EQ(sim::CancellationState(server.Sim(), uuid), c.state);
        }
    }
    server.Sim().SetClockOffset(std::chrono::seconds(0));

    // The 4.0 form still needs its reason.
    const std::string uuid = NewUuid(++n);
    // Registered with a total of 10, which is cancelled at once when the token is right. The
    // refusals that follow therefore come from the token and not from the CFDI.
    Know(server.Sim(), uuid, kCompany, kSupplier, "10");
    OlderRequest r;
    r.action = "CANCELAR";
    r.token = token;
    r.uuid = uuid;
    r.document = Signed("<Cancelacion xmlns=\"http://cancelacfd.sat.gob.mx\" Fecha=\"2026-01-01T10:00:00\" RfcEmisor=\"" +
                        kCompany + "\"><Folios><Folio UUID=\"" + uuid + "\"/></Folios></Cancelacion>");
    EXPECT_EQ(AnswerField(Process(r), "StatusMessage").rfind("301 - Motivo de cancelación no válido", 0), 0u);
    // A replacement the token schema refuses, or the CFDI itself in either case, is refused.
    for (const std::string& replacement : {std::string("X"), std::string("&lt;b/&gt;"), uuid + "0", uuid, LCase(uuid)}) {
        // The five replacements are a text that is no UUID, markup written with entities so that
        // the token stays well formed, a UUID with one digit too many, and the CFDI's own UUID in
        // upper and lower case.
        r.document = Signed("<Cancelacion xmlns=\"http://cancelacfd.sat.gob.mx\" Fecha=\"2026-01-01T10:00:00\" RfcEmisor=\"" +
                            kCompany + "\"><Folios><Folio UUID=\"" + uuid + "\" Motivo=\"01\" FolioSustitucion=\"" +
                            replacement + "\"/></Folios></Cancelacion>");
        EXPECT_EQ(AnswerField(Process(r), "StatusMessage").rfind("301 - ", 0), 0u) << replacement;
    }
    // A token another company signed is refused.
    r.document = Signed(OlderToken(uuid, "http://cancelacfd.sat.gob.mx", kSupplier));
    EXPECT_EQ(AnswerField(Process(r), "StatusMessage").rfind("303 - ", 0), 0u);
    // The same CFDI went through all the refusals above, so an empty state shows that none of them
    // started a cancellation.
    EXPECT_EQ(sim::CancellationState(server.Sim(), uuid), "");
}

// ---- Row 5: status, pending list and answers ----------------------------------------------------------

TEST_F(SimOlderTest, AnswersInTheThreeStartTagFormsAndTheRelatedUuidQuery) {
    const std::string ns = "http://cancelacfd.sat.gob.mx";
    // %U is a placeholder that each user replaces in its own copy, before signing, since the
    // signature covers the UUID.
    const std::string body = "  <Folios>    <UUID>%U</UUID>    <Respuesta>Aceptacion</Respuesta>  </Folios>"
                             "</SolicitudAceptacionRechazo>";
    const std::string fecha = "2026-01-01T10:00:00";
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"SAT", "<SolicitudAceptacionRechazo Fecha=\"" + fecha + "\" RfcPacEnviaSolicitud=\"MAS0810247C0\" RfcReceptor=\"" +
                    kCompany + "\" xmlns=\"" + ns + "\">"},
        {"PAC", "<SolicitudAceptacionRechazo Fecha=\"" + fecha + "\" RfcPacEnviaSolicitud=\"MAS0810247C0\" RfcReceptor=\"" +
                    kCompany + "\">"},
        {"other", "<SolicitudAceptacionRechazo xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                  "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" RfcReceptor=\"" + kCompany +
                      "\" RfcPacEnviaSolicitud=\"MAS0810247C0\" Fecha=\"" + fecha + "\" xmlns=\"" + ns + "\">"},
    };
    // Here the roles are turned round: kSupplier issues and kCompany receives, because the
    // fixture's token and key belong to kCompany and it is the receiver who answers. "re"
    // therefore names the receiver.
    const std::string parameters = Base64Encode("<respuestaCancelacion><re>" + kCompany + "</re></respuestaCancelacion>");
    int n = 500;
    for (size_t i = 0; i < forms.size(); ++i) {
        // Form and base advance together: SAT goes through the root, PAC through sat/ and "other"
        // through pac/. The list of forms must not grow longer than kBases.
        const std::string base = kBases[i];
        SCOPED_TRACE(forms[i].first);
        const std::string uuid = NewUuid(++n);
        // The total of 5000 makes the issuer's request wait for the receiver. Only a waiting
        // request appears in the pending list and can be answered.
        Know(server.Sim(), uuid, kSupplier, kCompany, "5000");
        sim::RequestCancellationAsIssuer(server.Sim(), uuid);
        // The pending list names it first.
        OlderRequest list;
        list.action = "CANCELAR_OBTENER_PENDIENTES";
        list.token = token;
        list.parameters = Base64Encode("<obtenerPendientes><re>" + kCompany + "</re><rr>" + kCompany + "</rr></obtenerPendientes>");
        std::string listed = Process(list, base);
        EXPECT_EQ(AnswerField(listed, "Cancellation_StatusCode"), "1100") << listed;
        EXPECT_NE(Decode(AnswerField(listed, "Cancellation_ListResult")).find(uuid), std::string::npos);

        std::string text = forms[i].second + body;
        text.replace(text.find("%U"), 2, uuid);
        OlderRequest answer;
        answer.action = "CANCELAR_RESPONDER_CANCELACION";
        answer.token = token;
        answer.uuid = uuid;
        answer.parameters = parameters;
        answer.document = Signed(text, base);
        std::string reply = Process(answer, base);
        EXPECT_EQ(AnswerField(reply, "Cancellation_StatusCode"), "1000") << reply;
        EXPECT_EQ(AnswerField(reply, "Cancellation_State"), "Aceptacion");
        // Accepting finishes the cancellation by itself; the issuer sends nothing more.
        EXPECT_EQ(sim::CancellationState(server.Sim(), uuid), "cancelled");
    }

    // Refusals: the token must be the one of the RFC in the parameters; the
    // parameters must name it; the signature must be the receiver's.
    const std::string pending = NewUuid(++n);
    Know(server.Sim(), pending, kSupplier, kCompany, "5000");
    sim::RequestCancellationAsIssuer(server.Sim(), pending);
    std::string text = forms[0].second + body;
    text.replace(text.find("%U"), 2, pending);
    std::string otherReceiver = text;
    // Replaces the first kCompany in the text, which in this form is the value of RfcReceptor. The
    // text is still signed with the key of kCompany, so signer and named receiver differ.
    otherReceiver.replace(otherReceiver.find(kCompany), kCompany.size(), kSupplier);
    struct Refusal {
        const char* name;
        std::string token, parameters, document;
    };
    const std::string signedText = Signed(text);
    // Each row departs from a valid answer in one point only, so each shows one rule at work. All
    // of them aim at the same CFDI, which stays usable because a refused answer must not settle
    // it.
    const Refusal refusals[] = {
        {"token of another RFC", server.Token(kSupplier), parameters, signedText},
        {"parameters without re", token, "", signedText},
        {"parameters naming another RFC", token,
         Base64Encode("<respuestaCancelacion><re>" + kSupplier + "</re></respuestaCancelacion>"), signedText},
        {"signed by another than RfcReceptor", token, parameters, Signed(otherReceiver)},
        {"not signed", token, parameters, text},
    };
    for (const auto& r : refusals) {
        OlderRequest answer;
        answer.action = "CANCELAR_RESPONDER_CANCELACION";
        answer.token = r.token;
        answer.uuid = pending;
        answer.parameters = r.parameters;
        answer.document = r.document;
        EXPECT_EQ(AnswerField(Process(answer, "pac/"), "Cancellation_StatusCode"), "1001") << r.name;
    }
    EXPECT_EQ(sim::CancellationState(server.Sim(), pending), "pending");

    // An empty answer word asks for the related UUIDs: those that name it and those it names.
    const std::string asked = NewUuid(++n), child = NewUuid(++n), parent = NewUuid(++n);
    // Two links round the same CFDI: "asked" names "child", and "parent" names "asked". The reply
    // must list the one that names it under Padres and the one it names under Hijos, so swapping
    // the directions would fail both checks.
    Know(server.Sim(), asked, kSupplier, kCompany, "100", child);
    Know(server.Sim(), parent, kSupplier, kCompany, "100", asked);
    for (const char* base : kBases) {
        SCOPED_TRACE(base);
        // A fourth arrangement: the namespace is declared on Folios and not on the root element,
        // and Respuesta is empty.
        std::string query = "<SolicitudAceptacionRechazo Fecha=\"" + fecha +
                            "\" RfcPacEnviaSolicitud=\"MAS0810247C0\" RfcReceptor=\"" + kCompany +
                            "\">  <Folios xmlns=\"" + ns + "\">    <UUID>" + asked +
                            "</UUID>    <Respuesta></Respuesta>  </Folios></SolicitudAceptacionRechazo>";
        OlderRequest related;
        related.action = "CANCELAR_RESPONDER_CANCELACION";
        related.token = token;
        related.uuid = asked;
        related.parameters = parameters;
        related.document = Signed(query, base);
        std::string reply = Process(related, base);
        EXPECT_EQ(AnswerField(reply, "Cancellation_StatusCode"), "1000") << reply;
        std::string listed = Decode(AnswerField(reply, "ResponseValue"));
        EXPECT_EQ(Text(listed, "Padres"), parent) << listed;
        EXPECT_EQ(Text(listed, "Hijos"), child) << listed;
    }
    // Three queries, one for each base, must leave the CFDI as it was: asking for relations is not
    // an answer to a cancellation.
    EXPECT_EQ(sim::CancellationState(server.Sim(), asked), "");
}

// ---- Row 6: stamped files again ---------------------------------------------------------------------

TEST_F(SimOlderTest, StampedFilesComeBackInTwoLayersOfBase64) {
    std::string answer = StampOlder(SealedDocument(server.Sim(), kInvoice33), "4711");
    const std::string uuid = AnswerField(answer, "Uuid");
    ASSERT_FALSE(uuid.empty()) << answer;
    // The comparison is with the text the simulator stored, byte for byte, so a change of encoding
    // on the way out would show.
    const std::string stored = server.Sim().Store().FindByUuid(uuid)->stampedXml;
    const std::string files = "/ElectronicInvoicingRestService.svc/Document/Format/";
    struct Case {
        std::string path;
        bool known;
    };
    // The same document is reached by UUID and by the DocumentId it was stamped with. An unused
    // id, zero and a text that is no number are treated alike: status 200 with an empty payload,
    // not an HTTP error.
    const Case cases[] = {
        {files + "GetByUUID/" + uuid, true},
        {files + "Get/4711", true},
        {files + "GetByUUID/00000000-0000-4000-8000-000000000000", false},
        {files + "Get/4712", false},
        {files + "Get/0", false},
        {files + "Get/1%20OR%201=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Reply r = Get(c.path);
        ASSERT_EQ(r.status, 200);
        auto outer = XmlDocument::Create();
        ASSERT_TRUE(outer->loadXML(r.body)) << r.body;
        // As the client reads it: the first node's text, one ANSI character per byte.
        const std::string inner = Decode(outer->firstChild()->text());
        if (!c.known) {
            EXPECT_EQ(inner, "");
            continue;
        }
        // The layers from outside in: the text of the outer XML is Base64 of an ANSI Result
        // document, and its DocumentXml is Base64 of the stamped XML. The inner document is
        // converted to UTF-8 before it is parsed.
        EXPECT_EQ(Decode(Text(Windows1252ToUtf8(inner), "DocumentXml")), stored);
        EXPECT_EQ(inner.rfind("<Result><DocumentXml>", 0), 0u);
    }
    sim::SimFault f;
    f.kind = sim::FaultKind::EmptyAnswer;
    server.Sim().SetFault("files", f);
    EXPECT_EQ(Get(cases[0].path).body, "");
}

// ---- Row 7: date-time of the 3.3 road ----------------------------------------------------------------

TEST_F(SimOlderTest, TheDateTimeComesAsAJsonStringOnTheTwoSlashPath) {
    auto request = [&](const std::string& rfc, const std::string& tok, const std::string& postalCode) {
        return "<VentaroAdditionalResourcesRequest><Body>" +
               Base64Encode("<DateRequest><CodigoPostal>" + postalCode + "</CodigoPostal></DateRequest>") +
               "</Body><DataType>DATE</DataType><ProductVersion>QD1.0</ProductVersion><RfcTransmitter>" + rfc +
               "</RfcTransmitter><TestMode>true</TestMode><Token>" + tok +
               "</Token><HasPayments>false</HasPayments></VentaroAdditionalResourcesRequest>";
    };
    // What the 3.3 client does: every backslash removed, first and last character dropped.
    auto unwrap = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), '\\'), s.end());
        // The size check comes first because substr(1) on an empty string would throw. A body that
        // is too short becomes an empty text, and the search for ResultType then fails normally.
        return s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string();
    };
    struct Case {
        const char* name;
        std::string body;
        const char* resultType;
        // Null in the refused cases, which carry no time; the loop leaves them after checking
        // ResultType.
        const char* zone;    // a postal code whose zone gives the time
    };
    const Case cases[] = {
        {"central zone", request(kCompany, token, "01000"), "SUCCESS", "01000"},
        {"south-east zone", request(kCompany, token, "77500"), "SUCCESS", "77500"},
        {"token of another RFC", request(kSupplier, token, "01000"), "FAIL", nullptr},
        {"no postal code", request(kCompany, token, "ABC"), "FAIL", nullptr},
        {"a DTD", "<!DOCTYPE x [<!ENTITY e \"x\">]><VentaroAdditionalResourcesRequest/>", "FAIL", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The doubled slash belongs to the path under test and must not be tidied away.
        Reply r = Post("//AdditionalResourcesRestService.svc/Get", c.body);
        ASSERT_EQ(r.status, 200);
        ASSERT_EQ(r.body.front(), '"') << r.body;
        const std::string object = unwrap(r.body);
        EXPECT_NE(object.find(std::string("\"ResultType\":\"") + c.resultType + "\""), std::string::npos) << object;
        if (!c.zone) continue;
        std::smatch m;
        // The pattern includes the brackets of the list, so it matches only a list with exactly
        // one entry holding just ResponseValue.
        ASSERT_TRUE(std::regex_search(object, m, std::regex("\"ResultList\":\\[\\{\"ResponseValue\":\"([^\"]*)\"\\}\\]")))
            << object;
        const std::string expected =
            sim::PostalCodeClock::LocalTimeText(server.Sim().Now(), *sim::PostalCodeClock::ZoneOf(c.zone));
        // Thirteen characters reach to the hour, as in 2026-01-01T10. Minutes and seconds are left
        // out because time passes between the answer and the second reading of the clock.
        EXPECT_EQ(m[1].str().substr(0, 13), expected.substr(0, 13)) << "the zone's hour";
    }
    sim::SimFault f;
    f.kind = sim::FaultKind::Http500;
    server.Sim().SetFault("date", f);
    EXPECT_EQ(Post("//AdditionalResourcesRestService.svc/Get", cases[0].body).status, 500);
}

// ---- Row 8: the 3.2 QR text ---------------------------------------------------------------------------

TEST_F(SimOlderTest, TheQrTextComesBackAsAPngOfThatText) {
    // The ANSI text's Base64 holds "+" and "/", sent as they are (no URL escaping).
    const std::string text = "?re=AAA010101AAA&rr=XAXX010101000&tt=0000001160.500000&id=" + NewUuid(7) + "~~~???ñ";
    const std::string base64 = Base64Encode(Utf8ToWindows1252(text));
    ASSERT_NE(base64.find('+'), std::string::npos);
    ASSERT_NE(base64.find('/'), std::string::npos);
    std::string escaped;
    // Only the plus is escaped, since a slash may stand in a query as it is. Both spellings must
    // give the same picture, so a bare plus has to be read as a plus and not as a blank.
    for (char ch : base64) escaped += ch == '+' ? std::string("%2B") : std::string(1, ch);
    for (const std::string& sent : {base64, escaped}) {
        SCOPED_TRACE(sent);
        Reply r = Get("/Pelmora.Tools/SecurityService.svc?stringToConvert=" + sent);
        ASSERT_EQ(r.status, 200) << r.body;
        Bytes png;
        ASSERT_TRUE(Base64TryDecode(Text(r.body, "string"), png));
        // The QR code holds the ANSI bytes, in which the final letter is one byte, so it is
        // compared with the converted text and not with the UTF-8 one.
        EXPECT_EQ(PngShowsQrOf(std::string(png.begin(), png.end()), Utf8ToWindows1252(text)), "");
    }
    // An empty value, a text that is not Base64 and a broken percent escape. The request after the
    // loop leaves the parameter out altogether.
    for (const char* bad : {"", "@@@", "%ZZ"}) {
        Reply r = Get(std::string("/Pelmora.Tools/SecurityService.svc?stringToConvert=") + bad);
        EXPECT_EQ(Text(r.body, "string").rfind("ERROR: ", 0), 0u) << bad;
    }
    EXPECT_EQ(Text(Get("/Pelmora.Tools/SecurityService.svc").body, "string").rfind("ERROR: ", 0), 0u);
}

// ---- Row 9: the 3.2 remote state and folio -----------------------------------------------------------

TEST_F(SimOlderTest, TheRemoteCopyShowsACancellationAndAnswersTheFolioQuery) {
    std::string answer = StampOlder(SealedDocument(server.Sim(), kInvoice32), "77", "3.2");
    const std::string uuid = AnswerField(answer, "Uuid");
    ASSERT_FALSE(uuid.empty()) << answer;
    const std::string stamped = server.Sim().Store().FindByUuid(uuid)->stampedXml;
    const std::string serie = RootAttr(stamped, "serie");
    const std::string folio = RootAttr(stamped, "folio");
    // The result is ANSI text in Base64 inside a "string" element, so it is decoded and then
    // converted to UTF-8. The check for 200 covers only queries meant to succeed; the refused one
    // below calls Get itself.
    auto query = [&](const std::string& sql) {
        Reply r = Get(QueryPath("CFD2", sql));
        EXPECT_EQ(r.status, 200) << r.body;
        return Windows1252ToUtf8(Decode(Text(r.body, "string")));
    };
    const std::string row = "SELECT CFDStatusID, CFDStatusCancelledID, DateCancelled FROM [docDocumentCFD] WHERE UUID='" +
                            uuid + "'";
    // A live document: the status is 3, and the two cancellation columns are present but empty.
    EXPECT_EQ(query(row), "<Table><Row><CFDStatusID>3</CFDStatusID><CFDStatusCancelledID></CFDStatusCancelledID>"
                          "<DateCancelled></DateCancelled></Row></Table>");

    // Takes the total out of play, so that the cancellation below is finished at once and the copy
    // can be read straight after it.
    sim::SetNeedsAcceptance(server.Sim(), uuid, false);
    OlderRequest cancel;
    cancel.action = "CANCELAR";
    cancel.token = token;
    cancel.uuid = uuid;
    cancel.version = "3.2";
    cancel.document = Signed(OlderToken(uuid));
    ASSERT_EQ(AnswerField(Process(cancel), "StatusId"), "3");
    const std::string after = query(row);
    EXPECT_NE(after.find("<CFDStatusCancelledID>3</CFDStatusCancelledID>"), std::string::npos) << after;
    EXPECT_TRUE(std::regex_search(after, std::regex("<DateCancelled>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d</DateCancelled>")))
        << after;

    // The 3.2 folio query, as the class writes it.
    const std::string folioQuery =
        "SELECT case when CFDSerial is null then '' else CFDSerial end as Serial, "
        "Max(REPLACE(STR(CFDFolio, 8), ' ', '0')) as LastFolio   From [docDocumentCFD] WHERE CFDStatusID=3 AND "
        "BusinessEntityID=1 AND case when CFDSerial is null then '' else CFDSerial end = '" + serie +
        "' GROUP BY case when CFDSerial is null then '' else CFDSerial end";
    // Repeats in C++ what the query does with STR(CFDFolio, 8) and REPLACE: right-aligned in eight
    // places with zeros for the blanks, so 123 becomes 00000123. The min keeps the subtraction
    // from wrapping round for a folio longer than eight.
    std::string padded = folio;
    padded.insert(0, 8 - std::min<size_t>(8, padded.size()), '0');
    EXPECT_EQ(query(folioQuery), "<Table><Row><Serial>" + serie + "</Serial><LastFolio>" + padded +
                                     "</LastFolio></Row></Table>");
    struct StrCase {
        const char* sql;
        const char* result;
    };
    // STR pads on the left to its width, ten when none is given, so 42 gets eight blanks. Without
    // a third argument it rounds to a whole number (42.6 gives 43), a number too wide for its
    // place becomes asterisks, and NULL gives an empty value.
    const StrCase strs[] = {
        {"SELECT STR(42) AS v", "        42"},          {"SELECT STR(42.6, 5) AS v", "   43"},
        {"SELECT STR(123456, 3) AS v", "***"},          {"SELECT STR(3.14159, 6, 2) AS v", "  3.14"},
        {"SELECT STR(NULL, 4) AS v", ""},
    };
    for (const auto& s : strs) EXPECT_EQ(query(s.sql), std::string("<Table><Row><v>") + s.result + "</v></Row></Table>") << s.sql;
    // A text where STR needs a number fails the whole query with status 400, unlike NULL, which
    // yields a row.
    EXPECT_EQ(Get(QueryPath("CFD2", "SELECT STR('abc', 4)")).status, 400);
}

// ---- Row 10: the 3.2 file backup ----------------------------------------------------------------------

TEST_F(SimOlderTest, TheFileBackupKeepsTheThreeTextsPerCfdId) {
    const std::string path = "/ElectronicInvoicingRestService.svc/Document/Format/Update";
    // The HTML and XML are escaped because they hold tags. The PDF is already Base64, which has no
    // character that needs it.
    auto request = [](const std::string& id, const std::string& html, const std::string& xml, const std::string& pdf) {
        return "<DocumentFormatUpdateRequest><DocumentCfdId>" + id + "</DocumentCfdId><DocumentHtml>" +
               Escaped(html) + "</DocumentHtml><DocumentXml>" + Escaped(xml) + "</DocumentXml><DocumentPdf>" +
               pdf + "</DocumentPdf></DocumentFormatUpdateRequest>";
    };
    struct Case {
        const char* name;
        std::string body;
        const char* answer;
    };
    // The order matters: the second row writes over the first under id 12, and the refused ones
    // come afterwards. Several of those name 12 too, so the final check also shows that they
    // changed nothing.
    const Case cases[] = {
        {"kept", request("12", "<html>uno</html>", "<cfdi:Comprobante/>", "JVBERi0="), "true"},
        {"kept again, replacing", request("12", "<html>dos</html>", "<x/>", "JVBERi0xLjQ="), "true"},
        {"another id", request("13", "", "", ""), "true"},
        {"not XML", "DocumentCfdId=12", "false"},
        {"a DTD", "<!DOCTYPE d [<!ENTITY e \"x\">]><DocumentFormatUpdateRequest/>", "false"},
        {"another root", "<DocumentUpdateRequest><DocumentCfdId>12</DocumentCfdId></DocumentUpdateRequest>", "false"},
        {"id not a number", request("12 OR 1=1", "", "", ""), "false"},
        {"a text missing", "<DocumentFormatUpdateRequest><DocumentCfdId>14</DocumentCfdId></DocumentFormatUpdateRequest>",
         "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 3.2 class posts it without a content type.
        Reply r = Post(path, c.body, "");
        // A refused request also answers with status 200; the verdict is only in the "boolean"
        // element.
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(Text(r.body, "boolean"), c.answer) << r.body;
    }
    auto rows = server.Sim().Store().Query("SELECT * FROM FileBackup ORDER BY DocumentCfdId");
    // Ids 12 and 13 remain. The refused request for 14 must leave no row, and the test has to stop
    // here if the count is wrong, because the rows are indexed next.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["DocumentHtml"], "<html>dos</html>");
    EXPECT_EQ(rows[0]["DocumentXml"], "<x/>");
    EXPECT_EQ(rows[0]["DocumentPdf"], "JVBERi0xLjQ=");
    EXPECT_EQ(rows[1]["DocumentCfdId"], "13");
    sim::SimFault f;
    f.kind = sim::FaultKind::EmptyAnswer;
    server.Sim().SetFault("backup", f);
    EXPECT_EQ(Post(path, cases[0].body, "").body, "");
}

// ---- The request log ------------------------------------------------------------------------------------

TEST_F(SimOlderTest, TheRequestLogNamesTheBaseAndHoldsNoSecret) {
    const std::string uuid = NewUuid(900);
    Know(server.Sim(), uuid, kCompany, kSupplier, "10");
    OlderRequest cancel;
    cancel.action = "CANCELAR";
    cancel.token = token;
    cancel.uuid = uuid;
    // The token is signed and sent through pac/, and the status query below goes through sat/.
    // These three requests are what the counts at the end of the test refer to; fetching the
    // container uses the tools path and belongs to neither base.
    cancel.document = Signed(OlderToken(uuid), "pac/");
    ASSERT_EQ(AnswerField(Process(cancel, "pac/"), "StatusId"), "3");
    OlderRequest status;
    status.action = "CANCELAR_CONSULTAR_ESTADO";
    status.token = token;
    status.parameters = Expression(kCompany, kSupplier, "10", uuid);
    ASSERT_EQ(AnswerField(Process(status, "sat/"), "StatusId"), "3");

    std::vector<std::string> lines;
    {
        // The lines are copied under the lock and searched without it, so the callback is not held
        // up meanwhile.
        std::lock_guard<std::mutex> lock(logMutex);
        lines = log;
    }
    auto has = [&](const std::string& piece) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(piece) != std::string::npos; });
    };
    EXPECT_TRUE(has("POST pac/ElectronicInvoicingRestService.svc/Sign"));
    EXPECT_TRUE(has("POST pac/Document/Process action=CANCELAR"));
    EXPECT_TRUE(has("POST sat/Document/Process action=CANCELAR_CONSULTAR_ESTADO"));
    // The offset of 16 is the length of the opening SignatureValue tag, so the piece is the first
    // 40 characters of the signature itself.
    const std::string signedPiece = cancel.document.substr(cancel.document.find("<SignatureValue>") + 16, 40);
    // Looking for the first 40 characters of the container and the signature, and not for the
    // whole, also catches a log line that shows only the beginning of one.
    for (const std::string& secret : {token, container.substr(0, 40), std::string(sim::kSimKeyContainerPassword), signedPiece})
        EXPECT_FALSE(has(secret)) << secret;
    // Routes are stored without their leading slash. Two under pac/ and one under sat/ make three,
    // which must agree with the counters below.
    auto stored = server.Sim().Store().Query("SELECT Route FROM Request WHERE Route LIKE 'pac/%' OR Route LIKE 'sat/%'");
    EXPECT_EQ(stored.size(), 3u);
    auto counters = server.Sim().Counters();
    EXPECT_EQ(counters["base.pac"], 2);
    EXPECT_EQ(counters["base.sat"], 1);
}

} // namespace
} // namespace fiscora::test
