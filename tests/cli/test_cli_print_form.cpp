// A stamped document is printed only by a form that reads its own CFDI
// version and prints its kind, and a page that does not show it is never
// mailed: `fiscora stamp`
// on every road through a module whose print format is another version's
// form (or a host's own form that does not show the document) stamps it,
// makes no HTML or PDF of it, mails nothing and leaves the mail owed, the
// line saying why; once the module's form is the version's own, `mail
// --pending` prints and mails it.
#include "tests/cli/CliFixture.h"

#include "core/output/PrintedFileMark.h"
#include "host/HostDemoPayments.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "tests/support/PrintedValues.h"
#include "tests/support/SmtpTestServer.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class PrintForms : public CliCommand {
protected:
    void SetUp() override {
        CliCommand::SetUp();
        if (IsSkipped()) return;
        Sql("UPDATE orgBusinessEntityCFD SET ActionAfterProcessEmailPDF = 1");
        smtp = std::make_unique<SmtpTestServer>();
        engine->SaveDefaultValue("SmtpServer", Variant("127.0.0.1"));
        engine->SaveDefaultValue("SmtpPort", Variant(std::to_string(smtp->Port())));
    }
    // The one print format of the record's module.
    void ModuleForm(int32_t id, bool payment, const std::string& file) {
        const std::string module =
            payment ? "SELECT ModuleID FROM docFinancialOperation WHERE FinancialOperationID = " + std::to_string(id)
                    : "SELECT ModuleID FROM docDocument WHERE DocumentID = " + std::to_string(id);
        Sql("DELETE FROM engModulePrintFormat WHERE ModuleID = (" + module + ")");
        Sql("INSERT INTO engModulePrintFormat (ModuleID, FormatName, FileName, FormatIsDefault) SELECT ModuleID, "
            "'Formato', " + SqlQuote(file) + ", 1 FROM (" + module + ")");
    }
    std::string Row(int32_t id, bool payment, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD",
                                   (payment ? "FinancialOperationID=" : "DocumentID=") + std::to_string(id)));
    }
    // The printed forms left in a folder under a document's names (a refused
    // page kept under its refused name is none of them: `RefusedPages`).
    static std::vector<std::string> PrintedForms(const fs::path& folder) {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if ((e.path().extension() == ".html" || e.path().extension() == ".pdf") &&
                e.path().stem().extension() != ".rechazado")
                found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    // The refused pages kept in a folder.
    static std::vector<std::string> RefusedPages(const fs::path& folder) {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().stem().extension() == ".rechazado") found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    // The run killed (SIGKILL) once its first document's PDF is printed,
    // while the check beside the batch road still reads it.
    void StampKilledWhileThePageIsRead(int32_t id) {
        environment = TestHooksAssignment() + " FISCORA_STAMP_KILL_AT=pdf ";
        Fiscora("stamp --ids " + std::to_string(id) + Service() + " --out " + out.string());
        environment.clear();
    }

    std::unique_ptr<SmtpTestServer> smtp;
};

struct FormRoad {
    const char* name;
    const char* hostVersion;  // the host's "CFDIAnexo20"
    const char* stamp;        // `stamp` and its road's options
    const char* form;         // the module's one print format
    const char* says;         // what the line says of the form and the document
    const char* invoice;      // "A-1002": the invoice stamped ("" for a payroll or payment receipt)
    bool payment;
};
void PrintTo(const FormRoad& road, std::ostream* os) { *os << road.name; }

class OtherVersionForms : public PrintForms, public ::testing::WithParamInterface<FormRoad> {};

TEST_P(OtherVersionForms, AFormOfAnotherVersionPrintsNothingAndTheMailStaysOwedSaying) {
    const FormRoad& road = GetParam();
    engine->SaveDefaultValue("CFDIAnexo20", Variant(std::string(road.hostVersion)));
    const std::string invoice = road.invoice;
    int32_t id = invoice.empty() ? payroll.begin()->second : Id(invoice.substr(0, 1), invoice.substr(2));
    if (road.payment) {
        HostDemoPayments::ServeAs(*engine, road.hostVersion, road.hostVersion);
        Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
        id = 6881;
    }
    ModuleForm(id, road.payment, road.form);

    EXPECT_EQ(Fiscora(std::string(road.stamp) + " --ids " + std::to_string(id) + Service() + " --out " + out.string()),
              1)
        << output;
    ASSERT_EQ(Row(id, road.payment, "CFDStatusID"), "3") << output;
    const std::string why = std::string("el formato de impresi\xC3\xB3n '") + road.form + "' es de " + road.says;
    // The line and the mail's mark say why; nothing was printed or mailed.
    EXPECT_NE(output.find(why), std::string::npos) << output;
    // Each line (the document's row, its line on the error output) tells it once.
    for (const std::string& line : Split(output, "\n")) {
        const std::size_t first = line.find(why);
        EXPECT_TRUE(first == std::string::npos || line.find(why, first + 1) == std::string::npos) << line;
    }
    EXPECT_NE(output.find("(queda pendiente: fiscora mail --pending)"), std::string::npos) << output;
    EXPECT_NE(Row(id, road.payment, "CFDMailPending").find(why), std::string::npos)
        << Row(id, road.payment, "CFDMailPending");
    EXPECT_EQ(PrintedForms(out), std::vector<std::string>{});
    EXPECT_TRUE(smtp->Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, OtherVersionForms,
    ::testing::Values(
        FormRoad{"Invoice32", "4.0", "stamp --cfdi 3.2", "Template_CFDI_40.html", "CFDI 4.0 y el documento es CFDI 3.2", "A-1002", false},
        FormRoad{"Payroll32", "4.0", "stamp --cfdi 3.2 --type 11", "Template_CFDI_40.html", "CFDI 4.0 y el documento es CFDI 3.2", "", false},
        FormRoad{"Invoice40", "4.0", "stamp", "Template_CFDI_32.html", "CFDI 3.2 y el documento es CFDI 4.0", "A-1003", false},
        FormRoad{"Invoice33", "3.3", "stamp", "Template_CFDI_40.html", "CFDI 4.0 y el documento es CFDI 3.3", "B-2003", false},
        FormRoad{"Receipt40", "4.0", "stamp --type 31", "Template_Pago_10.html", "CFDI 3.3 y el documento es CFDI 4.0", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The silent road writes the XML and the HTML (no PDF, no mail): a form of
// another version prints no HTML there either, and the document's line says
// why.
TEST_F(PrintForms, TheSilentRoadPrintsNoPageOfAnotherVersionsFormAndSaysWhy) {
    const int32_t id = Id("A", "1003");
    ModuleForm(id, false, "Template_CFDI_33.html");
    Fiscora("stamp --silent --ids " + std::to_string(id) + Service() + " --out " + out.string());
    ASSERT_EQ(Row(id, false, "CFDStatusID"), "3") << output;
    EXPECT_NE(output.find("Factura A-1003: Timbrado; falta el HTML (el formato de impresi\xC3\xB3n "
                          "'Template_CFDI_33.html' es de CFDI 3.3 y el documento es CFDI 4.0"),
              std::string::npos)
        << output;
    EXPECT_EQ(PrintedForms(out), std::vector<std::string>{});
    EXPECT_TRUE(smtp->Messages().empty());
}

// Without a mail the batch reads each printed page beside its road while it
// goes on to the next document: each document's row, in the batch's order,
// still says why its page was refused, and no refused page stays; on the
// 4.0 and the 3.3 road.
TEST_F(PrintForms, WithoutAMailEachRowSaysInTurnWhyItsPageWasRefused) {
    Sql("UPDATE orgBusinessEntityCFD SET ActionAfterProcessEmailFilesID = 0, ActionAfterProcessEmailPDF = 0");
    const fs::path form = temp->path() / "Formato_total.html";
    WriteFileBytes(form, "<html><head><meta charset=\"utf-8\"></head><body><p>Folio fiscal: "
                         "{{xml://tfd:TimbreFiscalDigital/@UUID}} RFC: {{xml:/cfdi:Comprobante/cfdi:Emisor/@Rfc}}</p>"
                         "<p>Total $1.00</p><p style=\"color:#fff\">Total: {{xml:/cfdi:Comprobante/@Total|money}}</p>"
                         "</body></html>");
    struct Road {
        const char* version;
        const char* first;
        const char* second;
    };
    for (const Road& road : {Road{"4.0", "A-1001", "A-1003"}, Road{"3.3", "B-2002", "B-2003"}}) {
        SCOPED_TRACE(road.version);
        engine->SaveDefaultValue("CFDIAnexo20", Variant(std::string(road.version)));
        const std::string firstName = road.first, secondName = road.second;
        const int32_t first = Id(firstName.substr(0, 1), firstName.substr(2));
        const int32_t second = Id(secondName.substr(0, 1), secondName.substr(2));
        ModuleForm(first, false, form.string());
        ModuleForm(second, false, form.string());
        Fiscora("stamp --ids " + std::to_string(first) + "," + std::to_string(second) + Service() + " --out " +
                out.string());
        ASSERT_EQ(Row(first, false, "CFDStatusID"), "3") << output;
        ASSERT_EQ(Row(second, false, "CFDStatusID"), "3") << output;
        const std::string why = std::string("(la p\xC3\xA1gina impresa con el formato 'Formato_total.html' no ") +
                                "muestra el total del CFDI " + road.version + " (el total ";
        const std::size_t firstRow = output.find(firstName);
        const std::size_t secondRow = output.find(secondName, firstRow == std::string::npos ? 0 : firstRow);
        ASSERT_NE(firstRow, std::string::npos) << output;
        ASSERT_NE(secondRow, std::string::npos) << output;
        EXPECT_LT(output.find(why, firstRow), secondRow) << output;
        EXPECT_NE(output.find(why, secondRow), std::string::npos) << output;
        EXPECT_EQ(PrintedForms(out), std::vector<std::string>{});
    }
    EXPECT_TRUE(smtp->Messages().empty());
}

// A host's own form that says nothing of the version it reads and prints a
// page without the issuer's RFC: the page is not kept, no PDF is made, the
// mail stays owed and the line names what the page lacks.
TEST_F(PrintForms, APageWithoutTheIssuerIsNeverMailed) {
    const int32_t id = Id("A", "1003");
    const fs::path form = temp->path() / "Formato_propio.html";
    WriteFileBytes(form, "<html><body><p>Folio fiscal: {{xml://tfd:TimbreFiscalDigital/@UUID}}</p>"
                         "<p>Total: {{xml:/cfdi:Comprobante/@Total|money}}</p></body></html>");
    ModuleForm(id, false, form.string());
    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(id) + Service() + " --out " + out.string()), 1) << output;
    ASSERT_EQ(Row(id, false, "CFDStatusID"), "3") << output;
    const std::string why = "la p\xC3\xA1gina impresa con el formato 'Formato_propio.html' no muestra el RFC del emisor "
                            "del CFDI 4.0 (el RFC del emisor EKU9003173C9: no est\xC3\xA1 en el texto de la "
                            "p\xC3\xA1gina): no se entrega";
    EXPECT_NE(output.find(why), std::string::npos) << output;
    EXPECT_NE(Row(id, false, "CFDMailPending").find(why), std::string::npos) << Row(id, false, "CFDMailPending");
    EXPECT_EQ(PrintedForms(out), std::vector<std::string>{});
    EXPECT_TRUE(smtp->Messages().empty());
}

// What a page shows is what its PDF shows a person: a form of the document's
// version whose markup holds the UUID, the RFC and the total where no page
// shows them (the title, a body not displayed, a hidden text area) prints a
// page without the document, one that calls $1.00 its total (the real one
// in white) a page with a wrong total, and a form of another kind (an
// invoice through the payment form) prints a receipt without its total. Each is stamped, leaves
// no HTML or PDF, mails nothing and leaves the mail owed, the line saying
// why.
struct HidingForm {
    const char* name;
    const char* hostVersion;
    const char* stamp;
    const char* invoice;
    const char* form;  // a shipped form, or one of the hiding forms below: "title", "hidden-body", "textarea"
    const char* says;  // what the line says
};
void PrintTo(const HidingForm& road, std::ostream* os) { *os << road.name; }

class FormsThatHideTheDocument : public PrintForms, public ::testing::WithParamInterface<HidingForm> {
protected:
    // A host's own form of the version, its values where `how` hides them.
    fs::path HidingFormFile(const std::string& version, const std::string& how) {
        const bool lower = version == "3.2";
        const std::string values = std::string("Folio fiscal: {{xml://tfd:TimbreFiscalDigital/@UUID}} RFC: ") +
                                   "{{xml:/cfdi:Comprobante/cfdi:Emisor/@" + (lower ? "rfc" : "Rfc") +
                                   "}} Total: {{xml:/cfdi:Comprobante/@" + (lower ? "total" : "Total") + "|money}}";
        std::string head = "<html><head><meta charset=\"utf-8\"><meta name=\"cfdi-version\" content=\"CFDI " +
                           version + "\">";
        std::string page;
        if (how == "title") page = head + "<title>" + values + "</title></head><body><p>Factura</p></body></html>";
        if (how == "hidden-body") page = head + "</head><body style=\"display:none\"><p>" + values + "</p></body></html>";
        if (how == "textarea")
            page = head + "</head><body><p>Factura</p><textarea hidden>" + values + "</textarea></body></html>";
        // The page calls another amount its total; the real one is there in white.
        if (how == "wrong-total")
            page = head + "</head><body><p>Folio fiscal: {{xml://tfd:TimbreFiscalDigital/@UUID}} RFC: " +
                   "{{xml:/cfdi:Comprobante/cfdi:Emisor/@" + (lower ? "rfc" : "Rfc") + "}}</p><p>Total $1.00</p>" +
                   "<p style=\"color:#fff\">Total: {{xml:/cfdi:Comprobante/@" + (lower ? "total" : "Total") +
                   "|money}}</p></body></html>";
        const fs::path file = temp->path() / ("Formato_" + how + ".html");
        WriteFileBytes(file, page);
        return file;
    }
};

TEST_P(FormsThatHideTheDocument, NothingIsMailedAndTheLineSaysWhy) {
    const HidingForm& road = GetParam();
    engine->SaveDefaultValue("CFDIAnexo20", Variant(std::string(road.hostVersion)));
    const std::string invoice = road.invoice;
    const int32_t id = Id(invoice.substr(0, 1), invoice.substr(2));
    const std::string version = std::string(road.stamp).find("3.2") != std::string::npos ? "3.2" : road.hostVersion;
    std::string form = road.form;
    if (form.find(".html") == std::string::npos) form = HidingFormFile(version, form).string();
    ModuleForm(id, false, form);

    EXPECT_EQ(Fiscora(std::string(road.stamp) + " --ids " + std::to_string(id) + Service() + " --out " + out.string()),
              1)
        << output;
    ASSERT_EQ(Row(id, false, "CFDStatusID"), "3") << output;
    EXPECT_NE(output.find(road.says), std::string::npos) << output;
    EXPECT_NE(output.find("(queda pendiente: fiscora mail --pending)"), std::string::npos) << output;
    EXPECT_NE(Row(id, false, "CFDMailPending").find(road.says), std::string::npos) << Row(id, false, "CFDMailPending");
    EXPECT_EQ(PrintedForms(out), std::vector<std::string>{});
    EXPECT_TRUE(smtp->Messages().empty());
}

#define FISCORA_SHOWS_NOTHING(form, version) \
    "la p\xC3\xA1gina impresa con el formato '" form "' no muestra el UUID, el RFC del emisor ni el total del CFDI " version
INSTANTIATE_TEST_SUITE_P(
    Roads, FormsThatHideTheDocument,
    ::testing::Values(
        HidingForm{"Title40", "4.0", "stamp", "A-1003", "title", FISCORA_SHOWS_NOTHING("Formato_title.html", "4.0")},
        HidingForm{"HiddenBody40", "4.0", "stamp", "A-1003", "hidden-body",
                   FISCORA_SHOWS_NOTHING("Formato_hidden-body.html", "4.0")},
        HidingForm{"Textarea40", "4.0", "stamp", "A-1003", "textarea", FISCORA_SHOWS_NOTHING("Formato_textarea.html", "4.0")},
        HidingForm{"Title33", "3.3", "stamp", "B-2003", "title", FISCORA_SHOWS_NOTHING("Formato_title.html", "3.3")},
        HidingForm{"HiddenBody33", "3.3", "stamp", "B-2003", "hidden-body",
                   FISCORA_SHOWS_NOTHING("Formato_hidden-body.html", "3.3")},
        HidingForm{"Textarea33", "3.3", "stamp", "B-2003", "textarea", FISCORA_SHOWS_NOTHING("Formato_textarea.html", "3.3")},
        HidingForm{"Title32", "4.0", "stamp --cfdi 3.2", "A-1002", "title", FISCORA_SHOWS_NOTHING("Formato_title.html", "3.2")},
        HidingForm{"HiddenBody32", "4.0", "stamp --cfdi 3.2", "A-1002", "hidden-body",
                   FISCORA_SHOWS_NOTHING("Formato_hidden-body.html", "3.2")},
        HidingForm{"Textarea32", "4.0", "stamp --cfdi 3.2", "A-1002", "textarea",
                   FISCORA_SHOWS_NOTHING("Formato_textarea.html", "3.2")},
        HidingForm{"WrongVisibleTotal40", "4.0", "stamp", "A-1003", "wrong-total",
                   "y muestra como total $1.00 (p\xC3\xA1gina 1, arriba a la izquierda), que no es el total del CFDI "
                   "4.0"},
        HidingForm{"Invoice40ThroughPaymentForm", "4.0", "stamp", "A-1003", "Template_Pago_20.html",
                   "el formato de impresi\xC3\xB3n 'Template_Pago_20.html' imprime Pago y el documento es Ingreso (CFDI "
                   "4.0): no se imprimi\xC3\xB3 con \xC3\xA9l"},
        HidingForm{"Invoice33ThroughPaymentForm", "3.3", "stamp", "B-2003", "Template_Pago_10.html",
                   "el formato de impresi\xC3\xB3n 'Template_Pago_10.html' imprime Pago y el documento es Ingreso (CFDI "
                   "3.3): no se imprimi\xC3\xB3 con \xC3\xA9l"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef FISCORA_SHOWS_NOTHING

// A host's own copy of the payment form that declares no kinds prints an
// invoice as a receipt: its page shows the UUID and the issuer, and numbers
// (the concepts' amounts) but no total beside its label. It is not mailed.
TEST_F(PrintForms, AnInvoiceThroughAPaymentFormWithoutKindsLacksItsTotal) {
    const int32_t id = Id("A", "1003");
    const fs::path forms = temp->path() / "forms";
    fs::create_directories(forms);
    for (const auto& entry : fs::directory_iterator(SourceDir() / "resources"))
        if (entry.path().extension() == ".html" || entry.path().extension() == ".css")
            fs::copy_file(entry.path(), forms / entry.path().filename());
    std::string text = ReadFileBytes((forms / "Template_Pago_20.html").string());
    const std::size_t meta = text.find("<meta name=\"cfdi-kinds\"");
    ASSERT_NE(meta, std::string::npos);
    text.erase(meta, text.find('>', meta) + 1 - meta);
    WriteFileBytes((forms / "Pago_propio.html").string(), text);
    ModuleForm(id, false, (forms / "Pago_propio.html").string());

    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(id) + Service() + " --out " + out.string()), 1) << output;
    ASSERT_EQ(Row(id, false, "CFDStatusID"), "3") << output;
    const std::string why = "la p\xC3\xA1gina impresa con el formato 'Pago_propio.html' no muestra el total del CFDI 4.0";
    EXPECT_NE(output.find(why), std::string::npos) << output;
    EXPECT_NE(Row(id, false, "CFDMailPending").find(why), std::string::npos) << Row(id, false, "CFDMailPending");
    EXPECT_EQ(PrintedForms(out), std::vector<std::string>{});
    EXPECT_TRUE(smtp->Messages().empty());
}

// A run killed while its page's check reads it leaves the page's PDF there
// unread, without its stamp's mark: the next `stamp` reads it before it
// stands as the document's. Read and accepted, it is marked and the files
// are completed.
TEST_F(PrintForms, APageAKillLeftUnreadIsReadByTheNextStamp) {
    const int32_t id = Id("A", "1003");
    ModuleForm(id, false, "Template_CFDI_40.html");
    StampKilledWhileThePageIsRead(id);
    ASSERT_EQ(Row(id, false, "CFDStatusID"), "3") << output;
    const std::vector<std::string> left = PrintedForms(out);
    ASSERT_EQ(left.size(), 2u) << output;
    const fs::path pdf = out / left[1];
    ASSERT_EQ(pdf.extension(), ".pdf");
    ASSERT_EQ(output::PrintedPdfMark(pdf.string()), "") << "the kill came after the check";

    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(id) + Service() + " --out " + out.string()), 0) << output;
    EXPECT_NE(output.find("archivos completados"), std::string::npos) << output;
    EXPECT_TRUE(output::PrintedPdfIsOf(pdf.string(), Row(id, false, "CFDIFolioFiscal")));
    EXPECT_EQ(RefusedPages(out), std::vector<std::string>{});
}

// A page that calls $1.00 its total (the real one in white), left unread by
// a kill: the next `stamp` reads it and refuses it, and the page is kept
// beside the document's files under its refused name, the line naming the
// form and the kept file; `mail` sends nothing (neither the page nor the
// kept one) and says why. Once the module's form is the version's own,
// `mail --pending` mails the new page and the kept one goes.
TEST_F(PrintForms, ARefusedPageIsKeptUnderItsNameNeverMailedAndGoesOnceAPageIsAccepted) {
    const int32_t id = Id("A", "1003");
    const fs::path form = temp->path() / "Formato_total.html";
    WriteFileBytes(form, "<html><head><meta charset=\"utf-8\"></head><body><p>Folio fiscal: "
                         "{{xml://tfd:TimbreFiscalDigital/@UUID}} RFC: {{xml:/cfdi:Comprobante/cfdi:Emisor/@Rfc}}</p>"
                         "<p>Total $1.00</p><p style=\"color:#fff\">Total: {{xml:/cfdi:Comprobante/@Total|money}}</p>"
                         "</body></html>");
    ModuleForm(id, false, form.string());
    StampKilledWhileThePageIsRead(id);
    ASSERT_EQ(Row(id, false, "CFDStatusID"), "3") << output;
    const std::vector<std::string> left = PrintedForms(out);
    ASSERT_EQ(left.size(), 2u) << output;
    const std::string name = fs::path(left[0]).stem().string();
    ASSERT_EQ(output::PrintedPdfMark((out / (name + ".pdf")).string()), "") << "the kill came after the check";

    const std::string why = "la p\xC3\xA1gina impresa con el formato 'Formato_total.html' no muestra el total del CFDI 4.0";
    const std::string kept = (out / (name + ".rechazado.pdf")).string();
    Fiscora("stamp --ids " + std::to_string(id) + Service() + " --out " + out.string());
    EXPECT_EQ(output.find("archivos completados"), std::string::npos) << output;
    EXPECT_EQ(PrintedForms(out), std::vector<std::string>{}) << output;
    EXPECT_EQ(RefusedPages(out), std::vector<std::string>{name + ".rechazado.pdf"});

    EXPECT_EQ(Fiscora("mail --ids " + std::to_string(id) + Db()), 1) << output;
    EXPECT_NE(output.find(why), std::string::npos) << output;
    EXPECT_NE(output.find("(la p\xC3\xA1gina rechazada queda en " + kept + ")"), std::string::npos) << output;
    EXPECT_NE(Row(id, false, "CFDMailPending").find(why), std::string::npos) << Row(id, false, "CFDMailPending");
    EXPECT_TRUE(smtp->Messages().empty());
    EXPECT_EQ(RefusedPages(out), std::vector<std::string>{name + ".rechazado.pdf"});

    ModuleForm(id, false, "Template_CFDI_40.html");
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    ASSERT_EQ(smtp->Messages().size(), 1u) << output;
    EXPECT_NE(smtp->Messages()[0].data.find(name + ".pdf"), std::string::npos);
    EXPECT_EQ(smtp->Messages()[0].data.find("rechazado"), std::string::npos);
    EXPECT_EQ(PrintedForms(out), (std::vector<std::string>{name + ".html", name + ".pdf"}));
    EXPECT_EQ(RefusedPages(out), std::vector<std::string>{});
}

// A page the check cannot read (a renderer whose PDF holds no page) keeps
// its files and owes the mail; the reason is said once a document: on its
// row (and the run's table and error line, as every document's outcome is)
// on `stamp`, on its error line on `mail`, never again as a message.
TEST_F(PrintForms, APageThatCannotBeCheckedIsSaidOnceADocument) {
    const int32_t id = Id("A", "1003");
    ModuleForm(id, false, "Template_CFDI_40.html");
    const fs::path renderer = temp->path() / "pageless-renderer.sh";
    WriteFileBytes(renderer, "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nfor a; do last=$a; done\n"
                             "{ printf '%%PDF-1.7\\n'; head -c 400 /dev/zero | tr '\\0' x; printf '\\n%%%%EOF\\n'; } > \"$last\"\n");
    fs::permissions(renderer, fs::perms::owner_all);
    engine->SaveDefaultValue("PdfRenderer", Variant(renderer.string()));
    const std::string why = "no se pudo revisar la p\xC3\xA1gina impresa ";
    auto times = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
        return n;
    };
    // Stamped, its mail owed: the run says some document is not done.
    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(id) + Service() + " --out " + out.string()), 1) << output;
    ASSERT_EQ(Row(id, false, "CFDStatusID"), "3") << output;
    EXPECT_EQ(output.find("[INFO]"), std::string::npos) << output;
    EXPECT_EQ(times(why), 3u) << output;  // its row, the table, the error line
    EXPECT_NE(Row(id, false, "CFDMailPending").find(why), std::string::npos);
    EXPECT_EQ(PrintedForms(out).size(), 2u) << output;

    EXPECT_EQ(Fiscora("mail --ids " + std::to_string(id) + Db()), 1) << output;
    EXPECT_EQ(output.find("[INFO]"), std::string::npos) << output;
    EXPECT_EQ(times(why), 1u) << output;
    EXPECT_TRUE(smtp->Messages().empty());
}

// The 3.2 invoice of a module whose form is the 4.0 form: stamped, nothing
// printed or mailed, the mail owed. The host gives the module the 3.2 form;
// `mail --pending` prints it with that form and mails it: its PDF shows the
// issuer's RFC, the concepts, the totals and the UUID (kept for an outside
// checker under build/test-output/print-form/ with the stamp's certificate).
TEST_F(PrintForms, AnInvoice32ThroughThe40FormIsMailedOnceItsModulePrintsIt) {
    const int32_t id = Id("A", "1002");
    ModuleForm(id, false, "Template_CFDI_40.html");
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + std::to_string(id) + Service() + " --out " + out.string()), 1)
        << output;
    ASSERT_EQ(Row(id, false, "CFDStatusID"), "3") << output;
    EXPECT_FALSE(Row(id, false, "CFDMailPending").empty());
    EXPECT_EQ(PrintedForms(out), std::vector<std::string>{});
    ASSERT_TRUE(smtp->Messages().empty());

    ModuleForm(id, false, "Template_CFDI_32.html");
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_EQ(Row(id, false, "CFDMailPending"), "");
    ASSERT_EQ(smtp->Messages().size(), 1u);
    const fs::path xml = Row(id, false, "CFDFileXML");
    const fs::path pdf = fs::path(xml).replace_extension(".pdf");
    ASSERT_TRUE(fs::is_regular_file(pdf)) << output;
    EXPECT_NE(smtp->Messages()[0].data.find(pdf.filename().string()), std::string::npos);

    const std::string cfdi = ReadFileBytes(xml);
    const std::string text = ReadingText(pdf);
    const std::string uuid = Row(id, false, "CFDIFolioFiscal");
    EXPECT_NE(text.find(uuid), std::string::npos) << text;
    EXPECT_NE(text.find("EKU9003173C9"), std::string::npos) << text;
    auto dom = XmlDocument::Create();
    ASSERT_TRUE(dom->loadXML(cfdi));
    auto concepts = dom->selectNodes("//*[local-name()='Concepto']");
    ASSERT_GT(concepts->length(), 0);
    for (long i = 0; i < concepts->length(); ++i)
        EXPECT_NE(text.find(WithoutSpaces(Str(concepts->item(i)->getAttribute("descripcion")))), std::string::npos)
            << text;
    ExpectPdfHoldsItsCfdi(pdf, cfdi);

    const fs::path kept = OutputDir("print-form");
    for (const fs::path& file : {xml, pdf, fs::path(xml).replace_extension(".html")})
        fs::copy_file(file, kept / ("Factura32-formato-40" + file.extension().string()),
                      fs::copy_options::overwrite_existing);
    RunShell("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '" + pdf.string() + "' '" +
             (kept / "Factura32-formato-40").string() + "'");
    KeepStampCertificate(kept);
    EXPECT_TRUE(StampsCarryTheirCertificate(kept));
}

} // namespace
} // namespace fiscora::test
