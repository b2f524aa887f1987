// The time of issue from the maker's date-time service, posted to the fixed
// stamping address (the simulator on loopback) as the 3.3 road posts it.
#include "Loader33Fixture.h"

#include "platform/runtime/Format.h"
#include "sim/PostalCodeClock.h"
#include "tests/support/SimServer.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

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

TEST_F(Loader33DateTimeTest, ASentDocumentAsksNoTime) {
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 2, CFDFileXML = '<stored/>' WHERE DocumentID = " + Id("usd"));
    const long before = DateRequests();
    auto doc = LoadOne("usd");
    EXPECT_EQ(doc->XML, "<stored/>");
    EXPECT_EQ(DateRequests(), before);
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

} // namespace fiscora::test
