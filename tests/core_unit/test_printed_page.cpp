// Whether a printed page is the stamped document it was made from: the
// form's declared reading and kinds against the document's version and
// kind, and the page's text against the UUID, the issuer's RFC and the
// total (beside its label) of its XML.
#include "core/output/PrintedPageCheck.h"

#include "platform/runtime/Files.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace fiscora::output {
namespace {

// Cfdi() puts this value in the stamp of the documents it builds, and the page cases repeat it. It
// is upper case on purpose, so that a page showing it in lower case tests the comparison.
const char* kUuid = "6F1A2B3C-4D5E-4F60-8A7B-9C0D1E2F3A4B";

// Zero or fewer times gives an empty string.
std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Builds the smallest stamped document the checks can read. The values go into the XML as given,
// so a caller must escape them: an RFC with an ampersand is passed as A&amp;C010101AAA. What extra
// holds lands between the issuer and the stamp's own Complemento, so a document with payroll or
// payments has two Complemento elements.
std::string Cfdi(const std::string& version, const std::string& issuerRfc, const std::string& total,
                 const std::string& extra = "", const std::string& type = "") {
    // Version 3.2 writes its attribute names in lower case (version, total, rfc), and later
    // versions capitalise them.
    const bool lower = version == "3.2";
    const std::string kind = !type.empty() ? type : lower ? "ingreso" : "I";
    // The namespace is the same for each version, so the version attribute alone tells a 4.0
    // document from a 3.3 or a 3.2 one.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") +
           "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" xmlns:tfd=\"x\" " +
           (lower ? "version" : "Version") + "=\"" + version + "\" " + (lower ? "total" : "Total") + "=\"" + total +
           "\" " + (lower ? "tipoDeComprobante" : "TipoDeComprobante") + "=\"" + kind + "\"><cfdi:Emisor " + (lower ? "rfc" : "Rfc") + "=\"" + issuerRfc + "\"/>" + extra +
           "<cfdi:Complemento><tfd:TimbreFiscalDigital UUID=\"" + kUuid + "\"/></cfdi:Complemento></cfdi:Comprobante>";
}

TEST(PrintedPage, FactsOfEachVersionAndKind) {
    struct Case {
        const char* name;
        std::string xml;
        const char* reading;
        const char* rfc;
        std::vector<std::string> totals;
        const char* kind;
    };
    // The presence of this element makes a 3.2 egreso a payroll; without it the same type is a
    // credit note, Egreso.
    const std::string payroll = "<cfdi:Complemento><nomina12:Nomina xmlns:nomina12=\"n\"/></cfdi:Complemento>";
    const std::vector<Case> cases = {
        {"4.0 invoice", Cfdi("4.0", "EKU9003173C9", "1160.00"), "CFDI 4.0", "EKU9003173C9", {"1160.00"}, "Ingreso"},
        {"3.2 invoice: lower-case names", Cfdi("3.2", "AAA010101AAA", "371.20"), "CFDI 3.2", "AAA010101AAA", {"371.20"},
         "Ingreso"},
        {"3.3 credit note", Cfdi("3.3", "AAA010101AAA", "116.00", "", "E"), "CFDI 3.3", "AAA010101AAA", {"116.00"},
         "Egreso"},
        {"4.0 global invoice",
         Cfdi("4.0", "EKU9003173C9", "58.00", "<cfdi:InformacionGlobal Periodicidad=\"04\"/>"), "CFDI 4.0",
         "EKU9003173C9", {"58.00"}, "Global"},
        {"4.0 payroll", Cfdi("4.0", "EKU9003173C9", "9000.00", payroll, "N"), "CFDI 4.0", "EKU9003173C9",
         {"9000.00"}, "N\xC3\xB3mina"},
        // 3.2 payroll is an "egreso" with the payroll complement.
        {"3.2 payroll", Cfdi("3.2", "AAA010101AAA", "9000.00", payroll, "egreso"), "CFDI 3.2", "AAA010101AAA",
         {"9000.00"}, "N\xC3\xB3mina"},
        // A receipt's total is zero: the page shows its payments' amounts.
        {"payment receipt",
         Cfdi("4.0", "EKU9003173C9", "0",
              "<cfdi:Complemento><pago20:Pagos xmlns:pago20=\"p\"><pago20:Pago Monto=\"500.00\"/>"
              "<pago20:Pago Monto=\"250.50\"/></pago20:Pagos></cfdi:Complemento>",
              "P"),
         "CFDI 4.0", "EKU9003173C9", {"500.00", "250.50"}, "Pago"},
        {"transfer: a zero total", Cfdi("4.0", "EKU9003173C9", "0", "", "T"), "CFDI 4.0", "EKU9003173C9", {"0"},
         "Traslado"},
        {"retention 2.0",
         "<retenciones:Retenciones xmlns:retenciones=\"r\" Version=\"2.0\"><retenciones:Emisor RfcE=\"EKU9003173C9\"/>"
         "<retenciones:Totales MontoTotOperacion=\"10000.00\"/></retenciones:Retenciones>",
         "Retenciones 2.0", "EKU9003173C9", {"10000.00"}, "Retenci\xC3\xB3n"},
        {"not a CFDI", "<otro/>", "", "", {}, ""},
        {"not XML", "<cfdi:Comprobante", "", "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Text that is no known document, or not even XML, gives facts with empty fields, so
        // callers need no separate error path.
        const PrintedFacts facts = PrintedFactsOf(c.xml);
        EXPECT_EQ(facts.reading, c.reading);
        EXPECT_EQ(facts.kind, c.kind);
        EXPECT_EQ(facts.issuerRfc, c.rfc);
        // Totals are compared as the strings of the XML, so 0 must stay 0 and not become 0.00.
        EXPECT_EQ(facts.totals, c.totals);
    }
}

TEST(PrintedPage, AFormOfAnotherVersionIsRefusedOneThatSaysNothingIsNot) {
    const PrintedFacts invoice32 = PrintedFactsOf(Cfdi("3.2", "AAA010101AAA", "371.20"));
    // The head is left open on purpose: the declaration is found in markup that does not close its
    // elements.
    const std::string form40 = "<html><head><meta charset=\"utf-8\">\n<meta name=\"cfdi-version\" content=\"CFDI 4.0\">";
    // The refusal names the form, the version it declares and the version of the document, so the
    // whole message is pinned here.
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

// Every shipped form declares its version and the kinds it prints: each
// prints its own kinds and refuses the others (an invoice through the
// payment form is a receipt without its total).
TEST(PrintedPage, EachShippedFormPrintsItsOwnKindsAlone) {
    // A single payment of 5 is enough, since the form checks below look at the version and the
    // kind and not at amounts.
    const std::string pagos = "<cfdi:Complemento><pago20:Pagos xmlns:pago20=\"p\"><pago20:Pago Monto=\"5\"/>"
                              "</pago20:Pagos></cfdi:Complemento>";
    const std::string payroll = "<cfdi:Complemento><nomina12:Nomina xmlns:nomina12=\"n\"/></cfdi:Complemento>";
    const std::string global = "<cfdi:InformacionGlobal Periodicidad=\"04\"/>";
    // No Totales element is needed: only the version and the kind of the retention are compared
    // with the form.
    auto retention = [](const std::string& version) {
        return "<retenciones:Retenciones xmlns:retenciones=\"r\" Version=\"" + version +
               "\"><retenciones:Emisor RfcE=\"EKU9003173C9\"/></retenciones:Retenciones>";
    };
    // Both lists hold documents of the form's own version, so a refusal in this test can come only
    // from the kind.
    struct Form {
        const char* file;
        std::vector<std::string> prints;   // documents of its version and kinds
        std::vector<std::string> refuses;  // documents of its version and other kinds
    };
    // An empty refuses list means that only acceptance is tested for that form. The payment forms
    // are the mirror image of the invoice forms of the same version: what one of them prints, the
    // other refuses.
    const std::vector<Form> forms = {
        {"Template_CFDI_40.html",
         {Cfdi("4.0", "R", "1"), Cfdi("4.0", "R", "1", "", "E"), Cfdi("4.0", "R", "0", "", "T"),
          Cfdi("4.0", "R", "1", payroll, "N"), Cfdi("4.0", "R", "1", global)},
         {Cfdi("4.0", "R", "0", pagos, "P")}},
        {"Template_CFDI_33.html",
         {Cfdi("3.3", "R", "1"), Cfdi("3.3", "R", "1", "", "E"), Cfdi("3.3", "R", "0", "", "T"),
          Cfdi("3.3", "R", "1", payroll, "N")},
         {Cfdi("3.3", "R", "0", pagos, "P")}},
        {"Template_CFDI_32.html",
         {Cfdi("3.2", "R", "1"), Cfdi("3.2", "R", "1", "", "egreso"), Cfdi("3.2", "R", "0", "", "traslado"),
          Cfdi("3.2", "R", "1", payroll, "egreso")},
         {}},
        {"Template_Pago_20.html", {Cfdi("4.0", "R", "0", pagos, "P")},
         {Cfdi("4.0", "R", "1"), Cfdi("4.0", "R", "1", "", "E"), Cfdi("4.0", "R", "0", "", "T"),
          Cfdi("4.0", "R", "1", payroll, "N"), Cfdi("4.0", "R", "1", global)}},
        {"Template_Pago_10.html", {Cfdi("3.3", "R", "0", pagos, "P")},
         {Cfdi("3.3", "R", "1"), Cfdi("3.3", "R", "1", payroll, "N")}},
        {"Template_Retencion_20.html", {retention("2.0")}, {}},
        {"Template_Retencion_10.html", {retention("1.0")}, {}},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.file);
        // The forms are read from the source tree, so a change to a form's declaration shows up
        // here without a build step that copies it.
        const std::string text = ReadFileBytes((test::SourceDir() / "resources" / form.file).string());
        // This has to be checked on its own: a form that declares no kinds is not refused for its
        // kind, so the prints loop would pass for it as well.
        EXPECT_NE(TemplateKinds(text), "");
        // An empty answer means that the form may print the document.
        for (const std::string& xml : form.prints) EXPECT_EQ(FormRefusal(text, PrintedFactsOf(xml), form.file), "") << xml;
        for (const std::string& xml : form.refuses) {
            const PrintedFacts facts = PrintedFactsOf(xml);
            // The match ends after "imprime ", which leaves the list of kinds free but still tells
            // this refusal from the one for a version, which says "es de".
            EXPECT_NE(FormRefusal(text, facts, form.file)
                          .find(std::string("el formato de impresi\xC3\xB3n '") + form.file + "' imprime "),
                      std::string::npos)
                << xml;
        }
    }
    // The words as the host writes them: other capitals, no accent.
    const PrintedFacts payrollFacts = PrintedFactsOf(Cfdi("4.0", "R", "1", payroll, "N"));
    // The name of the meta and the kinds are compared without regard to case, and nomina without
    // its accent matches the document's accented kind.
    EXPECT_EQ(FormRefusal("<meta name='CFDI-Kinds' content='ingreso,nomina'>", payrollFacts, "f"), "");
    // The message repeats the kinds the form declares and gives the document's kind with its
    // version in brackets.
    EXPECT_EQ(FormRefusal("<meta name='cfdi-kinds' content='Pago'>", payrollFacts, "f"),
              "el formato de impresi\xC3\xB3n 'f' imprime Pago y el documento es N\xC3\xB3mina (CFDI 4.0): no se "
              "imprimi\xC3\xB3 con \xC3\xA9l");
    // A document whose kind cannot be told is none of a form's kinds; a
    // form that declares none is judged by its page.
    const PrintedFacts untold = PrintedFactsOf(Cfdi("4.0", "R", "1", "", "X"));
    // Type X maps to no kind, and an unknown kind is refused by any declared list instead of being
    // let through.
    EXPECT_NE(FormRefusal("<meta name='cfdi-kinds' content='Ingreso'>", untold, "f"), "");
    EXPECT_EQ(FormRefusal("<meta name='cfdi-version' content='CFDI 4.0'>", untold, "f"), "");
}

TEST(PrintedPage, ThePageMustShowTheUuidTheIssuerAndTheTotal) {
    // A std::string is needed because two char pointers cannot be joined with +.
    const std::string uuid = kUuid;
    struct Case {
        const char* name;
        std::string xml;
        std::string page;
        const char* lacks;  // "" when the page is the document's
    };
    // Shows the RFC and the UUID, so a case that starts with it can fail only for its total.
    const std::string shown = "<p>RFC: EKU9003173C9</p><p>Folio fiscal: " + uuid + "</p>";
    // Amounts are compared by value, so 1160 matches $1,160.00 while 1,160.01 does not. The label
    // has to come before the amount: "Total pagado" after 1,160.00 with an empty cell behind it
    // proves nothing. Both payment cases keep the default type I, so their amounts come from the
    // Pago elements. In the case of the far amount, 30 times 8 characters, 240 in all, part the
    // label from the amount, which is too far.
    const std::vector<Case> cases = {
        {"all shown, the total with thousands and a sign", Cfdi("4.0", "EKU9003173C9", "1160"),
         shown + "<td>Total</td><td>$1,160.00</td>", ""},
        {"the UUID in lower case, values across tags and lines", Cfdi("4.0", "EKU9003173C9", "1160.00"),
         "<p>RFC:\n<b>EKU9003173C9</b></p><p>" + std::string("6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b") +
             "</p><td>TOTAL:</td>\n<td>1,160.00</td>",
         ""},
        {"an RFC with '&' escaped in the page", Cfdi("4.0", "A&amp;C010101AAA", "10.00"),
         "<p>A&amp;C010101AAA</p><p>" + uuid + "</p><p>Total 10.00</p>", ""},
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
         shown + "<p>Monto: 500.00</p>", "el total"},
        {"each payment beside its label", Cfdi("4.0", "EKU9003173C9", "0",
                                               "<cfdi:Complemento><pago20:Pagos xmlns:pago20=\"p\"><pago20:Pago Monto=\"500.00\"/>"
                                               "<pago20:Pago Monto=\"250.50\"/></pago20:Pagos></cfdi:Complemento>"),
         shown + "<p>Monto: $500.00</p><p>Monto: $250.50</p>", ""},
        // The total is the amount a "Total" label shows, not any number.
        {"the total only as a concept's amount", Cfdi("4.0", "EKU9003173C9", "1160.00"),
         shown + "<td>Importe</td><td>1,160.00</td><td>Total pagado</td><td></td>", "el total"},
        {"the total only beside the subtotal or totals", Cfdi("4.0", "EKU9003173C9", "1160.00"),
         shown + "<p>Subtotal $1,160.00</p><p>Totales 1160.00</p>", "el total"},
        // The markup holds no layout: any amount after a label may be its
        // (a header row over its amounts, a band over its row, the next
        // page); the printed page tells which.
        {"a header row over its amounts", Cfdi("4.0", "EKU9003173C9", "1160.00"),
         shown + "<table><tr><th>Subtotal</th><th>IVA</th><th>Total</th></tr><tr><td>1,000.00</td><td>160.00</td>"
                 "<td>1,160.00</td></tr></table>",
         ""},
        {"the currency or a stop run into the amount", Cfdi("4.0", "EKU9003173C9", "1160.00"),
         shown + "<p>Total: 1,160.00MXN.</p>", ""},
        {"M.N. run into the amount", Cfdi("4.0", "EKU9003173C9", "1160.00"), shown + "<p>Total 1,160.00M.N.</p>", ""},
        {"cents raised", Cfdi("4.0", "EKU9003173C9", "1234.50"), shown + "<p>Total $1,234<sup>50</sup></p>", ""},
        {"the amount far after any label", Cfdi("4.0", "EKU9003173C9", "1160.00"),
         shown + "<p>Total</p><p>" + Repeat(" palabra", 30) + "</p><p>1,160.00</p>", "el total"},
        {"a retention's total of the operation", Cfdi("4.0", "EKU9003173C9", "1160.00"),
         shown + "<p>Total de la operaci\xC3\xB3n $1,160.00</p>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintedFacts facts = PrintedFactsOf(c.xml);
        // The page is reduced to its visible text first. That is why an RFC in an alt attribute, a
        // comment or a style does not count, and why values split across tags and lines are still
        // found.
        const std::string why = PageRefusal(PageText(c.page), facts, "F.html");
        // The field is a char pointer, so its first character is tested; comparing it with ""
        // would compare addresses.
        if (*c.lacks == '\0') {
            EXPECT_EQ(why, "");
        } else {
            // The missing items follow "no muestra " at once, in the order UUID, RFC, total.
            // Expecting "el total" therefore also proves that the other two were found, since
            // either would stand before it.
            EXPECT_NE(why.find("la p\xC3\xA1gina impresa con el formato 'F.html' no muestra " + std::string(c.lacks)),
                      std::string::npos)
                << why;
        }
    }
}

TEST(PrintedPage, ARefusalIsKeptForItsPageUntilThePageIsMade) {
    // The reason is stored under the page's path and outlives this call, so each later lookup in
    // the test reads the same shared record.
    NotePrintRefusal("/out/a.html", "por esto");
    EXPECT_EQ(PrintRefusalOf("/out/a.html"), "por esto");
    // The same page however its folder was written.
    EXPECT_EQ(PrintRefusalOf("\\out\\a.html"), "por esto");
    // A path with a "." folder in it is reduced to the same key; backslashes are treated likewise
    // above.
    EXPECT_EQ(PrintRefusalOf("/out/./a.html"), "por esto");
    // A page without a note answers with an empty string, the same answer as after a cleared one.
    EXPECT_EQ(PrintRefusalOf("/out/b.html"), "");
    // An empty reason removes the note. It also leaves nothing behind for other tests in the same
    // process.
    NotePrintRefusal("/out/a.html", "");
    EXPECT_EQ(PrintRefusalOf("/out/a.html"), "");
}

} // namespace
} // namespace fiscora::output
