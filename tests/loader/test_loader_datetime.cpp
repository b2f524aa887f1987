// The time of issue from the maker's date-time service (the simulator on
// loopback, reached through the reference host's additional-resources
// component).
#include "LoaderFixture.h"

#include "host/HostAdditionalResources.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Format.h"
#include "sim/PostalCodeClock.h"
#include "tests/support/SimServer.h"

#include <cmath>
#include <cstdlib>

namespace fiscora::test {

namespace {

class LoaderDateTimeTest : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        PointHostAt(*engine, server);
        InstallAdditionalResourcesComponent(engine);
        engine->SetVentaroDLL_TokenRFC(HostDemo::kCompanyRfc);
        engine->SetVentaroDLL_Token(server.Token(HostDemo::kCompanyRfc));
    }
    void TearDown() override {
        UnregisterClass("AdditionalResources.clsRequest");
        LoaderTest::TearDown();
    }
    void DateDocument(const std::string& name, double dayOffset, const char* time) {
        const std::string day = FormatDate(DateValue{std::floor(Now().days) + dayOffset}, "yyyy-mm-dd");
        Sql("UPDATE docDocument SET DateDocument = '" + day + " " + time + "' WHERE DocumentID = " +
            std::to_string(ids.at(name)));
    }
    SimServer server;
};

int Seconds(const std::string& hhmmss) {
    return std::atoi(hhmmss.substr(0, 2).c_str()) * 3600 + std::atoi(hhmmss.substr(3, 2).c_str()) * 60 +
           std::atoi(hhmmss.substr(6, 2).c_str());
}

} // namespace

TEST_F(LoaderDateTimeTest, TimeOfIssueAtThePlaceOfIssue) {
    DateDocument("usd", 0, "00:00:01");
    DateDocument("multi", -1, "09:30:00");
    auto docs = LoadIds(std::to_string(ids["multi"]) + "," + std::to_string(ids["usd"]));
    ASSERT_EQ(docs->Count(), 2);
    EXPECT_EQ(docs->RespuestaError, "");

    // An earlier day: its last second, once the service answered.
    auto older = docs->Item(Variant("ID" + std::to_string(ids["multi"])));
    EXPECT_EQ(older->Fecha, FormatDate(DateValue{std::floor(Now().days) - 1}, "yyyy-mm-dd") + "T23:59:59");

    // Today: the document's date with the service's time of day at its postal code.
    auto today = docs->Item(Variant("ID" + std::to_string(ids["usd"])));
    ASSERT_EQ(today->Fecha.size(), 19u) << today->Fecha;
    EXPECT_EQ(today->Fecha.substr(0, 11), FormatDate(DateValue{std::floor(Now().days)}, "yyyy-mm-dd") + "T");
    const std::string service =
        sim::PostalCodeClock::LocalTimeText(server.Sim().Now(), *sim::PostalCodeClock::ZoneOf(today->LugarExpedicion));
    const int apart = std::abs(Seconds(today->Fecha.substr(11)) - Seconds(service.substr(11)));
    EXPECT_TRUE(apart <= 5 || apart >= 86395) << today->Fecha << " / " << service;
    EXPECT_TRUE(IsValidCfdi(today->XML));

    // The collection's own query, as the host may call it.
    EXPECT_EQ(docs->GetDateTimeZipCode(HostDemo::kCompanyRfc, "86000").size(), 19u);
}

} // namespace fiscora::test
