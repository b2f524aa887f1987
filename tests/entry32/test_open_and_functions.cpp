// Opening the files of documents stamped in 3.2, 3.3 and 4.0, and the table
// of operations callable by name.
#include "tests/entry/DriverFixture.h"

#include "cfdi_v32/clsDocuments.h"
#include "core/modMain.h"
#include "host/HostDemo32.h"
#include "platform/runtime/Shell.h"
#include "tests/support/TestSupport.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class OpenDocumentsBase : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // The issuer's full address the 3.2 checks ask for.
        HostDemo32::Add(*engine);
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
    void StampIn(const std::string& version, int32_t id) {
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
        ASSERT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", "DocumentID=" + std::to_string(id))), "3")
            << Str(engine->DLookup("CFDStatusError", "docDocumentCFD", "DocumentID=" + std::to_string(id)));
        ASSERT_EQ(Str(engine->DLookup("Anexo20Ver", "docDocumentCFD", "DocumentID=" + std::to_string(id))), version);
    }
    std::shared_ptr<ScriptedShell> shell;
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
}

TEST_F(OpenDocuments, FunctionTable) {
    struct Case {
        std::string name;
        // What shows the operation ran: a box title or an ErrorDescription text.
        std::string trace;
    };
    main->AllIDs = "";
    const std::vector<Case> cases = {
        {"CreateCFDXML", "Tiene que seleccionar un documento"},
        {"CreateCFDPDF", "Tiene que seleccionar un documento"},
        {"CreateCFDHTML", "Tiene que seleccionar un documento"},
        {"timbrar", ""},
        {" Timbrar", ""},
        {"TIMBRAR", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        main->ErrorDescription.clear();
        Settings().gStopRequest = true;
        EXPECT_FALSE(main->ExecuteFunction(c.name));
        EXPECT_FALSE(Settings().gStopRequest);
        EXPECT_EQ(main->ErrorDescription, c.trace);
        EXPECT_TRUE(shell->calls.empty());
    }
    // A stamped document opened by name gives the opening's result.
    const int32_t a = Id("A", "1002");
    StampIn("3.2", a);
    main->AllIDs = std::to_string(a);
    EXPECT_TRUE(main->ExecuteFunction("CreateCFDXML"));
    ASSERT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(fs::path(shell->calls[0].file).extension(), ".xml");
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
        // The stamped version and file stay as stamped.
        if (c.outcome != Outcome::NotRun) {
            EXPECT_EQ(Str(engine->DLookup("Anexo20Ver", "docDocumentCFD", "DocumentID=" + std::to_string(stamped))),
                      c.stampedIn);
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

} // namespace
} // namespace fiscora::test
