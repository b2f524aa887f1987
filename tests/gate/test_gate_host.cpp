// What the gate asks of the reference host: the day's exchange rate, the
// account patterns of the payment forms and schema validation with the
// schemas named beside the component.
#include "tests/gate/GateFixture.h"
#include "tests/host/HostFixture.h"

#include "host/HostDemo.h"

namespace fiscora::test {
namespace {

TEST_F(DemoHostTest, GateDemoRatesOfDollarAndEuroByDay) {
    struct Case {
        int32_t currency;
        const char* day;
        double rate;
    };
    // The demo's currencies: 1 the euro, 2 the dollar, 3 the peso (no rate of its own).
    const Case cases[] = {
        {2, "2024-05-03", 17.0201}, {1, "2024-05-03", 18.3015}, {1, "2024-05-06 12:00:00", 18.2744},
        {1, "2024-05-04", 0.0},     {3, "2024-05-03", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(engine->getcurrencyRate(Variant(c.currency), c.day), c.rate) << c.currency << " " << c.day;
}

TEST_F(GateTest, AccountPatternsOfThePaymentForms) {
    struct Case {
        const char* account;
        bool ordering;
        const char* form;
        bool ok;
    };
    const Case cases[] = {
        {"123456789012345", true, "29", true},    // service cards have 15 or 16 digits
        {"1234567890123456", true, "29", true},
        {"12345678901234", true, "29", false},
        {"123456789012345", true, "04", false},   // credit cards 16
        {"1234567890123456", true, "28", true},
        {"ABCDEFGHIJ", false, "04", true},        // beneficiary codes in capitals, digits and "_"
        {"abcdefghij", false, "04", false},
        {"0123456789", false, "06", false},       // electronic money has no beneficiary account
        {"0123456789", true, "06", true},
        {"0123456789", true, "01", false},        // cash has no accounts
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(engine->ValidateFinancialEntityNumber(c.account, c.ordering, c.form, error), c.ok)
            << c.account << " " << c.form;
        EXPECT_EQ(error.empty(), c.ok) << c.account << " " << c.form;
    }
}

TEST_F(GateTest, SchemasNamedBesideTheComponentAreFound) {
    // A file that exists beside the component is used as it stands.
    TempDir dir;
    const auto folder = dir.path();
    WriteFileBytes(folder / "a.xsd",
                   "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"a\">"
                   "<xs:complexType><xs:attribute name=\"n\" type=\"xs:int\"/></xs:complexType></xs:element>"
                   "</xs:schema>");
    std::string error;
    EXPECT_TRUE(engine->IsValidXml("<a n=\"1\"/>", (folder / "a.xsd").string(), error)) << error;
    EXPECT_FALSE(engine->IsValidXml("<a n=\"x\"/>", (folder / "a.xsd").string(), error));
    EXPECT_FALSE(error.empty());

    // The authority's retention schema named in a Windows-style path of the
    // component's folder, where this host has no such file.
    error.clear();
    // (the schema is read: the refusal is about the document, not the file).
    EXPECT_FALSE(engine->IsValidXml("<a/>", "C:\\Componente\\retencionpagov2.xsd", error));
    EXPECT_NE(error.find("No matching global declaration"), std::string::npos) << error;
    // A missing schema of any other name is a failure with its reason.
    error.clear();
    EXPECT_FALSE(engine->IsValidXml("<a/>", (folder / "missing.xsd").string(), error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace fiscora::test
