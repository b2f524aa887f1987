// Opening the files of documents stamped in 3.2, 3.3 and 4.0 and the table
// of operations callable by name.
#include "tests/entry32/VersionDriversFixture.h"

#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v33/clsDocuments33.h"
#include "core/common/modMain.h"
#include "host/HostDemo32.h"
#include "host/HostDemoPayments.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Shell.h"
#include "sim/SimCancellation.h"
#include "sim/SimStore.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

// Checks that stamped documents open as files and that operations can be run by name, using a
// recording UI, a recording shell and a simulated stamping service. Where a stamp is needed it
// comes from StampIn or from the "Timbrar" operation. The selection then goes into main->AllIDs as
// comma-separated text, and AbrirDocumento or ExecuteFunction acts on it. Results are read back
// from shell->calls, the recorded message boxes, ErrorDescription, the files on disk and the
// simulator's counters. The recorded calls pile up, so a test that counts them clears them after
// its setup and before the call it examines.
class OpenDocuments : public VersionDriversFixture {};

TEST_F(OpenDocuments, EachVersionOpensItsOwnFile) {
    const int32_t a = Id("A", "1002"), b = Id("B", "2001"), c = Id("B", "2003"), notStamped = Id("A", "1001");
    StampIn("3.2", a);
    StampIn("3.3", b);
    StampIn("4.0", c);
    ui->ClearCalls();
    // A repeated id opens once.
    main->AllIDs = std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(a) +
                   "," + std::to_string(notStamped);
    std::string kind = "XML";
    // One unstamped id in the list does not make the call fail: the others still open and the
    // answer is true.
    EXPECT_TRUE(main->AbrirDocumento(kind));
    // Five ids go in: the repeated one counts once and the unstamped one opens nothing, which
    // leaves 5 - 1 - 1 = 3 files.
    ASSERT_EQ(shell->calls.size(), 3u);
    for (const auto& call : shell->calls) {
        EXPECT_TRUE(fs::exists(fs::path(call.directory) / call.file)) << call.directory << " " << call.file;
        EXPECT_EQ(fs::path(call.file).extension(), ".xml");
    }
    // Each file holds its own version.
    std::string versions;
    for (const auto& call : shell->calls) {
        const std::string xml = ReadFileBytes(fs::path(call.directory) / call.file);
        // The search is case-sensitive, and the attribute is "version" in 3.2 but "Version" in 3.3
        // and 4.0. A file with none of the three adds "?", which shows up in the failure message.
        versions += xml.find("Version=\"4.0\"") != std::string::npos   ? "4.0 "
                    : xml.find("Version=\"3.3\"") != std::string::npos ? "3.3 "
                    : xml.find("version=\"3.2\"") != std::string::npos ? "3.2 "
                                                                       : "? ";
    }
    // The order of opening is left free. With exactly three files and one tag per file, finding
    // all three tags means that each version was opened once.
    EXPECT_NE(versions.find("3.2"), std::string::npos) << versions;
    EXPECT_NE(versions.find("3.3"), std::string::npos) << versions;
    EXPECT_NE(versions.find("4.0"), std::string::npos) << versions;
    const auto boxes = ui->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Abrir documento");
    EXPECT_EQ(boxes[0].text,
              "Algunos documentos no se abrieron porque no han sido timbrado:\r\nID" + std::to_string(notStamped));
}

TEST_F(OpenDocuments, SelectionChecks) {
    std::string kind = "PDF";
    main->AllIDs = "";
    EXPECT_FALSE(main->AbrirDocumento(kind));
    // An empty selection is reported through the return value and ErrorDescription alone; the
    // check for boxes further down covers this call too.
    EXPECT_EQ(main->ErrorDescription, "Tiene que seleccionar un documento");
    // A list that is no id list never reaches SQL.
    main->AllIDs = "1) OR (1=1";
    EXPECT_FALSE(main->AbrirDocumento(kind));
    EXPECT_NE(main->ErrorDescription.find("no es válida"), std::string::npos);
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    EXPECT_TRUE(shell->calls.empty());
    // An error of the lookup itself: the "Generación de archivo" box.
    Sql("ALTER TABLE docDocumentCFD RENAME COLUMN Anexo20Ver TO Anexo20VerOld");
    // The id itself is valid, so the call gets past the selection checks and fails on the renamed
    // column.
    main->AllIDs = std::to_string(Id("A", "1002"));
    EXPECT_FALSE(main->AbrirDocumento(kind));
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Generación de archivo");
    // The text must name the missing column, so the cause of the database error has to reach the
    // user and not just a general failure notice.
    EXPECT_NE(ui->CallsOf("MsgBox")[0].text.find("Anexo20Ver"), std::string::npos) << ui->CallsOf("MsgBox")[0].text;
    EXPECT_TRUE(shell->calls.empty());
}

// The payroll receipts (11) go through the 3.2 payroll loader, the payment
// receipts (31) are found by their FinancialOperationID.
TEST_F(OpenDocuments, PayrollAndPaymentRoads) {
    const int32_t receipt = payroll.at("N-1"), payment = 6801;
    // The stored date is replaced by one hour before now in local time, so stamping does not
    // depend on the date the test data came with.
    Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour') WHERE DocumentID = " +
        std::to_string(receipt));
    Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour') WHERE "
        "FinancialOperationID = " + std::to_string(payment));
    // The id is a DocumentID for type 11 and a FinancialOperationID for type 31, so it means
    // nothing without its type.
    struct Road {
        int16_t type;
        int32_t id;
        const char* mark;  // what the opened XML holds
    };
    for (const Road& r : {Road{11, receipt, "<nomina:Nomina "}, Road{31, payment, "PAGO FACTURA No.: "}}) {
        SCOPED_TRACE(r.type);
        // Set before both stamping and opening, because the same AllIDs text refers to different
        // tables depending on this type.
        main->DocumentType = r.type;
        main->ShowProgress = true;
        StampIn("3.2", r.id, r.type == 31 ? "FinancialOperationID" : "DocumentID");
        main->ShowProgress = false;
        frmProgress::Unload();
        // Drops whatever stamping recorded, so the single shell call and the absence of boxes
        // below describe the opening alone.
        shell->calls.clear();
        ui->ClearCalls();
        std::string kind = "XML";
        main->AllIDs = std::to_string(r.id);
        EXPECT_TRUE(main->AbrirDocumento(kind));
        ASSERT_EQ(shell->calls.size(), 1u);
        const fs::path file = fs::path(shell->calls[0].directory) / shell->calls[0].file;
        ASSERT_TRUE(fs::exists(file)) << file;
        const std::string xml = ReadFileBytes(file);
        EXPECT_NE(xml.find(r.mark), std::string::npos);
        EXPECT_NE(xml.find("version=\"3.2\""), std::string::npos);
        // The streamed part is evaluated only when the check fails, and then the list has at least
        // one box, so index 0 is valid.
        EXPECT_TRUE(ui->CallsOf("MsgBox").empty()) << ui->CallsOf("MsgBox")[0].text;
    }
}

// A missing PDF is made from the stamped document; a missing XML is fetched
// from the stamping service's file service once the user says "Sí".
TEST_F(OpenDocuments, MissingFilesAreMadeOrFetched) {
    const int32_t a = Id("A", "1002");
    StampIn("3.2", a);
    const std::string uuid =
        Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=" + std::to_string(a)));
    // Paths are collected first and removed afterwards, because deleting entries while a
    // directory_iterator is walking the directory leaves it unspecified what the iterator still
    // sees. Only the top level of the directory is searched.
    auto removeAll = [this](const std::string& extension) {
        std::vector<fs::path> gone;
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().extension() == extension) gone.push_back(e.path());
        for (const auto& p : gone) fs::remove(p);
    };
    main->AllIDs = std::to_string(a);

    // The module's one print format makes the HTML the PDF is printed from.
    Sql("INSERT INTO engModulePrintFormat (ModuleID, FormatName, FileName, FormatIsDefault) SELECT ModuleID, "
        "'Comprobante 3.2', 'Template_CFDI_32.html', 1 FROM docDocument WHERE DocumentID = " + std::to_string(a));
    // With both the PDF and the HTML gone, the call cannot succeed by opening a leftover file.
    removeAll(".pdf");
    removeAll(".html");
    std::string pdf = "PDF";
    EXPECT_TRUE(main->AbrirDocumento(pdf));
    ASSERT_EQ(shell->calls.size(), 1u);
    const fs::path made = fs::path(shell->calls[0].directory) / shell->calls[0].file;
    EXPECT_EQ(made.extension(), ".pdf");
    ASSERT_TRUE(fs::exists(made)) << made;
    // Looks at the content as well as the extension: a PDF starts with these five bytes, so HTML
    // saved under a .pdf name would fail here.
    EXPECT_EQ(ReadFileBytes(made).substr(0, 5), "%PDF-");

    removeAll(".xml");
    // "No" has to come first: it leaves the XML missing, so the second pass is asked again. After
    // a "Yes" the file would be back and there would be no question.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        shell->calls.clear();
        ui->ClearCalls();
        ui->QueueMsgBoxAnswer(yes ? vbYes : vbNo);
        std::string xml = "XML";
        EXPECT_EQ(main->AbrirDocumento(xml), yes);
        const auto boxes = ui->CallsOf("MsgBox");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Abrir XML");
        EXPECT_NE(boxes[0].text.find("¿Desea recuperarlo del servidor de timbrado?"), std::string::npos);
        ASSERT_EQ(shell->calls.size(), yes ? 1u : 0u);
        if (yes) {
            const fs::path fetched = fs::path(shell->calls[0].directory) / shell->calls[0].file;
            ASSERT_TRUE(fs::exists(fetched)) << fetched;
            // The folio was read from the database before the files were removed, which ties the
            // fetched XML to this very document.
            EXPECT_NE(ReadFileBytes(fetched).find(uuid), std::string::npos);
        }
    }
}

// Every name of the table runs its own operation once, with the stop
// request cleared first; a name that differs in case or blanks, or none,
// runs nothing. Each row's selection makes its operation leave a trace of
// its own: a box, a service request, a stamp, a file handed to the shell.
TEST_F(OpenDocuments, FunctionTable) {
    const int32_t stamped = Id("A", "1002"), other = Id("B", "2002");
    const std::string module =
        Str(engine->DataLayer()->DLookup("ModuleID", "docDocument", "DocumentID=" + std::to_string(stamped)));
    Sql("INSERT INTO engModulePrintFormat (ModuleID, FormatName, FileName, FormatIsDefault) VALUES (" + module +
        ", 'Factura 4.0', 'Template_CFDI_40.html', 1)");
    engine->SaveDefaultValue("CFDIAnexo20", Variant("4.0"));
    main->CFDiCancellationReasonID = "02";
    auto requests = [this](const std::string& action) { return sim->Sim().Counters()["requests." + action]; };
    struct Row {
        std::string name;
        std::string ids;  // the selection
        // The expected return value. False does not mean that the name was unknown:
        // "TimbrarNPagos" and "SendMail" run and still answer false.
        bool answer;
        // The operation's own trace, checked after the call; `before` holds
        // what `count` gave before it.
        std::function<long()> count;
        long more;  // how much `count` grew: exactly once
        // Empty fields differ in effect: no boxText skips the box checks, no boxTitle skips just
        // the title, but no shellExtension demands that nothing was handed to the shell.
        std::string boxTitle = {}, boxText = {}, shellExtension = {};
        std::function<void()> arrange = {};  // run before the call
    };
    // For rows whose trace is a box or a file. The loop calls count for every row, so it cannot be
    // left empty; 0 before and 0 after matches a growth of 0.
    auto none = [] { return 0L; };
    const std::string a = std::to_string(stamped), b = std::to_string(other);
    // The order matters, as rows build on each other: "Timbrar" stamps the document that the
    // CreateCFD rows open and "CancelarYTimbrar" cancels, and "ActualizarEstatusCancelacion" then
    // asks about that cancellation.
    const std::vector<Row> rows = {
        {"Timbrar", a, true, [&] { return static_cast<long>(sim->Sim().Stamps().size()); }, 1},
        {"TimbrarNPagos", "", false, [&] { return main->DocumentType == 31 ? 1L : 0L; }, 1},
        {"SendMail", b, false, none, 0, "Error al preparar mails",
         "Algunos documentos no pudieron enviarse porque no estaban timbrados:\r\n" + b},
        {"CreateCFDXML", a, true, none, 0, "", "", ".xml"},
        {"CreateCFDPDF", a, true, none, 0, "", "", ".pdf"},
        {"CreateCFDHTML", a, true, none, 0, "", "", ".html"},
        // Stamped a week ago at the service: past the short window after
        // issue, its cancellation awaits the receiver.
        {"CancelarYTimbrar", a, true, [&] { return requests("CANCELAR"); }, 1, "", "", "",
         [&] {
             // The folio is looked up when the row runs, not when the table is built, since the
             // document has no stamp until the "Timbrar" row has run.
             sim::DateBeforeIssueWindow(
                 sim->Sim(), Str(engine->DataLayer()->DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=" + a)));
         }},
        {"CancelarCFDI", "", false, none, 0, "Cancelar CFDI", "No hay ningún CFDI seleccionado"},
        // The cancellation just requested awaits the receiver: asked about.
        {"ActualizarEstatusCancelacion", "", false, [&] { return requests("CANCELAR_CONSULTAR_ESTADO"); }, 1},
        {"CancelacionAceptar", "", false, none, 0, "Aceptar solicitud de cancelación", "No hay ningún CFDI seleccionado"},
        {"CancelacionRechazar", "", false, none, 0, "Rechazar solicitud de cancelación",
         "No hay ningún CFDI seleccionado"},
        {"CancelacionConsultarEstado", "", false, [&] { return requests("CANCELAR_OBTENER_PENDIENTES"); }, 1},
        {"CancelacionConsultarEstadoSinMsg", "", false, [&] { return requests("CANCELAR_OBTENER_PENDIENTES"); }, 1},
        {"ValidateStatusXML", "", false, none, 0, "", "Tiene que seleccionar un documento para consultar el estado"},
        {"timbrar", a, false, [&] { return static_cast<long>(sim->Sim().Counters()["requests"]); }, 0},
        {" Timbrar", a, false, [&] { return static_cast<long>(sim->Sim().Counters()["requests"]); }, 0},
        {"", a, false, [&] { return static_cast<long>(sim->Sim().Counters()["requests"]); }, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("'" + r.name + "'");
        // Reset for each row because operations may change it. "TimbrarNPagos" leaves 31, so its
        // count goes from 0 at type 5 to 1, the growth of 1 its row expects.
        main->DocumentType = 5;
        main->ShowProgress = false;
        main->ShowMsg(true);
        main->AllIDs = r.ids;
        main->ErrorDescription.clear();
        shell->calls.clear();
        ui->ClearCalls();
        frmProgress::Unload();
        if (r.arrange) r.arrange();
        // Taken after arrange, so requests or stamps made by the preparation are not counted as
        // the operation's own.
        const long before = r.count();
        // Raised on purpose, so that finding it false afterwards proves ExecuteFunction cleared
        // it. This holds for the unknown names too.
        Settings().gStopRequest = true;
        EXPECT_EQ(main->ExecuteFunction(r.name), r.answer) << main->ErrorDescription;
        EXPECT_FALSE(Settings().gStopRequest);
        EXPECT_EQ(r.count() - before, r.more);
        const auto boxes = ui->CallsOf("MsgBox");
        if (!r.boxText.empty()) {
            // Stops the test before boxes[0] is read from an empty list; the rows after the
            // failing one are then not run.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, r.boxText);
            if (!r.boxTitle.empty()) {
                EXPECT_EQ(boxes[0].title, r.boxTitle);
            }
        }
        if (!r.shellExtension.empty()) {
            ASSERT_EQ(shell->calls.size(), 1u);
            EXPECT_EQ(fs::path(shell->calls[0].file).extension(), r.shellExtension);
        } else {
            EXPECT_TRUE(shell->calls.empty());
        }
        // Only the names that match no operation must stay silent. Other rows without a boxText
        // may show boxes, and these are not checked.
        if (r.name.empty() || r.name == "timbrar" || r.name == " Timbrar") {
            EXPECT_TRUE(boxes.empty());
        }
    }
}

} // namespace
} // namespace fiscora::test
