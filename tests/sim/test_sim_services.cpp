// The simulator's other services: stamped files again (both forms), faults on
// demand through the control endpoint, date-time at a postal code, the remote
// query, and the reference host talking to it.
#include "sim/PostalCodeClock.h"
#include "sim/SimStore.h"
#include "sim/StampSigner.h"
#include "tests/sim/SimTestDocs.h"

#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/xml/XmlDocument.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace fiscora::test {
namespace {

// The tests drive a simulator over loopback HTTP: a document is sealed, posted with a token, and
// the answer is compared with what the simulator then reports about its own stamps and counters.
// GoogleTest builds the fixture anew for each test, which is why the tests can expect absolute
// counts such as one stamp or eleven faults. Faults have to be set before the call they are meant
// to hit.
class SimServicesTest : public ::testing::Test {
protected:
    SimServer server;
    // Members are initialised in declaration order, so this must stay below server: the token is
    // issued by the server that was just built.
    std::string token = server.Token("EKU9003173C9");

    // httplib takes the read timeout as seconds plus microseconds, so the milliseconds are split:
    // 700 gives 0 s and 700000 µs, the default 20000 gives 20 s and 0 µs.
    httplib::Client Client(int timeoutMs = 20000) {
        httplib::Client c("127.0.0.1", server.Port());
        c.set_read_timeout(timeoutMs / 1000, (timeoutMs % 1000) * 1000);
        return c;
    }
    // Seals the 4.0 invoice, posts it under the given document id and returns the raw answer. A
    // non-null xml receives the sealed text as it was sent, before any stamp.
    std::string StampNew(const std::string& documentId, std::string* xml = nullptr) {
        std::string doc = SealedDocument(server.Sim(), kInvoice40);
        if (xml) *xml = doc;
        return PostStamp(server, StampRequestXml(doc, token, documentId));
    }
    // The parameters go into the query string as they stand, so the caller writes a space as %20.
    // The ASSERT macros need a void function and leave only this helper: after a failure here the
    // test is marked failed but runs on.
    void Fault(const std::string& params) {
        auto r = Client().Post(("/control/fault?" + params).c_str());
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
    }
};

// Undecodable input yields a marker instead of an empty string, so a comparison fails with
// readable text and cannot match an empty expected value by chance.
std::string ServicesDecode(const std::string& base64) {
    Bytes b;
    return Base64TryDecode(base64, b) ? std::string(b.begin(), b.end()) : std::string("<not base64>");
}

TEST_F(SimServicesTest, StampedFilesAreFetchedAgainByUuidAndByDocumentIdInBothForms) {
    std::string answer = StampNew("4711");
    std::string uuid = AnswerField(answer, "Uuid");
    ASSERT_FALSE(uuid.empty()) << answer;
    // The file carried by the stamping answer is the reference; both download forms must give back
    // exactly these bytes.
    std::string stamped = ServicesDecode(AnswerField(answer, "DocumentXml"));
    auto c = Client();
    // The 4.0 form: the file's Base64.
    for (const std::string& path : std::vector<std::string>{"/blobs/GetByUuid/" + uuid, "/blobs/GetById/4711"}) {
        auto r = c.Get(path.c_str());
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(ServicesDecode(r->body), stamped) << path;
    }
    // The 3.3/3.2 form: a <string> holding Base64 of <Result><DocumentXml> with the file's Base64.
    for (const std::string& path : std::vector<std::string>{
             "/ElectronicInvoicingRestService.svc/Document/Format/GetByUUID/" + uuid,
             "/ElectronicInvoicingRestService.svc/Document/Format/Get/4711"}) {
        auto r = c.Get(path.c_str());
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        auto outer = XmlDocument::Create();
        ASSERT_TRUE(outer->loadXML(r->body)) << path;
        auto inner = XmlDocument::Create();
        // Two layers of Base64 are undone here: the element's text decodes to the inner XML, and
        // the DocumentXml inside that decodes to the file.
        ASSERT_TRUE(inner->loadXML(ServicesDecode(outer->firstChild()->text()))) << path;
        EXPECT_EQ(ServicesDecode(inner->selectSingleNode("/Result/DocumentXml")->text()), stamped) << path;
    }
    // The first two are well-formed keys that no stamp has, since only 4711 was stored. The other
    // two decode to "1 OR 1=1" and "../../sim.db" and must be treated as keys that match nothing,
    // with the same 404 and empty body.
    for (const char* missing : {"/blobs/GetByUuid/00000000-0000-4000-8000-000000000000", "/blobs/GetById/4712",
                                "/blobs/GetById/1%20OR%201=1", "/blobs/GetByUuid/..%2F..%2Fsim.db"}) {
        auto r = c.Get(missing);
        ASSERT_TRUE(r) << missing;
        EXPECT_EQ(r->status, 404) << missing;
        EXPECT_EQ(r->body, "") << missing;
    }
}

TEST_F(SimServicesTest, EachFaultIsProducedForTheNextCallsOfItsActionOnly) {
    struct Case {
        const char* params;
        int status;
        std::function<bool(const std::string&)> bodyIs;
    };
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test
    // that does not scan the whole body. The inner lambda keeps just the pointer, which is fine
    // for string literals.
    auto startsWith = [](const char* p) { return [p](const std::string& b) { return b.rfind(p, 0) == 0; }; };
    // The expected bodies show how the parameters are used: text is percent-decoded and follows
    // "ERROR: ", while a refusal joins code and text as "CFDI40102 - rechazado" and passes
    // statusId and responseValue through.
    const Case cases[] = {
        {"kind=empty", 200, [](const std::string& b) { return b.empty(); }},
        {"kind=error&text=sin%20saldo", 200, [](const std::string& b) { return b == "ERROR: sin saldo"; }},
        {"kind=nonxml", 200, startsWith("<html>")},
        {"kind=http500", 500, [](const std::string&) { return true; }},
        {"kind=refuse&code=CFDI40102&text=rechazado&statusId=6&responseValue=CLAVE", 200,
         [](const std::string& b) {
             // All three fields are compared, so a refusal that ignored one of its parameters
             // would fail the case.
             return AnswerField(b, "StatusId") == "6" &&
                    AnswerField(b, "StatusMessage") == "CFDI40102 - rechazado" &&
                    AnswerField(b, "ResponseValue") == "CLAVE";
         }},
    };
    // Document ids run from 100 to 104, one for each case; the number also sets the age of the
    // case's document.
    int id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        // With count=2 the fault covers exactly the two sends of the loop below, and the send
        // after it meets the normal service.
        Fault(std::string("key=TIMBRAR&count=2&") + c.params);
        // The age in seconds is 600 for id 100, 1200 for id 101 and so on up to 3000. Different
        // dates give different seals; a seal stamped in an earlier case would be answered as a
        // resend, with the 307 message instead of the plain success text.
        std::string xml = SealedDocument(server.Sim(), kInvoice40, 600L * (id - 99));   // a document of its own
        for (int i = 0; i < 2; ++i) {
            int status = 0;
            std::string body = PostStamp(server, StampRequestXml(xml, token, std::to_string(id)), &status);
            EXPECT_EQ(status, c.status);
            EXPECT_TRUE(c.bodyIs(body)) << body.substr(0, 300);
        }
        // The third call is served normally; nothing was stamped before.
        std::string answer = PostStamp(server, StampRequestXml(xml, token, std::to_string(id++)));
        EXPECT_EQ(AnswerField(answer, "StatusId"), "3");
        // The plain success text proves that neither faulted send left a stamp behind, because a
        // stored stamp would bring the 307 message.
        EXPECT_EQ(AnswerField(answer, "StatusMessage"), "Comprobante timbrado satisfactoriamente");
    }
    // A fault of another key leaves stamping alone.
    Fault("key=files&kind=http500");
    EXPECT_EQ(AnswerField(StampNew("200"), "StatusId"), "3");
    // Document 200 was stamped on the line before, so the 500 comes from the fault; an id without
    // a file would give 404.
    EXPECT_EQ(Client().Get("/blobs/GetById/200")->status, 500);
    // Five cases with two faulted calls each make 10, and the one faulted download makes 11. The
    // served calls add nothing.
    EXPECT_EQ(server.Sim().Counters()["faults"], 11);
}

// The stamp is made and stored before the connection drops, so a client that got no answer can
// send the same document again and receive the stamp it missed.
TEST_F(SimServicesTest, AnAnswerLostAfterStampingLeavesTheStampStoredForTheResend) {
    Fault("key=TIMBRAR&kind=lost");
    std::string xml = SealedDocument(server.Sim(), kInvoice40);
    // PostStamp reports the HTTP status through this pointer, and -1 when no answer arrived.
    int status = 0;
    PostStamp(server, StampRequestXml(xml, token, "300"), &status);
    EXPECT_EQ(status, -1) << "the connection breaks off without an answer";
    auto stamps = server.Sim().Stamps();
    // ASSERT rather than EXPECT, because stamps[0] is read below and an empty list would make that
    // access invalid.
    ASSERT_EQ(stamps.size(), 1u);
    // The fault was set without a count and is used up by the first send, so this one is answered.
    std::string answer = PostStamp(server, StampRequestXml(xml, token, "300"));
    EXPECT_EQ(AnswerField(answer, "Uuid"), stamps[0].uuid);
    // Still one stamp: the resend was answered from the store and did not create a second.
    EXPECT_EQ(server.Sim().Stamps().size(), 1u);
}

TEST_F(SimServicesTest, ARefusedResendRefusesOnlyResendsOfAStampedSealAndKeepsTheStamp) {
    // Unlike kind=refuse, this fault is tied to seals that already have a stamp; first sends pass
    // by without using up its count of 2.
    Fault("key=TIMBRAR&kind=refuseresend&count=2&code=CFDI40999&text=sin%20servicio");
    // A first send is not a resend: it is stamped and the fault stays set.
    const std::string xml = SealedDocument(server.Sim(), kInvoice40);
    const std::string first = PostStamp(server, StampRequestXml(xml, token, "310"));
    ASSERT_EQ(AnswerField(first, "StatusId"), "3") << first;
    // The age of 600 seconds gives this document a seal of its own, so it counts as a first send
    // although the fault is still waiting.
    const std::string other = PostStamp(server, StampRequestXml(SealedDocument(server.Sim(), kInvoice40, 600), token, "311"));
    ASSERT_EQ(AnswerField(other, "StatusId"), "3") << other;
    // The next two resends of the stamped seal are refused; the third gets the first stamp.
    for (int i = 0; i < 2; ++i) {
        const std::string refused = PostStamp(server, StampRequestXml(xml, token, "310"));
        EXPECT_EQ(AnswerField(refused, "StatusId"), "4") << refused;
        EXPECT_EQ(AnswerField(refused, "StatusMessage"), "CFDI40999 - sin servicio");
        // The refusal does not reveal the stored stamp: the Uuid stays empty although one exists
        // for this seal.
        EXPECT_EQ(AnswerField(refused, "Uuid"), "");
    }
    const std::string again = PostStamp(server, StampRequestXml(xml, token, "310"));
    // The refusals left the stored stamp untouched, so the third resend gets the Uuid of the first
    // answer together with the 307 message.
    EXPECT_EQ(AnswerField(again, "Uuid"), AnswerField(first, "Uuid"));
    EXPECT_EQ(AnswerField(again, "StatusMessage"), "307 - Comprobante timbrado previamente");
    EXPECT_EQ(server.Sim().Stamps().size(), 2u);
    // Two refused resends are counted; the two first sends made while the fault was set are not.
    EXPECT_EQ(server.Sim().Counters()["faults"], 2);
}

TEST_F(SimServicesTest, ADelayedAnswerOutlastsAShortClientTimeout) {
    Fault("key=TIMBRAR&kind=delay&delayMs=700");
    int status = 0;
    // The answer is held back for 700 ms and the client waits 200 ms, so the call ends without a
    // status. The body need not be a real invoice, as this test looks at the transport alone.
    PostStamp(server, StampRequestXml("<x/>", token, "1"), &status, 200);
    EXPECT_EQ(status, -1);
    // The next call is not delayed.
    PostStamp(server, StampRequestXml("<x/>", token, "1"), &status, 5000);
    // A refusal of the request's content also travels with HTTP 200, so "<x/>" is enough to show
    // that an answer came in time.
    EXPECT_EQ(status, 200);
}

TEST_F(SimServicesTest, ControlEndpointRefusesBadFaultsAndReportsCountersAndStamps) {
    auto c = Client();
    // An unknown kind is refused here, a fault without a key on the next line.
    EXPECT_EQ(c.Post("/control/fault?key=TIMBRAR&kind=explode")->status, 400);
    EXPECT_EQ(c.Post("/control/fault?kind=empty")->status, 400);
    // A request the control cannot use is answered with what it takes: the
    // fields in the query string, whatever body came (a form, a form of
    // parts the server does not read).
    const auto saysWhatItTakes = [](const httplib::Result& answer) {
        ASSERT_TRUE(answer);
        EXPECT_GE(answer->status, 400);
        EXPECT_NE(answer->body.find("/control/fault?key="), std::string::npos) << answer->status << answer->body;
    };
    // The same fields that work in the query string are sent here as a form body, which the
    // endpoint does not take as parameters.
    saysWhatItTakes(c.Post("/control/fault", "key=TIMBRAR&kind=empty", "application/x-www-form-urlencoded"));
    saysWhatItTakes(c.Post("/control/fault", httplib::MultipartFormDataItems{{"key", "TIMBRAR", "", ""}}));
    ASSERT_EQ(AnswerField(StampNew("55"), "StatusId"), "3");
    auto counters = c.Get("/control/counters");
    // Counters are listed as name=value, one to a line; the newline in the pattern keeps stamped=1
    // from matching stamped=10.
    EXPECT_NE(counters->body.find("stamped=1\n"), std::string::npos) << counters->body;
    auto stamps = c.Get("/control/stamps");
    // Stamps are listed with tabs between the columns. The tabs in the pattern make 55 match as a
    // whole column and not as part of another number.
    EXPECT_NE(stamps->body.find("\t55\tEKU9003173C9\t"), std::string::npos) << stamps->body;
    EXPECT_EQ(c.Post("/control/clock?offsetSeconds=7200")->status, 200);
    // The offset set over HTTP is read back from the simulator object in this process, which shows
    // that both work on the same clock.
    EXPECT_EQ(server.Sim().ClockOffset(), std::chrono::seconds(7200));
    // Five faults are set so that some would surely be left for the last call if clearing did not
    // work.
    Fault("key=TIMBRAR&kind=empty&count=5");
    EXPECT_EQ(c.Post("/control/faults/clear")->status, 200);
    // With a fault still set the body would be empty and hold no StatusId. The 4 shows the request
    // reached normal handling, which refuses "<x/>" whatever the clock, now two hours ahead, does
    // to the token.
    EXPECT_EQ(AnswerField(PostStamp(server, StampRequestXml("<x/>", token, "1")), "StatusId"), "4");
}

TEST(PostalCodeClockTest, ZonesOfTheTableWithAndWithoutDaylightSaving) {
    using namespace std::chrono;
    // 2026-07-01 18:00 UTC and 2026-01-15 18:00 UTC.
    auto summer = system_clock::from_time_t(1782928800);
    auto winter = system_clock::from_time_t(1768500000);
    struct Case {
        const char* cp;
        const char* summerText;
        const char* winterText;
    };
    // Both instants are 18:00 UTC, so the offset can be read off each text: 22000 shows 11:00 in
    // summer, UTC-7, and 10:00 in winter, UTC-8, while 83000 shows 11:00 in both.
    const Case cases[] = {
        {"06600", "2026-07-01T12:00:00", "2026-01-15T12:00:00"},  // Mexico City, no daylight saving
        {"77500", "2026-07-01T13:00:00", "2026-01-15T13:00:00"},  // Cancún, UTC-5 all year
        {"83000", "2026-07-01T11:00:00", "2026-01-15T11:00:00"},  // Hermosillo, UTC-7 all year
        {"22000", "2026-07-01T11:00:00", "2026-01-15T10:00:00"},  // Tijuana, border daylight saving
        {"88000", "2026-07-01T13:00:00", "2026-01-15T12:00:00"},  // Nuevo Laredo, border daylight saving
    };
    for (const auto& c : cases) {
        const auto* zone = sim::PostalCodeClock::ZoneOf(c.cp);
        ASSERT_NE(zone, nullptr) << c.cp;
        EXPECT_EQ(sim::PostalCodeClock::LocalTimeText(summer, *zone), c.summerText) << c.cp;
        EXPECT_EQ(sim::PostalCodeClock::LocalTimeText(winter, *zone), c.winterText) << c.cp;
        // The summer text is turned back into UTC with the same zone and must give the starting
        // instant, so the two conversions are checked against each other.
        std::time_t back = 0;
        ASSERT_TRUE(sim::PostalCodeClock::CivilToUtc(c.summerText, *zone, back));
        EXPECT_EQ(back, 1782928800) << c.cp;
    }
    // The cases are empty, too short, too long, the letter O in place of zeros, and an address. A
    // null zone is how the lookup says no, so callers must test it before use.
    for (const char* bad : {"", "1234", "123456", "22OOO", "TOLUCA, ESTADO DE MEXICO"})
        EXPECT_EQ(sim::PostalCodeClock::ZoneOf(bad), nullptr) << bad;
}

// Builds the request in two layers: the inner XML with the postal code is Base64 in Body, the RFC
// and token stand in the outer one. Values are inserted without escaping, so they must not contain
// markup characters.
std::string DateRequest(const std::string& postalCode, const std::string& token, const std::string& rfc) {
    std::string inner = "<?xml version=\"1.0\"?><DateRequest><CodigoPostal>" + postalCode + "</CodigoPostal></DateRequest>";
    return "<?xml version=\"1.0\"?><VentaroAdditionalResourcesRequest><Body>" + Base64Encode(inner) +
           "</Body><DataType>DATE</DataType><ProductVersion>QD1.0</ProductVersion><RfcTransmitter>" + rfc +
           "</RfcTransmitter><TestMode>false</TestMode><Token>" + token +
           "</Token><HasPayments>false</HasPayments></VentaroAdditionalResourcesRequest>";
}

TEST_F(SimServicesTest, DateTimeAtAPostalCodeNeedsTheIssuersTokenAndAPostalCode) {
    auto c = Client();
    auto ok = c.Post("/AdditionalResources", DateRequest("22000", token, "EKU9003173C9"), "text/xml");
    ASSERT_TRUE(ok);
    const auto* tijuana = sim::PostalCodeClock::ZoneOf("22000");
    std::string expected = sim::PostalCodeClock::LocalTimeText(server.Sim().Now(), *tijuana);
    EXPECT_EQ(ok->body.rfind("{\"ResultType\":\"SUCCESS\"", 0), 0u) << ok->body;
    // The first 16 characters reach to the minute, as in 2026-07-01T11:00. The seconds are left
    // out because the clock runs on between the server's answer and the expected text computed
    // here.
    EXPECT_NE(ok->body.find("\"ResponseValue\":\"" + expected.substr(0, 16)), std::string::npos) << ok->body;
    struct Case {
        const char* name;
        std::string body;
        const char* message;
    };
    // Each case departs from the good request in one respect, so its message can be put down to
    // that. The first pairs a valid token with an RFC it was not issued for.
    const Case fails[] = {
        {"token of another RFC", DateRequest("22000", token, "XIA190128J61"), "Token no vigente"},
        {"no token", DateRequest("22000", "", "EKU9003173C9"), "Token no vigente"},
        {"not a postal code", DateRequest("TIJUANA", token, "EKU9003173C9"), "Código postal no válido"},
        {"not the request", "<DateRequest/>", "no es un VentaroAdditionalResourcesRequest"},
    };
    for (const auto& f : fails) {
        auto r = c.Post("/AdditionalResources", f.body, "text/xml");
        ASSERT_TRUE(r) << f.name;
        // Failure is told by ResultType in the JSON body, so that is what is checked rather than
        // the HTTP status.
        EXPECT_EQ(r->body.rfind("{\"ResultType\":\"FAIL\"", 0), 0u) << f.name << ": " << r->body;
        EXPECT_NE(r->body.find(f.message), std::string::npos) << f.name << ": " << r->body;
    }
}

TEST_F(SimServicesTest, RemoteQueryReadsTheStampedCfdTableAndRefusesEverythingElse) {
    ASSERT_EQ(AnswerField(StampNew("901"), "StatusId"), "3");
    auto c = Client();
    auto r = c.Get(QueryPath("CFD2", "SELECT CFDSerial, CFDFolio, CFDStatusID FROM docDocumentCFD WHERE DocumentID = 901")
                       .c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto outer = XmlDocument::Create();
    ASSERT_TRUE(outer->loadXML(r->body));
    EXPECT_EQ(outer->firstChild()->nodeType(), XmlNodeType::Element) << "the first node is the element";
    // The element's text is Base64 of a Windows-1252 table, so it is decoded and then converted
    // before it is compared with the UTF-8 literal.
    std::string inner = Windows1252ToUtf8(ServicesDecode(outer->firstChild()->text()));
    // The folio must keep its leading zeros, which it would lose if the column were treated as a
    // number.
    EXPECT_EQ(inner, "<Table><Row><CFDSerial>XXX</CFDSerial><CFDFolio>0000123456</CFDFolio><CFDStatusID>3</CFDStatusID>"
                     "</Row></Table>");

    // Covers changes to data, a second statement behind a harmless SELECT, attaching a file, an
    // unknown table, and a recursion without end, which must be cut off for an answer to come at
    // all.
    for (const char* refused : {"DELETE FROM docDocumentCFD", "SELECT 1; DELETE FROM docDocumentCFD",
                                "UPDATE docDocumentCFD SET CFDStatusID = 0", "ATTACH DATABASE 'x.db' AS x",
                                "SELECT * FROM nowhere", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) "
                                                         "SELECT count(*) FROM n"}) {
        auto bad = c.Get(QueryPath("CFD2", refused).c_str());
        ASSERT_TRUE(bad) << refused;
        EXPECT_EQ(bad->status, 400) << refused;
        EXPECT_EQ(bad->body.rfind("ERROR: ", 0), 0u) << refused;
    }
    // Answers past the size bound: one value SQLite would make 200 MB long, and many rows of a modest one.
    for (const char* huge : {"SELECT hex(randomblob(100000000))",
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 6) "
                             "SELECT hex(randomblob(400000)) FROM n"}) {
        auto bad = c.Get(QueryPath("CFD2", huge).c_str());
        ASSERT_TRUE(bad) << huge;
        EXPECT_EQ(bad->status, 400) << huge;
        EXPECT_EQ(bad->body, "ERROR: the answer would exceed " + std::to_string(sim::SimStore::kRemoteAnswerMaxBytes) +
                                 " bytes; ask for fewer rows or columns")
            << huge;
    }
    // The SQL is harmless here, so the 400 is due to the database name: the simulator's own, one
    // with a path in it, and an unknown one.
    for (const char* db : {"sim", "../sim", "NOPE"})
        EXPECT_EQ(c.Get(QueryPath(db, "SELECT 1").c_str())->status, 400) << db;
    // The row stamped at the start is still there, so neither of the refused DELETE statements
    // took effect.
    auto still = c.Get(QueryPath("CFD2", "SELECT count(*) AS n FROM docDocumentCFD").c_str());
    auto doc = XmlDocument::Create();
    ASSERT_TRUE(doc->loadXML(still->body));
    EXPECT_EQ(Windows1252ToUtf8(ServicesDecode(doc->firstChild()->text())), "<Table><Row><n>1</n></Row></Table>");
}

// The reference host against the simulator: its settings point there, its
// token hand-over fetches a token the stamping request then carries.
TEST_F(SimServicesTest, TheReferenceHostObtainsATokenAndStampsThroughIt) {
    // Declared first and therefore destroyed last, so the directory object outlives the host and
    // the connection that use the database file in it.
    TempDir dir;
    HostOptions o;
    o.databasePath = (dir.path() / "host.db").string();
    o.createKey = true;
    auto host = HostEngine::Open(o);
    // CreateSchema works on the SQLite connection itself, so the data layer's general connection
    // is cast, and the assertion stops the test if it is of another kind.
    auto cn = std::dynamic_pointer_cast<SqliteConnection>(host->DataLayer()->cn());
    ASSERT_TRUE(cn);
    HostDemo::CreateSchema(*cn);
    PointHostAt(*host, server);
    // The base address ends in a slash, so paths are appended without one; a leading slash in them
    // would double it.
    EXPECT_EQ(host->GetUrlAzureStampingService(), server.BaseUrl());
    EXPECT_EQ(host->GetUrlAzureBlobsService(), server.BaseUrl() + "blobs/");

    host->SetVentaroDLL_TokenRFC("EKU9003173C9");
    // The RFC is set first and the token then emptied, so the token found after the loop is a
    // newly obtained one for this RFC.
    host->SetVentaroDLL_Token("");
    // The token arrives while the host is given turns. Ten turns at most keep the test from
    // hanging when none comes.
    for (int i = 0; i < 10 && host->VentaroDLL_Token().empty(); ++i) host->YieldToHost();
    std::string hostToken = host->VentaroDLL_Token();
    ASSERT_FALSE(hostToken.empty());
    EXPECT_TRUE(server.Sim().TokenServes(hostToken, "EKU9003173C9"));

    std::string body = StampRequestXml(SealedDocument(server.Sim(), kInvoice40), hostToken, "77");
    std::string answer = host->GetWSResponse(host->GetUrlAzureStampingService() + "cfdi/Stamp", body, "application/xml", "");
    std::string stamped;
    // VerifyStampedAnswer returns an empty string when the stamp holds and otherwise the problem,
    // which the failed comparison then prints. It also fills stamped with the file.
    EXPECT_EQ(VerifyStampedAnswer(answer, server.Sim().Signer().CertificatePath(), stamped), "");
    std::string file = host->GetWSResponse(host->GetUrlAzureBlobsService() + "GetByUuid/" + AnswerField(answer, "Uuid"));
    EXPECT_EQ(ServicesDecode(file), stamped);

    // An HTTP 500 fault reaches the host as an error of its web call.
    sim::SimFault fault;
    fault.kind = sim::FaultKind::Http500;
    // The fault is set directly on the simulator object, and the call below sends the same body
    // that was stamped a moment ago.
    server.Sim().SetFault("TIMBRAR", fault);
    EXPECT_THROW(host->GetWSResponse(server.BaseUrl() + "cfdi/Stamp", body, "application/xml", ""), ComError);
}

// The host setting "Cancelacion" chooses the base a 3.3 request goes to; the
// simulator counts and logs each request under the base it came through.
TEST_F(SimServicesTest, TheCancelacionSettingChoosesTheBaseARequestArrivesUnder) {
    TempDir dir;
    HostOptions o;
    o.databasePath = (dir.path() / "host.db").string();
    o.createKey = true;
    auto host = HostEngine::Open(o);
    auto cn = std::dynamic_pointer_cast<SqliteConnection>(host->DataLayer()->cn());
    ASSERT_TRUE(cn);
    HostDemo::CreateSchema(*cn);
    PointHostAt(*host, server);
    // The address functions below take no argument and find the host through this global setting,
    // so it must be set before they are called.
    Settings().gQuindleLib = host;
    EXPECT_EQ(FixedStampingServiceUrl(), server.BaseUrl());
    EXPECT_EQ(FileBackupServiceUrl(), server.BaseUrl());
    struct Case {
        const char* setting;
        std::string base;
        const char* counter;
    };
    // The setting is compared with its exact case: "SAT" leads to sat/, while "sat" falls back to
    // the root just as an empty value does.
    const Case cases[] = {
        {"SAT", server.BaseUrl() + "sat/", "base.sat"},
        {"PAC", server.BaseUrl() + "pac/", "base.pac"},
        {"", server.BaseUrl(), "base.root"},
        {"sat", server.BaseUrl(), "base.root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        host->SaveDefaultValue("Cancelacion", Variant(std::string(c.setting)));
        EXPECT_EQ(GetCancellationServiceUrl(), c.base);
        // Two of the cases arrive at the root, so the counter is read before the call and compared
        // by its increase.
        const long before = server.Sim().Counters()[c.counter];
        std::string body = "<StampDocumentRequest><Action>CANCELAR_OBTENER_PENDIENTES</Action></StampDocumentRequest>";
        std::string answer = host->GetWSResponse(
            GetCancellationServiceUrl() + "ElectronicInvoicingRestService.svc/Document/Process", body, "text/xml", "");
        EXPECT_EQ(AnswerField(answer, "Cancellation_StatusCode"), "1102") << answer;
        EXPECT_EQ(server.Sim().Counters()[c.counter], before + 1);
    }
    // Released before the test ends, so the global does not keep this host for the tests that
    // follow.
    Settings().gQuindleLib = nullptr;
    auto routes = server.Sim().Store().Query("SELECT Route FROM Request ORDER BY Id");
    // Four cases, four logged requests: working out the addresses sends nothing by itself.
    ASSERT_EQ(routes.size(), 4u);
    // The logged route keeps the sat/ or pac/ base and leaves out the service's own .svc segment.
    EXPECT_EQ(routes[0]["Route"], "sat/Document/Process");
    EXPECT_EQ(routes[1]["Route"], "pac/Document/Process");
    EXPECT_EQ(routes[2]["Route"], "Document/Process");
}

} // namespace
} // namespace fiscora::test
