// Opening the files of documents stamped in 3.2, 3.3 and 4.0, the table of
// operations callable by name, and cancel-and-restamp for 3.3 and 3.2.
#include "tests/entry/DriverFixture.h"

#include "cfdi_v32/clsDocuments.h"
#include "cfdi_v33/clsDocuments33.h"
#include "core/modMain.h"
#include "host/HostDemo32.h"
#include "host/HostDemoPayments.h"
#include "platform/runtime/Shell.h"
#include "platform/db/SqliteConnection.h"
#include "sim/SimCancellation.h"
#include "sim/SimStore.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class OpenDocumentsBase : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // The issuer's full address the 3.2 checks ask for.
        payroll = HostDemo32::Add(*engine);
        Sql("DELETE FROM engModulePrintFormat");
        shell = std::make_shared<ScriptedShell>();
        SetShell(shell);
        main->ShowProgress = false;
    }
    void TearDown() override {
        SetShell(nullptr);
        DriverFixture::TearDown();
    }
    // Stamps one document with the driver of `version`.
    void StampIn(const std::string& version, int32_t id, const std::string& keyColumn = "DocumentID") {
        main->AllIDs = std::to_string(id);
        bool ok = false;
        if (version == "3.2") {
            ok = main->Timbrar32();
        } else {
            engine->SaveDefaultValue("CFDIAnexo20", Variant(version));
            engine->SaveDefaultValue("CFDIVerAnexo20", Variant(version));
            ok = main->Timbrar();
        }
        ASSERT_TRUE(ok) << main->ErrorDescription;
        const std::string key = keyColumn + "=" + std::to_string(id);
        ASSERT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", key)), "3")
            << Str(engine->DLookup("CFDStatusError", "docDocumentCFD", key)) << " "
            << (frmProgress::Instance().State().rows.empty() ? "" : frmProgress::Instance().State().rows[0].toolTip);
        ASSERT_EQ(Str(engine->DLookup("Anexo20Ver", "docDocumentCFD", key)), version);
    }
    std::shared_ptr<ScriptedShell> shell;
    std::map<std::string, int32_t> payroll;
};

class OpenDocuments : public OpenDocumentsBase {};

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
    EXPECT_TRUE(main->AbrirDocumento(kind));
    ASSERT_EQ(shell->calls.size(), 3u);
    for (const auto& call : shell->calls) {
        EXPECT_TRUE(fs::exists(fs::path(call.directory) / call.file)) << call.directory << " " << call.file;
        EXPECT_EQ(fs::path(call.file).extension(), ".xml");
    }
    // Each file holds its own version.
    std::string versions;
    for (const auto& call : shell->calls) {
        const std::string xml = ReadFileBytes(fs::path(call.directory) / call.file);
        versions += xml.find("Version=\"4.0\"") != std::string::npos   ? "4.0 "
                    : xml.find("Version=\"3.3\"") != std::string::npos ? "3.3 "
                    : xml.find("version=\"3.2\"") != std::string::npos ? "3.2 "
                                                                       : "? ";
    }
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
    EXPECT_EQ(main->ErrorDescription, "Tiene que seleccionar un documento");
    // A list that is no id list never reaches SQL.
    main->AllIDs = "1) OR (1=1";
    EXPECT_FALSE(main->AbrirDocumento(kind));
    EXPECT_NE(main->ErrorDescription.find("no es válida"), std::string::npos);
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    EXPECT_TRUE(shell->calls.empty());
    // An error of the lookup itself: the "Generación de archivo" box.
    Sql("ALTER TABLE docDocumentCFD RENAME COLUMN Anexo20Ver TO Anexo20VerOld");
    main->AllIDs = std::to_string(Id("A", "1002"));
    EXPECT_FALSE(main->AbrirDocumento(kind));
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Generación de archivo");
    EXPECT_NE(ui->CallsOf("MsgBox")[0].text.find("Anexo20Ver"), std::string::npos) << ui->CallsOf("MsgBox")[0].text;
    EXPECT_TRUE(shell->calls.empty());
}

// The payroll receipts (11) go through the 3.2 payroll loader, the payment
// receipts (31) are found by their FinancialOperationID.
TEST_F(OpenDocuments, PayrollAndPaymentRoads) {
    const int32_t receipt = payroll.at("N-1"), payment = 6801;
    Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour') WHERE DocumentID = " +
        std::to_string(receipt));
    Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour') WHERE "
        "FinancialOperationID = " + std::to_string(payment));
    struct Road {
        int16_t type;
        int32_t id;
        const char* mark;  // what the opened XML holds
    };
    for (const Road& r : {Road{11, receipt, "<nomina:Nomina "}, Road{31, payment, "PAGO FACTURA No.: "}}) {
        SCOPED_TRACE(r.type);
        main->DocumentType = r.type;
        main->ShowProgress = true;
        StampIn("3.2", r.id, r.type == 31 ? "FinancialOperationID" : "DocumentID");
        main->ShowProgress = false;
        frmProgress::Unload();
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
    removeAll(".pdf");
    removeAll(".html");
    std::string pdf = "PDF";
    EXPECT_TRUE(main->AbrirDocumento(pdf));
    ASSERT_EQ(shell->calls.size(), 1u);
    const fs::path made = fs::path(shell->calls[0].directory) / shell->calls[0].file;
    EXPECT_EQ(made.extension(), ".pdf");
    ASSERT_TRUE(fs::exists(made)) << made;
    EXPECT_EQ(ReadFileBytes(made).substr(0, 5), "%PDF-");

    removeAll(".xml");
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
        bool answer;
        // The operation's own trace, checked after the call; `before` holds
        // what `count` gave before it.
        std::function<long()> count;
        long more;  // how much `count` grew: exactly once
        std::string boxTitle = {}, boxText = {}, shellExtension = {};
    };
    auto none = [] { return 0L; };
    const std::string a = std::to_string(stamped), b = std::to_string(other);
    const std::vector<Row> rows = {
        {"Timbrar", a, true, [&] { return static_cast<long>(sim->Sim().Stamps().size()); }, 1},
        {"TimbrarNPagos", "", false, [&] { return main->DocumentType == 31 ? 1L : 0L; }, 1},
        {"SendMail", b, false, none, 0, "Error al preparar mails",
         "Algunos documentos no pudieron enviarse porque no estaban timbrados:\r\n" + b},
        {"CreateCFDXML", a, true, none, 0, "", "", ".xml"},
        {"CreateCFDPDF", a, true, none, 0, "", "", ".pdf"},
        {"CreateCFDHTML", a, true, none, 0, "", "", ".html"},
        {"CancelarYTimbrar", a, true, [&] { return requests("CANCELAR"); }, 1},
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
        main->DocumentType = 5;
        main->ShowProgress = false;
        main->ShowMsg(true);
        main->AllIDs = r.ids;
        main->ErrorDescription.clear();
        shell->calls.clear();
        ui->ClearCalls();
        frmProgress::Unload();
        const long before = r.count();
        Settings().gStopRequest = true;
        EXPECT_EQ(main->ExecuteFunction(r.name), r.answer) << main->ErrorDescription;
        EXPECT_FALSE(Settings().gStopRequest);
        EXPECT_EQ(r.count() - before, r.more);
        const auto boxes = ui->CallsOf("MsgBox");
        if (!r.boxText.empty()) {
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
        if (r.name.empty() || r.name == "timbrar" || r.name == " Timbrar") {
            EXPECT_TRUE(boxes.empty());
        }
    }
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

class CancelRestamp : public OpenDocumentsBase {};

std::string CancelledOn(HostEngine& engine, int32_t id) {
    return Str(engine.DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(id)));
}

// Each version's operation over a stamped document and one not stamped, then
// an already cancelled one alone.
TEST_F(CancelRestamp, VersionTable) {
    enum class Outcome { Confirmed, Refused, NotRun };
    struct Case {
        std::string series, folio;  // the stamped document of the row
        std::string stampedIn;      // the version it was stamped in
        std::string setting;        // "CFDIAnexo20" during the cancellation
        bool showMsg;
        Outcome outcome;
        std::string message;        // the box text, empty for none
    };
    const std::vector<Case> cases = {
        {"A", "1002", "3.2", "4.0", true, Outcome::Confirmed,
         "Hay documentos que no fueron timbrados . Solo se cancelara 1 documento que fue timbrado y que no fue ya "
         "cancelado todavia."},
        {"B", "2001", "3.2", "3.3", false, Outcome::Confirmed, ""},
        // Both 3.3 roads leave the cancellation in process: the stored date stays.
        {"B", "2003", "3.3", "3.3", false, Outcome::Confirmed, ""},
        // On the 4.0 road the cancellation awaits the receiver: in process,
        // so the stored date stays.
        {"A", "1001", "3.3", "4.0", false, Outcome::Confirmed, ""},
        // No driver would run: nothing is dated or saved.
        {"A", "1002", "3.3", "9.9", false, Outcome::NotRun, ""},
    };
    main->CFDiCancellationReasonID = "02";
    const int32_t notStamped = Id("B", "2002");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.series + c.folio + " " + c.stampedIn + " under " + c.setting);
        const int32_t stamped = Id(c.series, c.folio);
        frmProgress::Unload();
        if (c.outcome != Outcome::NotRun) StampIn(c.stampedIn, stamped);
        const std::string dateBefore = CancelledOn(*engine, stamped);
        const std::string where = "DocumentID=" + std::to_string(stamped);
        const std::string uuid = Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", where)),
                          file = Str(engine->DLookup("CFDFileXML", "docDocumentCFD", where));
        engine->SaveDefaultValue("CFDIAnexo20", Variant(c.setting));
        ui->ClearCalls();
        main->ShowMsg(c.showMsg);
        main->ShowProgress = false;
        main->AllIDs = std::to_string(notStamped) + "," + std::to_string(stamped);
        const bool answer = c.stampedIn == "3.2" ? main->CancelarYTimbrar32() : main->CancelarYTimbrar33();
        EXPECT_EQ(answer, c.outcome != Outcome::NotRun) << main->ErrorDescription;
        if (c.outcome != Outcome::NotRun) {
            EXPECT_EQ(main->AllIDs, std::to_string(stamped) + ", ");
        }
        const auto boxes = ui->CallsOf("MsgBox");
        if (c.message.empty()) {
            EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.message);
            EXPECT_EQ(boxes[0].title, "Cancelación de CFDI");
        }
        const std::string state =
            Str(engine->DLookup("CFDCancelledStatusID", "docDocumentCFD", "DocumentID=" + std::to_string(stamped)));
        const std::string key = "DocumentID=" + std::to_string(stamped);
        const bool requested = !engine->DLookup("CFDCancelRequestedOn", "docDocumentCFD", key).IsNull() &&
                               Str(engine->DLookup("CFDCancelStatusError", "docDocumentCFD", key)).empty();
        const bool cancelledOrInProcess = state == "3" || state == "4" || requested;
        if (c.outcome != Outcome::NotRun) {
            EXPECT_EQ(cancelledOrInProcess, c.outcome == Outcome::Confirmed)
            << state << " "
            << Str(engine->DLookup("CFDCancelStatusError", "docDocumentCFD", "DocumentID=" + std::to_string(stamped)));
        }
        // A date only where the cancellation went through or is in process.
        if (c.outcome == Outcome::Confirmed && (state == "3" || requested)) {
            EXPECT_FALSE(CancelledOn(*engine, stamped).empty());
        }
        if (c.outcome != Outcome::Confirmed) {
            EXPECT_EQ(CancelledOn(*engine, stamped), dateBefore);
        }
        EXPECT_EQ(CancelledOn(*engine, notStamped), "");
        // The stamped version and file stay as stamped; the service holds the
        // request (in process) or the cancellation.
        if (c.outcome != Outcome::NotRun) {
            EXPECT_EQ(Str(engine->DLookup("Anexo20Ver", "docDocumentCFD", where)), c.stampedIn);
            EXPECT_EQ(Str(engine->DLookup("CFDFileXML", "docDocumentCFD", where)), file);
            EXPECT_EQ(Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", where)), uuid);
            const std::string atService = sim::CancellationState(sim->Sim(), uuid);
            EXPECT_TRUE(atService == "pending" || atService == "cancelled") << atService;
        }
        // Nothing waits in the slots for the next driver run.
        EXPECT_FALSE(main->Documents32() && main->Documents32()->Count() > 0);
    }
}

TEST_F(CancelRestamp, NothingToCancel) {
    const int32_t stamped = Id("A", "1002"), notStamped = Id("A", "1001");
    StampIn("3.3", stamped);
    Sql("UPDATE docDocumentCFD SET CFDCancelledStatusID = 3 WHERE DocumentID = " + std::to_string(stamped));
    ui->ClearCalls();
    main->AllIDs = std::to_string(notStamped) + "," + std::to_string(stamped);
    EXPECT_FALSE(main->CancelarYTimbrar33());
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].text,
              "Hay documentos que no fueron timbrados y otros que ya fueron cancelados. No hay documento por "
              "cancelar.");
    EXPECT_EQ(CancelledOn(*engine, stamped), "");
    main->AllIDs = "";
    EXPECT_FALSE(main->CancelarYTimbrar32());
    main->AllIDs = "1;DROP TABLE docDocument";
    EXPECT_FALSE(main->CancelarYTimbrar32());
    EXPECT_EQ(ui->CallsOf("MsgBox").back().title, "CancelarYTimbrar32");
}

// An error of the operation itself (the payment loader passes on a column
// without a value) ends it with its box; the prepared collection does not
// wait in the slot, so the next driver run takes the host's new selection.
TEST_F(CancelRestamp, AnErrorOfTheOperationReleasesItsSlot) {
    const int32_t payment = 6801, next = Id("A", "1002");
    Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour') WHERE "
        "FinancialOperationID = 6801");
    main->DocumentType = 31;
    StampIn("3.2", payment, "FinancialOperationID");
    const std::string uuid = Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", "FinancialOperationID=6801"));
    // The host's view made a table whose rate column the loader needs has none.
    Sql("CREATE TABLE paymentRows AS SELECT * FROM vwCFDFinancialOperation");
    Sql("DROP VIEW vwCFDFinancialOperation");
    Sql("ALTER TABLE paymentRows RENAME TO vwCFDFinancialOperation");
    Sql("UPDATE vwCFDFinancialOperation SET TotalesTipoDeCambioVenta = NULL WHERE FinancialOperationID = 6801");
    ui->ClearCalls();
    main->ShowMsg(true);
    main->AllIDs = std::to_string(payment);
    EXPECT_FALSE(main->CancelarYTimbrar32());
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "CancelarYTimbrar32");
    EXPECT_NE(ui->CallsOf("MsgBox")[0].text.find("TotalesTipoDeCambioVenta"), std::string::npos)
        << ui->CallsOf("MsgBox")[0].text;
    EXPECT_EQ(main->Documents32()->Count(), 0);
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "");
    EXPECT_EQ(Str(engine->DLookup("CancelledOn", "docFinancialOperation", "FinancialOperationID=6801")), "");

    main->DocumentType = 5;
    main->ShowProgress = true;
    main->AllIDs = std::to_string(next);
    frmProgress::Unload();
    ASSERT_TRUE(main->Timbrar32()) << main->ErrorDescription;
    ASSERT_EQ(frmProgress::Instance().State().rows.size(), 1u);
    EXPECT_EQ(frmProgress::Instance().State().rows[0].key, "ID" + std::to_string(next));
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "");
}

// What the service answers, per row, for every kept document of the row.
enum class Service { Confirm, Refuse, ErrorAtSecond };

// Each row stamps its documents in a fresh host and simulator, then runs the
// version's operation. A refused cancellation leaves the document live: the
// host shows no cancellation date (or the one it had). An error half-way
// ends the driver after the first document; only that one is cancelled.
TEST_F(CancelRestamp, ServiceAnswersAndAnErrorHalfWay) {
    struct Row {
        const char* name;
        std::string version;  // stamped in, and the operation's version
        std::string setting;  // "CFDIAnexo20"
        Service service;
        bool payment = false;     // the kept document is a payment receipt
        bool dateBefore = false;  // the first document already carries a date
        bool answer = true;
        const char* boxTitle = "";  // the one box shown, "" none
    };
    const std::vector<Row> rows = {
        {"3.2 confirmed", "3.2", "3.3", Service::Confirm},
        {"3.2 refused", "3.2", "3.3", Service::Refuse},
        {"3.2 error half-way", "3.2", "3.3", Service::ErrorAtSecond, false, false, false, "TIMBRAR"},
        {"3.2 kept payment", "3.2", "3.3", Service::Confirm, true},
        {"3.3 under 3.3 confirmed", "3.3", "3.3", Service::Confirm},
        {"3.3 under 3.3 refused", "3.3", "3.3", Service::Refuse},
        {"3.3 under 3.3 refused, a date already set", "3.3", "3.3", Service::Refuse, false, true},
        {"3.3 under 3.3 error half-way", "3.3", "3.3", Service::ErrorAtSecond, false, false, false},
        {"3.3 under 4.0 confirmed", "3.3", "4.0", Service::Confirm},
        {"3.3 under 4.0 refused", "3.3", "4.0", Service::Refuse},
        {"3.3 under 4.0 error half-way", "3.3", "4.0", Service::ErrorAtSecond, false, false, false},
    };
    const std::string presetDate = "2026-01-02 10:00:00";
    bool first = true;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        main->CFDiCancellationReasonID = "02";
        std::vector<int32_t> ids;
        const std::string keyColumn = r.payment ? "FinancialOperationID" : "DocumentID";
        if (r.payment) {
            ids = {6801};
            Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour') WHERE "
                "FinancialOperationID = 6801");
            main->DocumentType = 31;
        } else {
            ids = {Id("A", "1002"), Id("B", "2001")};
        }
        std::string all;
        for (int32_t id : ids) {
            StampIn(r.version, id, keyColumn);
            if (!all.empty()) all += ",";
            all += std::to_string(id);
        }
        struct Before {
            std::string uuid, file, cancelledOn;
        };
        std::vector<Before> before;
        const std::string hostTable = r.payment ? "docFinancialOperation" : "docDocument";
        auto cancelledOn = [&](int32_t id) {
            return Str(engine->DLookup("CancelledOn", hostTable, keyColumn + "=" + std::to_string(id)));
        };
        for (int32_t id : ids) {
            const std::string key = keyColumn + "=" + std::to_string(id);
            if (r.dateBefore && before.empty())
                Sql("UPDATE docDocument SET CancelledOn = '" + presetDate + "' WHERE " + key);
            before.push_back({Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", key)),
                              Str(engine->DLookup("CFDFileXML", "docDocumentCFD", key)), cancelledOn(id)});
            ASSERT_FALSE(before.back().uuid.empty());
            // Cancelled outright, without the receiver's acceptance.
            sim::SetNeedsAcceptance(sim->Sim(), before.back().uuid, false);
        }
        if (r.service == Service::Refuse) {
            sim::SimFault f;
            f.kind = sim::FaultKind::Refusal;
            f.count = static_cast<int>(ids.size());
            f.statusId = -1;
            f.code = "205";
            f.text = "UUID No existe";
            sim->Sim().SetFault("CANCELAR", f);
        }
        if (r.service == Service::ErrorAtSecond) {
            CurrentUI().SetDoEventsHook([this] {
                engine->YieldToHost();
                if (frmProgress::Instance().State().status1.find("(2/2)") != std::string::npos) {
                    CurrentUI().SetDoEventsHook([this] { engine->YieldToHost(); });
                    throw std::runtime_error("falla del host");
                }
            });
        }
        engine->SaveDefaultValue("CFDIAnexo20", Variant(r.setting));
        frmProgress::Unload();
        ui->ClearCalls();
        main->ShowMsg(false);
        main->ShowProgress = true;
        main->AllIDs = all;
        const bool answer = r.version == "3.2" ? main->CancelarYTimbrar32() : main->CancelarYTimbrar33();
        engine->InstallYieldHook();
        EXPECT_EQ(answer, r.answer) << main->ErrorDescription;
        std::string rebuilt;
        for (int32_t id : ids) rebuilt += std::to_string(id) + ", ";
        EXPECT_EQ(main->AllIDs, rebuilt);
        const auto boxes = ui->CallsOf("MsgBox");
        if (*r.boxTitle) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, r.boxTitle);
            EXPECT_EQ(boxes[0].text, "falla del host");
        } else {
            EXPECT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].text;
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(ids[i]);
            const std::string key = keyColumn + "=" + std::to_string(ids[i]);
            const bool cancelled = r.service == Service::Confirm || (r.service == Service::ErrorAtSecond && i == 0);
            EXPECT_EQ(sim::CancellationState(sim->Sim(), before[i].uuid), cancelled ? "cancelled" : "");
            const std::string state = Str(engine->DLookup("CFDCancelledStatusID", "docDocumentCFD", key));
            const std::string refusal = Str(engine->DLookup("CFDCancelStatusError", "docDocumentCFD", key));
            EXPECT_EQ(state == "3", cancelled) << state << " " << refusal;
            // The refusal's text stays on the row for the user.
            if (r.service == Service::Refuse) {
                EXPECT_NE(refusal.find("UUID No existe"), std::string::npos) << refusal;
            }
            if (cancelled) {
                EXPECT_FALSE(cancelledOn(ids[i]).empty());
            } else {
                EXPECT_EQ(cancelledOn(ids[i]), before[i].cancelledOn);
            }
            if (r.dateBefore && i == 0) {
                EXPECT_EQ(cancelledOn(ids[i]).substr(0, 10), presetDate.substr(0, 10));
            }
            EXPECT_EQ(Str(engine->DLookup("Anexo20Ver", "docDocumentCFD", key)), r.version);
            EXPECT_EQ(Str(engine->DLookup("CFDFileXML", "docDocumentCFD", key)), before[i].file);
            EXPECT_EQ(Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", key)), before[i].uuid);
        }
        EXPECT_FALSE(main->Documents32() && main->Documents32()->Count() > 0);
        EXPECT_FALSE(main->Documents33() && main->Documents33()->Count() > 0);
        EXPECT_FALSE(Settings().gBusy);
    }
}

// A 3.2 cancellation the receiver must accept stays in process (4) while the
// selection is sent again: the service's "still waiting" and, once the
// receiver accepted, its "202 Previamente cancelado" are no failure of the
// document, and every row says "Cancelación en proceso". The status query
// of the cancellations with acceptance takes no 3.2 row; the maker's copy of
// the stamped-CFD table then brings the cancellation and its date.
TEST_F(CancelRestamp, A32CancellationInProcessIsSentAgainAndKept) {
    const int32_t id = Id("A", "1002");
    const std::string key = "DocumentID=" + std::to_string(id);
    auto column = [&](const std::string& name) { return Str(engine->DLookup(name, "docDocumentCFD", key)); };
    StampIn("3.2", id);
    const std::string uuid = column("CFDIFolioFiscal");
    sim::SetNeedsAcceptance(sim->Sim(), uuid, true);
    main->DocumentType = 5;
    main->ShowMsg(false);
    main->ShowProgress = true;
    struct Round {
        const char* name;
        std::function<void()> before;
        std::string atService;  // the simulator's state afterwards
        std::string toolTip;    // the row's tool tip
    };
    const std::vector<Round> rounds = {
        {"first request", [] {}, "pending", ""},
        {"sent again while waiting", [] {}, "pending", "Documento se envió a cancelación en espera de aceptación"},
        {"sent again once accepted", [&] { ASSERT_TRUE(sim::AnswerAsReceiver(sim->Sim(), uuid, true)); }, "cancelled",
         "202 - UUID Previamente cancelado"},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.name);
        r.before();
        frmProgress::Unload();
        ui->ClearCalls();
        main->AllIDs = std::to_string(id);
        EXPECT_TRUE(main->CancelarYTimbrar32()) << main->ErrorDescription;
        EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), r.atService);
        EXPECT_EQ(column("CFDCancelledStatusID"), "4");
        EXPECT_EQ(column("CFDCancelStatusError"), "");
        EXPECT_EQ(column("CFDStatusID"), "3");
        EXPECT_EQ(column("CFDIFolioFiscal"), uuid);
        EXPECT_EQ(CancelledOn(*engine, id), "");
        const ProgressRow* row = RowOf(id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->image, frmProgress::kImageDone);
        EXPECT_EQ(row->subItem, "Cancelación en proceso");
        EXPECT_EQ(row->toolTip.rfind(r.toolTip, 0), 0u) << row->toolTip;
        EXPECT_EQ(frmProgress::Instance().State().summary2, "");
    }

    ui->ClearCalls();
    EXPECT_FALSE(main->ActualizarEstatusCancelacion());
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 1u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].text, "No hay ningún CFDI en Proceso");

    auto remote = SqliteConnection::Open(*sim->Sim().Store().RemoteDatabasePath("CFD2"));
    auto copy = remote->OpenRecordset("SELECT DocumentCFDID FROM docDocumentCFD WHERE UUID = '" + uuid + "'");
    ASSERT_FALSE(copy->Eof());
    clsDocuments docs;
    int16_t type = 5;
    std::string ids = std::to_string(id);
    docs.Load(type, ids);
    ASSERT_EQ(docs.Count(), 1);
    auto d = docs.Item(Variant(int32_t{1}));
    EXPECT_EQ(d->CFDStatusCancelledID, 4);
    d->DocumentCFDID = static_cast<int32_t>(CLng(copy->Value("DocumentCFDID")));
    copy->Close();
    d->RetrieveServerStatus();
    EXPECT_EQ(column("CFDCancelledStatusID"), "3");
    EXPECT_FALSE(CancelledOn(*engine, id).empty());
    EXPECT_EQ(column("CFDIFolioFiscal"), uuid);
}

// A payment receipt stamped in 3.3 and cancelled after the host moved to
// 4.0: the 4.0 driver cancels it, and its row keeps the stamped CFDI and
// the version it was stamped in.
TEST_F(CancelRestamp, PaymentStampedIn33KeepsItsRowOnThe40Road) {
    const int32_t payment = 6801;
    const std::string key = "FinancialOperationID=" + std::to_string(payment);
    auto column = [&](const std::string& name) { return Str(engine->DLookup(name, "docDocumentCFD", key)); };
    HostDemoPayments::ServeAs(*engine, "3.3", "4.0");
    Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
    main->DocumentType = 31;
    main->AllIDs = std::to_string(payment);
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    ASSERT_EQ(column("CFDStatusID"), "3") << column("CFDStatusError");
    ASSERT_EQ(column("Anexo20Ver"), "3.3");
    const std::string uuid = column("CFDIFolioFiscal"), file = column("CFDFileXML");
    ASSERT_FALSE(uuid.empty());
    sim::SetNeedsAcceptance(sim->Sim(), uuid, false);

    engine->SaveDefaultValue("CFDIAnexo20", Variant("4.0"));
    engine->SaveDefaultValue("CFDIVerAnexo20", Variant("4.0"));
    main->CFDiCancellationReasonID = "02";
    main->ShowProgress = false;
    ui->ClearCalls();
    main->AllIDs = std::to_string(payment);
    EXPECT_TRUE(main->CancelarYTimbrar33()) << main->ErrorDescription;
    EXPECT_EQ(main->AllIDs, std::to_string(payment) + ", ");
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
    EXPECT_EQ(column("CFDCancelledStatusID"), "3") << column("CFDCancelStatusError");
    EXPECT_FALSE(Str(engine->DLookup("CancelledOn", "docFinancialOperation", key)).empty());
    EXPECT_EQ(column("Anexo20Ver"), "3.3");
    EXPECT_EQ(column("CFDFileXML"), file);
    EXPECT_EQ(column("CFDIFolioFiscal"), uuid);
    EXPECT_FALSE(main->Documents33() && main->Documents33()->Count() > 0);
}

} // namespace
} // namespace fiscora::test
