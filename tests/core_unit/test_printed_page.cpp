// Whether a printed page is the stamped document it was made from: the
// form's declared reading against the document's version, and the page's
// text against the UUID, the issuer's RFC and the total of its XML.
#include "core/output/PrintedPageCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace fiscora::output {
namespace {

const char* kUuid = "6F1A2B3C-4D5E-4F60-8A7B-9C0D1E2F3A4B";

std::string Cfdi(const std::string& version, const std::string& issuerRfc, const std::string& total,
                 const std::string& extra = "") {
    const bool lower = version == "3.2";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") +
           "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" xmlns:tfd=\"x\" " +
           (lower ? "version" : "Version") + "=\"" + version + "\" " + (lower ? "total" : "Total") + "=\"" + total +
           "\"><cfdi:Emisor " + (lower ? "rfc" : "Rfc") + "=\"" + issuerRfc + "\"/>" + extra +
           "<cfdi:Complemento><tfd:TimbreFiscalDigital UUID=\"" + kUuid + "\"/></cfdi:Complemento></cfdi:Comprobante>";
}

TEST(PrintedPage, FactsOfEachVersionAndKind) {
    struct Case {
        const char* name;
        std::string xml;
        const char* reading;
        const char* rfc;
        std::vector<std::string> totals;
    };
    const std::vector<Case> cases = {
        {"4.0 invoice", Cfdi("4.0", "EKU9003173C9", "1160.00"), "CFDI 4.0", "EKU9003173C9", {"1160.00"}},
        {"3.2 invoice: lower-case names", Cfdi("3.2", "AAA010101AAA", "371.20"), "CFDI 3.2", "AAA010101AAA", {"371.20"}},
        // A receipt's total is zero: the page shows its payments' amounts.
        {"payment receipt",
         Cfdi("4.0", "EKU9003173C9", "0",
              "<cfdi:Complemento><pago20:Pagos xmlns:pago20=\"p\"><pago20:Pago Monto=\"500.00\"/>"
              "<pago20:Pago Monto=\"250.50\"/></pago20:Pagos></cfdi:Complemento>"),
         "CFDI 4.0", "EKU9003173C9", {"500.00", "250.50"}},
        {"transfer: a zero total", Cfdi("4.0", "EKU9003173C9", "0"), "CFDI 4.0", "EKU9003173C9", {"0"}},
        {"retention 2.0",
         "<retenciones:Retenciones xmlns:retenciones=\"r\" Version=\"2.0\"><retenciones:Emisor RfcE=\"EKU9003173C9\"/>"
         "<retenciones:Totales MontoTotOperacion=\"10000.00\"/></retenciones:Retenciones>",
         "Retenciones 2.0", "EKU9003173C9", {"10000.00"}},
        {"not a CFDI", "<otro/>", "", "", {}},
        {"not XML", "<cfdi:Comprobante", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintedFacts facts = PrintedFactsOf(c.xml);
        EXPECT_EQ(facts.reading, c.reading);
        EXPECT_EQ(facts.issuerRfc, c.rfc);
        EXPECT_EQ(facts.totals, c.totals);
    }
}

TEST(PrintedPage, AFormOfAnotherVersionIsRefusedOneThatSaysNothingIsNot) {
    const PrintedFacts invoice32 = PrintedFactsOf(Cfdi("3.2", "AAA010101AAA", "371.20"));
    const std::string form40 = "<html><head><meta charset=\"utf-8\">\n<meta name=\"cfdi-version\" content=\"CFDI 4.0\">";
    EXPECT_EQ(FormRefusal(form40, invoice32, "Template_CFDI_40.html"),
              "el formato de impresi\xC3\xB3n 'Template_CFDI_40.html' es de CFDI 4.0 y el documento es CFDI 3.2: no "
              "se imprimi\xC3\xB3 con \xC3\xA9l");
    // Several readings, names in other cases and quotes.
    EXPECT_EQ(FormRefusal("<META content='cfdi 3.3, CFDI 3.2' NAME='Cfdi-Version'>", invoice32, "f"), "");
    // A host's own form that declares nothing is judged by its page alone.
    EXPECT_EQ(FormRefusal("<html><head><meta charset=\"utf-8\"></head>", invoice32, "f"), "");
    // A meta of another name does not declare.
    EXPECT_EQ(TemplateReading("<meta name=\"description\" content=\"CFDI 4.0\">"), "");
}

TEST(PrintedPage, ThePageMustShowTheUuidTheIssuerAndTheTotal) {
    const std::string uuid = kUuid;
    struct Case {
        const char* name;
        std::string xml;
        std::string page;
        const char* lacks;  // "" when the page is the document's
    };
    const std::string shown = "<p>RFC: EKU9003173C9</p><p>Folio fiscal: " + uuid + "</p>";
    const std::vector<Case> cases = {
        {"all shown, the total with thousands and a sign", Cfdi("4.0", "EKU9003173C9", "1160"),
         shown + "<td>Total</td><td>$1,160.00</td>", ""},
        {"the UUID in lower case, values across tags and lines", Cfdi("4.0", "EKU9003173C9", "1160.00"),
         "<p>RFC:\n<b>EKU9003173C9</b></p><p>" + std::string("6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b") +
             "</p><td>1,160.00</td>",
         ""},
        {"an RFC with '&' escaped in the page", Cfdi("4.0", "A&amp;C010101AAA", "10.00"),
         "<p>A&amp;C010101AAA</p><p>" + uuid + "</p><p>10.00</p>", ""},
        {"the blank page of another version's form", Cfdi("3.2", "AAA010101AAA", "371.20"),
         "<p>RFC: </p><p>Folio fiscal: " + uuid + "</p><p>Total: </p>", "el RFC del emisor ni el total"},
        {"values only in markup, a comment or a style do not show",
         Cfdi("4.0", "EKU9003173C9", "1160.00"),
         "<img alt=\"EKU9003173C9\" src=\"qr?id=" + uuid + "&tt=1160.00\"><!-- EKU9003173C9 --><style>/* 1,160.00 */</style>",
         "el UUID, el RFC del emisor ni el total"},
        {"a near amount is not the total", Cfdi("4.0", "EKU9003173C9", "1160.00"), shown + "<p>1,160.01 116.00</p>",
         "el total"},
        {"each payment of a receipt", Cfdi("4.0", "EKU9003173C9", "0",
                                          "<cfdi:Complemento><pago20:Pagos xmlns:pago20=\"p\"><pago20:Pago Monto=\"500.00\"/>"
                                          "<pago20:Pago Monto=\"250.50\"/></pago20:Pagos></cfdi:Complemento>"),
         shown + "<p>500.00</p>", "el total"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintedFacts facts = PrintedFactsOf(c.xml);
        const std::string why = PageRefusal(c.page, facts, "F.html");
        if (*c.lacks == '\0') {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find("la p\xC3\xA1gina impresa con el formato 'F.html' no muestra " + std::string(c.lacks)),
                      std::string::npos)
                << why;
        }
    }
}

TEST(PrintedPage, ARefusalIsKeptForItsPageUntilThePageIsMade) {
    NotePrintRefusal("/out/a.html", "por esto");
    EXPECT_EQ(PrintRefusalOf("/out/a.html"), "por esto");
    // The same page however its folder was written.
    EXPECT_EQ(PrintRefusalOf("\\out\\a.html"), "por esto");
    EXPECT_EQ(PrintRefusalOf("/out/./a.html"), "por esto");
    EXPECT_EQ(PrintRefusalOf("/out/b.html"), "");
    NotePrintRefusal("/out/a.html", "");
    EXPECT_EQ(PrintRefusalOf("/out/a.html"), "");
}

} // namespace
} // namespace fiscora::output
