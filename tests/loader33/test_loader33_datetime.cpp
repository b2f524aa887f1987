// The time of issue from the maker's date-time service, posted to the fixed
// stamping address (the simulator on loopback) as the 3.3 road posts it.
#include "Loader33Fixture.h"

#include "core/common/modBase64.h"
#include "core/common/modMain.h"
#include "platform/runtime/Format.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "sim/PostalCodeClock.h"
#include "tests/support/SimServer.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <httplib.h>

namespace fiscora::test {

namespace {

class Loader33DateTimeTest : public Loader33Test {
protected:
    void SetUp() override {
        Loader33Test::SetUp();
        PointHostAt(*engine, server);
        engine->InstallYieldHook();  // the host hands tokens over while the component yields
        engine->SetVentaroDLL_TokenRFC(HostDemo::kCompanyRfc);
        engine->SetVentaroDLL_Token(server.Token(HostDemo::kCompanyRfc));
    }
    void DateToday(const std::string& name, const char* time) {
        const std::string day = FormatDate(DateValue{std::floor(Now().days)}, "yyyy-mm-dd");
        Sql("UPDATE docDocument SET DateDocument = '" + day + " " + time + "' WHERE DocumentID = " + Id(name));
    }
    // The service's time of day at the document's place of issue.
    std::string ServiceTime(const clsDocument33& doc) {
        return sim::PostalCodeClock::LocalTimeText(server.Sim().Now(), *sim::PostalCodeClock::ZoneOf(doc.LugarExpedicion))
            .substr(11);
    }
    static int Seconds(const std::string& hhmmss) {
        return std::atoi(hhmmss.substr(0, 2).c_str()) * 3600 + std::atoi(hhmmss.substr(3, 2).c_str()) * 60 +
               std::atoi(hhmmss.substr(6, 2).c_str());
    }
    static bool Close(const std::string& a, const std::string& b) {
        const int apart = std::abs(Seconds(a) - Seconds(b));
        return apart <= 5 || apart >= 86395;
    }
    long DateRequests() { return server.Sim().Counters()["requests.date"]; }
    SimServer server;
};

} // namespace

TEST_F(Loader33DateTimeTest, ServiceTimeWithTheServersClockAndItsFaults) {
    // The server's clock three hours ahead: the document takes the server's time.
    server.Sim().SetClockOffset(std::chrono::hours(3));
    engine->SetVentaroDLL_Token(server.Token(HostDemo::kCompanyRfc));  // a token of the server's new time
    DateToday("usd", "00:00:01");
    auto doc = LoadOne("usd");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(Close(doc->Fecha.substr(11), ServiceTime(*doc))) << doc->Fecha << " / " << ServiceTime(*doc);
    EXPECT_TRUE(IsValidCfdi33(doc->XML));
    EXPECT_EQ(DateRequests(), 1);

    // Faults of the service: no time, the document keeps its own.
    struct Case {
        const char* name;
        sim::FaultKind kind;
    };
    for (const Case& c : {Case{"empty", sim::FaultKind::EmptyAnswer}, Case{"not JSON", sim::FaultKind::NonXml},
                          Case{"error text", sim::FaultKind::ErrorText}}) {
        SCOPED_TRACE(c.name);
        sim::SimFault f;
        f.kind = c.kind;
        f.text = "FAIL";
        server.Sim().SetFault("date", f);
        doc = LoadOne("usd");
        EXPECT_EQ(doc->Fecha.substr(11), "00:00:01");
    }
    // A "FAIL" answer (a postal code the service does not know).
    Sql("UPDATE orgAddressDetail SET ZipCode = 'ABCDE' WHERE AddressDetailID = 1");
    Sql("UPDATE docDocument SET DepotID = 1 WHERE DocumentID = " + Id("usd"));
    doc = LoadOne("usd");
    EXPECT_EQ(doc->LugarExpedicion, "ABCDE");
    EXPECT_EQ(doc->Fecha.substr(11), "00:00:01");
}

TEST_F(Loader33DateTimeTest, DateOfIssueByTheDocumentsDay) {
    struct Case {
        double dayOffset;
        const char* time;
        bool serviceTime;      // the time is the service's (else the one given here)
        const char* expected;  // the time of day when not the service's
    };
    const Case cases[] = {
        {-1, "10:15:00", false, "23:59:59"},  // an earlier day: its last second
        {0, "00:00:01", true, ""},           // today: the service's time
        {1, "08:00:00", true, ""},           // a later day: its own date, the service's time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dayOffset);
        const std::string day = FormatDate(DateValue{std::floor(Now().days) + c.dayOffset}, "yyyy-mm-dd");
        Sql("UPDATE docDocument SET DateDocument = '" + day + " " + c.time + "' WHERE DocumentID = " + Id("usd"));
        auto doc = LoadOne("usd");
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->Fecha.substr(0, 10), day);
        if (c.serviceTime) {
            EXPECT_TRUE(Close(doc->Fecha.substr(11), ServiceTime(*doc))) << doc->Fecha;
        } else {
            EXPECT_EQ(doc->Fecha.substr(11), c.expected);
        }
    }
}

TEST_F(Loader33DateTimeTest, ASentDocumentAsksNoTime) {
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 2, CFDFileXML = '<stored/>' WHERE DocumentID = " + Id("usd"));
    const long before = DateRequests();
    auto doc = LoadOne("usd");
    EXPECT_EQ(doc->XML, "<stored/>");
    EXPECT_EQ(DateRequests(), before);
}

TEST_F(Loader33DateTimeTest, TwoIdenticalDocumentsAreRetimed) {
    // A copy of a document dated today: its first XML repeats the first
    // document's, and it is built again with the service's next time.
    const std::string id = Id("usd");
    const std::string copy = CopyDocument("usd");
    DateToday("usd", "00:00:01");
    Sql("UPDATE docDocument SET DateDocument = (SELECT DateDocument FROM docDocument WHERE DocumentID = " + id +
        ") WHERE DocumentID = " + copy);
    auto docs = LoadIds(id + "," + copy);
    ASSERT_EQ(docs->Count(), 2);
    EXPECT_EQ(docs->RespuestaError, "");
    auto first = docs->Item(Variant("ID" + id));
    auto second = docs->Item(Variant("ID" + copy));
    EXPECT_NE(first->XML, second->XML);
    EXPECT_NE(first->Fecha, second->Fecha);
    EXPECT_FALSE(second->LoadFailed);
}

TEST_F(Loader33DateTimeTest, AnotherIssuersTokenNeverGoesOut) {
    DateToday("usd", "00:00:01");
    engine->SetVentaroDLL_TokenRFC("OTRO010101AAA");
    engine->SetVentaroDLL_Token(server.Token("OTRO010101AAA"));
    auto doc = LoadOne("usd");
    ASSERT_TRUE(doc);
    // The RFC was handed over and the host's token for it sent: the service answered.
    EXPECT_EQ(engine->VentaroDLL_TokenRFC(), HostDemo::kCompanyRfc);
    EXPECT_TRUE(Close(doc->Fecha.substr(11), ServiceTime(*doc))) << doc->Fecha;
    // The collection's own query, as the host may call it.
    clsDocuments33 docs;
    EXPECT_EQ(docs.GetDateTimeZipCode(HostDemo::kCompanyRfc, "86000").size(), 19u);
}

// The request as a server receives it at the fixed stamping address, and the
// answer unwrapped from its JSON string.
TEST_F(Loader33Test, DateTimeRequestAsReceived) {
    httplib::Server capture;
    std::string path, contentType, body;
    int received = 0;
    capture.Post(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
        ++received;
        path = req.path;
        contentType = req.get_header_value("Content-Type");
        body = req.body;
        res.set_content("\"{\\\"ResultType\\\":\\\"SUCCESS\\\",\\\"ResultList\\\":[{\\\"ResponseValue\\\":"
                        "\\\"2024-06-05T12:34:56\\\"},{\\\"ResponseValue\\\":\\\"x\\\"}]}\"",
                        "text/plain");
    });
    capture.set_keep_alive_max_count(1);  // one exchange: the server closes it at once
    const int port = capture.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { capture.listen_after_bind(); });
    CancellationServiceUrls urls;
    urls.invoicing = "http://127.0.0.1:" + std::to_string(port) + "/";
    SetCancellationServiceUrls(urls);
    Settings().gSoftwareVersion = "9.1.0";
    Settings().gTestMode = true;

    clsDocuments33 docs;
    const std::string answer = docs.GetDateTimeZipCode(HostDemo::kCompanyRfc, "86000");
    // The host holds another issuer's token and none comes for this one:
    // nothing is sent, and the other token never leaves the host.
    engine->SetVentaroDLL_TokenRFC("OTRO010101AAA");
    engine->SetVentaroDLL_Token("token-de-otro");
    EXPECT_EQ(docs.GetDateTimeZipCode(HostDemo::kCompanyRfc, "86000"), "");
    EXPECT_EQ(received, 1);
    capture.stop();
    serving.join();
    SetCancellationServiceUrls(CancellationServiceUrls{});
    Settings().gTestMode = false;

    EXPECT_EQ(answer, "2024-06-05T12:34:56");  // the first entry, unwrapped
    EXPECT_EQ(path, "//AdditionalResourcesRestService.svc/Get");
    EXPECT_EQ(contentType.rfind("text/xml", 0), 0u) << contentType;
    auto outer = XmlDocument::Create();
    ASSERT_TRUE(outer->loadXML(body)) << body;
    auto text = [&](const char* name) {
        auto node = outer->selectSingleNode(std::string("/VentaroAdditionalResourcesRequest/") + name);
        return node ? node->text() : std::string("<missing>");
    };
    EXPECT_EQ(text("DataType"), "DATE");
    EXPECT_EQ(text("ProductVersion"), "9.1.0");
    EXPECT_EQ(text("RfcTransmitter"), HostDemo::kCompanyRfc);
    EXPECT_EQ(text("TestMode"), "true");
    EXPECT_EQ(text("Token"), "test-token");
    EXPECT_EQ(text("HasPayments"), "false");
    auto inner = XmlDocument::Create();
    ASSERT_TRUE(inner->loadXML(DecodeBase64ToText(text("Body"))));
    EXPECT_EQ(inner->selectSingleNode("/DateRequest/CodigoPostal")->text(), "86000");
}

} // namespace fiscora::test
