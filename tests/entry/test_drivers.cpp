// The 4.0 batch drivers over the demo data against the simulator.
#include "cfdi_v40/clsDocuments40.h"
#include "tests/entry/DriverFixture.h"

#include "cfdi_v40/clsDocuments40.h"

#include "cfdi_v40/clsDocuments40.h"
#include "core/cancel/CancellationSteps.h"
#include "host/HostDemoDocuments.h"
#include "platform/runtime/Shell.h"
#include "sim/SimCancellation.h"
#include "tests/support/SettledRequests.h"
#include "tests/support/SmtpTestServer.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <cstdio>
#include <signal.h>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class Drivers : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        main->ShowProgress = true;
        main->eProgress = [this](const std::string& title, long current, long max) {
            progress.push_back(title + " " + std::to_string(current) + "/" + std::to_string(max));
            if (onProgress) onProgress(title);
        };
        main->eMessage = [this](const std::string& text) { messages.push_back(text); };
    }
    int Status(int32_t id) {
        return CLng(engine->Dlookupvalue("CFDStatusID", "docDocumentCFD", "DocumentID=" + std::to_string(id)));
    }
    std::string Error(int32_t id) {
        return Str(engine->DLookup("CFDStatusError", "docDocumentCFD", "DocumentID=" + std::to_string(id)));
    }
    // A document the gate refuses: dollars at an exchange rate of 1.
    void BreakGate(int32_t id) { Sql("UPDATE docDocument SET Rate = 1 WHERE DocumentID = " + std::to_string(id)); }
    void RefuseNextStamp() {
        sim::SimFault f;
        f.kind = sim::FaultKind::Refusal;
        f.statusId = 4;
        f.code = "301";
        f.text = "XML mal formado";
        sim->Sim().SetFault("TIMBRAR", f);
    }

    std::vector<std::string> progress;
    std::vector<std::string> messages;
    std::function<void(const std::string&)> onProgress;
};

TEST_F(Drivers, MixedBatchGivesOneTrueRowPerDocument) {
    const int32_t good = Id("A", "1002"), stamped = Id("B", "2000"), gate = Id("B", "2003"), refused = Id("B", "2001");
    BreakGate(gate);
    onProgress = [&](const std::string& title) {
        if (title == Label(refused)) RefuseNextStamp();
    };
    main->AllIDs = std::to_string(good) + "," + std::to_string(stamped) + "," + std::to_string(gate) + "," +
                   std::to_string(refused);
    ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;

    const ProgressState& s = frmProgress::Instance().State();
    ASSERT_EQ(s.rows.size(), 4u);
    struct Row {
        int32_t id;
        int image;
        std::string text;  // the second column, or a part of it
    };
    const std::vector<Row> expected = {
        {good, 2, "Timbrado"},
        {stamped, 1, "El Documento ya fue timbrado anteriormente"},
        {gate, 1, "Debe de existir un tipo de cambio <> 1"},
        {refused, 1, "XML mal formado"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const ProgressRow* row = RowOf(e.id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text, Label(e.id));
        EXPECT_EQ(row->image, e.image);
        EXPECT_NE(row->subItem.find(e.text), std::string::npos) << row->subItem;
    }
    EXPECT_EQ(s.status1, "Terminado");
    EXPECT_TRUE(s.closeVisible);
    EXPECT_FALSE(s.cancelVisible);
    EXPECT_EQ(s.summary1, "1 documento timbrado");

    // The host's rows.
    EXPECT_EQ(Status(good), 3);
    EXPECT_EQ(Status(stamped), 3);
    EXPECT_EQ(Status(gate), -1);
    EXPECT_EQ(Error(gate), RowOf(gate)->subItem);
    EXPECT_EQ(Status(refused), -1);
    EXPECT_NE(Error(refused).find("XML mal formado"), std::string::npos);
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 1);
    // The entry object holds the outcome of the last document it tried to stamp.
    EXPECT_EQ(main->CFDStatusID, -1);
    EXPECT_EQ(main->CFDRespuestaError, Error(gate));

    // Events: one progress event per document, the step messages.
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_NE(progress[0].find(" 1/4"), std::string::npos);
    EXPECT_NE(progress[3].find(" 4/4"), std::string::npos);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Respuesta: Timbrado"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Documento con ID#" + std::to_string(good) + " timbrado con éxito!"),
              messages.end());
    // The stamped files are in the folder the host gave, with its separator added.
    bool xml = false;
    for (const auto& e : fs::directory_iterator(out)) xml = xml || e.path().extension() == ".xml";
    EXPECT_TRUE(xml);
    EXPECT_FALSE(Settings().gBusy);

    // The export writes one line per row, "V" for done and "X" for failed.
    auto shell = std::make_shared<ScriptedShell>();
    SetShell(shell);
    frmProgress::Instance().cmdExportToNotepad_Click();
    SetShell(nullptr);
    const std::string exported = ReadAnsiTextFile(frmProgress::ExportPath());
    EXPECT_NE(exported.find("V " + Label(good) + ": Timbrado\r\n"), std::string::npos) << exported;
    EXPECT_NE(exported.find("X " + Label(stamped) + ": El Documento ya fue timbrado anteriormente\r\n"),
              std::string::npos);
    ASSERT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(shell->calls[0].file, frmProgress::ExportPath());
}

TEST_F(Drivers, RowsNeverCarryAnotherDocumentsOutcome) {
    // A stamped document whose cancellation is stamped too comes after a
    // document stamped in the same batch: its row tells its own state.
    const int32_t good = Id("A", "1002"), cancelled = Id("B", "2000");
    Sql("DELETE FROM engModulePrintFormat");
    Sql("UPDATE docDocumentCFD SET CFDCancelledStatusID = 3 WHERE DocumentID = " + std::to_string(cancelled));
    main->AllIDs = std::to_string(good) + "," + std::to_string(cancelled);
    ASSERT_TRUE(main->Timbrar());
    ASSERT_NE(RowOf(good), nullptr);
    ASSERT_NE(RowOf(cancelled), nullptr);
    // Stamped without a print format: the row also tells the files it lacks.
    EXPECT_EQ(RowOf(good)->subItem, "Timbrado; faltan el HTML y el PDF (sin formato de impresi\xC3\xB3n)");
    EXPECT_EQ(RowOf(cancelled)->image, frmProgress::kImageDone);
    EXPECT_EQ(RowOf(cancelled)->subItem, "El documento esta cancelado y ya fue timbrada la cancelación");
}

TEST_F(Drivers, CancellationRowTellsTheServicesAnswer) {
    struct Case {
        const char* name;
        const char* series;
        const char* folio;
        std::function<void(sim::Simulator&, const std::string& uuid)> arrange;
        int cancelledStatus;   // docDocumentCFD.CFDCancelledStatusID after the batch (0 stands for in process)
        int approval;          // docDocumentCFD.CFDCancelApprovalStatusID, -1 not looked at
        std::string rowText;
        int image;
        const char* summary;
    };
    const std::vector<Case> cases = {
        {"without acceptance", "A", "1002",
         [](sim::Simulator& s, const std::string& uuid) { sim::SetNeedsAcceptance(s, uuid, false); }, 3, -1,
         "Cancelación exitosa", frmProgress::kImageDone, "1 documento cancelado"},
        {"waiting for the receiver", "B", "2001",
         [](sim::Simulator& s, const std::string& uuid) { sim::SetNeedsAcceptance(s, uuid, true); }, 0, 2,
         "Cancelación en proceso", frmProgress::kImageDone, "0 documento cancelado"},
        {"refused by the service", "B", "2002",
         [](sim::Simulator& s, const std::string&) {
             sim::SimFault f;
             f.kind = sim::FaultKind::ErrorText;
             f.text = "servicio caido";
             s.SetFault("CANCELAR", f);
         },
         // No word of the service: the row as it was, awaiting it, and when its request left.
         0, -1,
         std::string(cancel::kAwaitsServiceText) +
             ": el servicio de cancelación no dio una respuesta que se pueda leer; la solicitud " +
             cancel::kLeftOnLead,
         frmProgress::kImageFailed, ""},
        // The service cancelled it before ("202 - UUID Previamente
        // cancelado"): recorded as cancelled, as the status query tells it.
        {"cancelled before, elsewhere", "B", "2003",
         [](sim::Simulator& s, const std::string& uuid) {
             sim::RequestCancellationAsIssuer(s, uuid);
             ASSERT_TRUE(sim::AnswerAsReceiver(s, uuid, true));
         },
         3, 3, "Cancelación exitosa", frmProgress::kImageDone, "1 documento cancelado"},
    };
    Sql("DELETE FROM engModulePrintFormat");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t doc = Id(c.series, c.folio);
        const std::string id = std::to_string(doc);
        main->AllIDs = id;
        main->CFDiCancellationReasonID = "";
        ASSERT_TRUE(main->Timbrar());
        ASSERT_EQ(Status(doc), 3);
        frmProgress::Unload();
        c.arrange(sim->Sim(),
                  Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=" + id)));
        // The host marks it cancelled: the next batch cancels it.
        Sql("UPDATE docDocument SET CancelledOn = datetime('now', 'localtime') WHERE DocumentID = " + id);
        main->CFDiCancellationReasonID = "02";
        ASSERT_TRUE(main->Timbrar());
        EXPECT_EQ(CLng(engine->Dlookupvalue("CFDCancelledStatusID", "docDocumentCFD", "DocumentID=" + id)),
                  c.cancelledStatus);
        if (c.approval >= 0) {
            EXPECT_EQ(CLng(engine->Dlookupvalue("CFDCancelApprovalStatusID", "docDocumentCFD", "DocumentID=" + id)),
                      c.approval);
        }
        const ProgressRow* row = RowOf(doc);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->image, c.image);
        // This document's own outcome, never an earlier one's ("Timbrado");
        // a request awaiting the service's word ends with when it left.
        const std::string subItem = WithoutRequestId(row->subItem);
        const cancel::RequestDeparture left = MarkDepartureOf(*engine, std::stoi(id), false);
        if (subItem.size() > c.rowText.size() && left) {
            EXPECT_EQ(subItem.substr(0, c.rowText.size()), c.rowText);
            // The mark's own departure, in this machine's zone, and the
            // service's moment where its answer dated it.
            EXPECT_EQ(subItem, c.rowText + cancel::DepartureWords(left).substr(
                                                     std::char_traits<char>::length(cancel::kLeftOnLead)))
                << row->subItem;
        } else {
            EXPECT_EQ(row->subItem, c.rowText);
        }
        EXPECT_EQ(frmProgress::Instance().State().summary2, c.summary);
        frmProgress::Unload();
    }
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 4);
}

TEST_F(Drivers, SilentDriverNeverStampsTwice) {
    const int32_t good = Id("A", "1002"), stamped = Id("B", "2000"), gate = Id("B", "2003");
    BreakGate(gate);
    main->ShowProgress = false;
    main->AllIDs = std::to_string(stamped) + "," + std::to_string(gate) + "," + std::to_string(good);
    ASSERT_TRUE(main->SDKTimbrar40()) << main->ErrorDescription;
    // The last document (the stamped one) leaves its name line.
    EXPECT_EQ(main->Trace, Label(stamped));
    EXPECT_EQ(Status(good), 3);
    EXPECT_EQ(Status(gate), -1);
    // The stored stamp of the stamped document is untouched and nothing went to the service for it.
    EXPECT_EQ(Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=" + std::to_string(stamped))),
              "6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 1);
    // The silent road shows nothing and raises no events.
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    EXPECT_TRUE(progress.empty());

    // A second silent run over the now stamped document stamps nothing.
    main->AllIDs = std::to_string(good);
    ASSERT_TRUE(main->SDKTimbrar40());
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 1);
    EXPECT_EQ(Status(good), 3);
}

// A selection larger than one loading part: the documents are loaded part by
// part in ascending order, each stamped once, the count shown is the batch's.
TEST_F(Drivers, ALargeSelectionIsLoadedAsTheBatchGoes) {
    std::vector<int32_t> ids = HostDemoDocuments::AddGeneratedInvoices(*engine, 60);
    Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour')");
    Sql("DELETE FROM engModulePrintFormat");
    std::string list;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) list += (list.empty() ? "" : ", ") + std::to_string(*it);
    main->AllIDs = list + "," + std::to_string(ids.front());  // descending, with a repeat
    int32_t mostHeld = 0;
    onProgress = [&](const std::string&) { mostHeld = std::max(mostHeld, main->Documents40()->Count()); };
    ASSERT_TRUE(main->Timbrar40()) << main->ErrorDescription;
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 60);
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(progress.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(progress[i], Label(ids[i]) + " " + std::to_string(i + 1) + "/60");
    for (int32_t id : ids) EXPECT_EQ(Status(id), 3) << id;
    EXPECT_EQ(frmProgress::Instance().State().rows.size(), 60u);
    EXPECT_LE(mostHeld, 50);
    EXPECT_GT(mostHeld, 0);

    // The silent road the same way: nothing is stamped again.
    main->ShowProgress = false;
    main->AllIDs = list;
    ASSERT_TRUE(main->SDKTimbrar40()) << main->ErrorDescription;
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 60);
    EXPECT_EQ(main->Trace, Label(ids.back()));
}

TEST_F(Drivers, StopAfterTheCurrentDocument) {
    const int32_t a = Id("A", "1002"), b = Id("B", "2001"), c = Id("B", "2002");
    Sql("DELETE FROM engModulePrintFormat");  // no HTML or PDF: the stop is the point here
    main->AllIDs = std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
    // The stop button is pressed while the first document is under way; the
    // first answer is No, the second Yes.
    ui->PressStopAtDoEvents(2);
    ui->QueueMsgBoxAnswer(vbNo);
    ui->QueueMsgBoxAnswer(vbYes);
    EXPECT_FALSE(main->Timbrar40());
    auto questions = ui->CallsOf("MsgBox");
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].text, "¿Está seguro de querer parar el proceso?");
    EXPECT_EQ(questions[0].title, "Cancelar timbrado");
    // Two documents finished, the third untouched: it was sealed ahead with
    // the batch's group and marked as being sent, but never sent, so the
    // stop undoes its mark and frees it.
    EXPECT_EQ(Status(a), 3);
    EXPECT_EQ(Status(b), 3);
    EXPECT_EQ(Status(c), 0);
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 2);
    const std::string claim = "DocumentID=" + std::to_string(c) + " AND FinancialOperationID=0";
    EXPECT_EQ(CLng(engine->Dlookupvalue("State", "docDocumentCFDStamping", claim)), 0);
    EXPECT_EQ(CLng(engine->Dlookupvalue("Sends", "docDocumentCFDStamping", claim)), 0);
    EXPECT_EQ(Str(engine->DLookup("Owner", "docDocumentCFDStamping", claim)), "");
    const ProgressState& s = frmProgress::Instance().State();
    EXPECT_EQ(s.rows.size(), 2u);
    EXPECT_NE(s.status1, "Terminado");
    EXPECT_TRUE(s.cancelVisible);
    EXPECT_FALSE(Settings().gBusy);

    // The next batch seals it anew as a first send, and it is stamped once.
    main->AllIDs = std::to_string(c);
    ASSERT_TRUE(main->Timbrar40()) << main->ErrorDescription;
    EXPECT_EQ(Status(c), 3);
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 3);
    EXPECT_EQ(sim->Sim().Counters()["duplicates"], 0);
}

// With pages printed and no mail after the stamp, each page is read beside
// the road while the road goes on: a stop asked for during the first
// document still stops before the second begins, the first's row told (its
// page's verdict taken) and the question asked once.
TEST_F(Drivers, StopAfterTheCurrentDocumentWhileItsPageIsReadBeside) {
    const int32_t a = Id("A", "1002"), b = Id("B", "2001"), c = Id("B", "2002");
    Sql("UPDATE orgBusinessEntityCFD SET ActionAfterProcessEmailFilesID = 0");
    main->AllIDs = std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
    onProgress = [&](const std::string& title) {
        if (title == Label(a)) Settings().gStopRequest = true;
    };
    ui->QueueMsgBoxAnswer(vbYes);
    EXPECT_FALSE(main->Timbrar40());
    auto questions = ui->CallsOf("MsgBox");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text, "¿Está seguro de querer parar el proceso?");
    EXPECT_EQ(Status(a), 3);
    EXPECT_EQ(Status(b), 0);
    EXPECT_EQ(Status(c), 0);
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 1);
    const ProgressState& s = frmProgress::Instance().State();
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].subItem, "Timbrado");
}

TEST_F(Drivers, ARendererEndedMidBatchIsReplacedAndTheBatchGoesOn) {
    if (!HostPdfRenderer::IsChromium(HostEngine::DefaultPdfRenderer())) GTEST_SKIP() << "no Chromium is installed";
    const int32_t a = Id("A", "1002"), b = Id("B", "2001"), c = Id("B", "2002");
    main->AllIDs = std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
    engine->SaveDefaultValue("CFDNameUseUUID", Variant("1"));
    // When the second document starts, the first one's PDF is printed and
    // its renderer is ended from outside, as a crash would end it.
    pid_t ended = 0;
    onProgress = [&](const std::string& title) {
        if (title != Label(b) || !engine->PdfRenderer()) return;
        ended = engine->PdfRenderer()->ProcessId();
        if (ended > 0) ::kill(ended, SIGKILL);
    };
    ASSERT_TRUE(main->Timbrar40()) << main->ErrorDescription;
    ASSERT_GT(ended, 0);
    for (int32_t id : {a, b, c}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Status(id), 3);
        const std::string uuid = Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=" + std::to_string(id)));
        ASSERT_EQ(uuid.size(), 36u);
        // The files are named by the UUID; the PDF is whole and is this document's.
        const fs::path pdf = out / (uuid + ".pdf");
        ASSERT_TRUE(fs::exists(pdf));
        EXPECT_EQ(ReadFileBytes(pdf).substr(0, 5), "%PDF-");
        std::string text;
        if (FILE* p = ::popen(("pdftotext '" + pdf.string() + "' - 2>/dev/null").c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
            ::pclose(p);
        }
        EXPECT_NE(text.find(uuid), std::string::npos);
    }
    for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().extension(), ".part") << e.path();
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    ASSERT_NE(engine->PdfRenderer(), nullptr);
    EXPECT_EQ(engine->PdfRenderer()->Starts(), 2);
    // The renderer ends with the host (here asked at once).
    const pid_t last = engine->PdfRenderer()->ProcessId();
    ASSERT_GT(last, 0);
    EXPECT_NE(last, ended);
    engine->EndPdfRenderer();
    EXPECT_EQ(::kill(last, 0), -1);
}

// Each step of a document reads its settings once: a setting another
// connection changes while a batch runs reaches the next document whole
// (all its files named alike), and once a batch ends, on either road, the
// engine reads its settings again.
TEST_F(Drivers, ASettingChangedWhileABatchRunsReachesTheNextDocument) {
    const int32_t a = Id("A", "1002"), b = Id("B", "2001"), c = Id("B", "2002");
    HostOptions o;
    o.databasePath = demo.databasePath;
    auto other = HostEngine::Open(o);
    engine->SaveDefaultValue("CFDNameUseUUID", Variant("0"));
    onProgress = [&](const std::string& title) {
        if (title == Label(b)) other->SaveDefaultValue("CFDNameUseUUID", Variant("1"));
    };
    main->AllIDs = std::to_string(a) + "," + std::to_string(b);
    ASSERT_TRUE(main->Timbrar40()) << main->ErrorDescription;
    auto xmlName = [&](int32_t id) {
        return fs::path(Str(engine->DLookup("CFDFileXML", "docDocumentCFD", "DocumentID=" + std::to_string(id))))
            .filename()
            .string();
    };
    auto uuid = [&](int32_t id) {
        return Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=" + std::to_string(id)));
    };
    ASSERT_EQ(Status(a), 3);
    ASSERT_EQ(Status(b), 3);
    EXPECT_NE(xmlName(a), uuid(a) + ".xml");
    EXPECT_EQ(xmlName(b), uuid(b) + ".xml");
    EXPECT_TRUE(fs::exists(out / (uuid(b) + ".xml")));

    other->SaveDefaultValue("CFDNameUseUUID", Variant("0"));
    EXPECT_EQ(Str(engine->GetDefaultValue("CFDNameUseUUID")), "0");

    main->ShowProgress = false;
    main->AllIDs = std::to_string(c);
    ASSERT_TRUE(main->SDKTimbrar40()) << main->ErrorDescription;
    ASSERT_EQ(Status(c), 3);
    EXPECT_NE(xmlName(c), uuid(c) + ".xml");
    other->SaveDefaultValue("CFDNameUseUUID", Variant("1"));
    EXPECT_EQ(Str(engine->GetDefaultValue("CFDNameUseUUID")), "1");
}

TEST_F(Drivers, VersionChoiceAndEmptySelections) {
    main->AllIDs = "";
    EXPECT_FALSE(main->Timbrar());
    EXPECT_FALSE(Settings().gBusy);
    main->AllIDs = "999999";
    // A selection that loads nothing: True, and no certificate questions.
    EXPECT_TRUE(main->Timbrar40());
    engine->SaveDefaultValue("CFDIAnexo20", Variant("3.3"));
    main->AllIDs = std::to_string(Id("A", "1002"));
    // Under "3.3" the action "TIMBRAR" takes the 3.3 road.
    Sql("DELETE FROM engModulePrintFormat");
    EXPECT_TRUE(main->Timbrar("TIMBRAR")) << main->ErrorDescription;
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 1);
    EXPECT_EQ(Str(engine->Dlookupvalue("Anexo20Ver", "docDocumentCFD", "DocumentID=" + main->AllIDs)), "3.3");
    // Any other action reaches the 4.0 driver (the action only chooses the driver).
    progress.clear();
    EXPECT_TRUE(main->Timbrar("CANCELAR")) << main->ErrorDescription;
    EXPECT_EQ(progress.size(), 1u);
    progress.clear();
    engine->SaveDefaultValue("CFDIAnexo20", Variant("3.2"));
    EXPECT_FALSE(main->Timbrar());
    EXPECT_TRUE(progress.empty());
}

TEST_F(Drivers, FunctionTableRunsOperationsByTheirExactName) {
    Sql("DELETE FROM engModulePrintFormat");
    main->AllIDs = std::to_string(Id("A", "1002"));
    Settings().gStopRequest = true;
    EXPECT_FALSE(main->ExecuteFunction("timbrar"));  // names are exact
    EXPECT_FALSE(Settings().gStopRequest);           // cleared whatever the name
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 0);
    EXPECT_TRUE(main->ExecuteFunction("Timbrar"));
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 1);
    main->ShowMsg(false);
    EXPECT_TRUE(main->ExecuteFunction("SendMail"));
}

TEST_F(Drivers, PrintFormatChosenOncePerBatch) {
    Sql("INSERT INTO engModulePrintFormat (ModuleID, FormatName, FileName, FormatIsDefault) VALUES "
        "(1, 'Factura con logotipo', 'Template_CFDI_40.html', 0)");
    ui->QueuePrintFormat({false, 1});
    main->AllIDs = std::to_string(Id("A", "1002")) + "," + std::to_string(Id("B", "2001"));
    ASSERT_TRUE(main->Timbrar());
    EXPECT_EQ(ui->CallsOf("ChoosePrintFormat").size(), 1u);
    EXPECT_EQ(Settings().gPrintFormatID, 1);
}

TEST_F(Drivers, MailEntryMailsStampedDocumentsAndListsTheOthers) {
    const int32_t a = Id("A", "1002"), b = Id("B", "2001");
    main->AllIDs = std::to_string(a);
    main->ShowProgress = false;
    ASSERT_TRUE(main->Timbrar());
    ASSERT_EQ(Status(a), 3);
    Sql("UPDATE orgBusinessEntityCFD SET ActionAfterProcessEmailPDF = 0, ActionAfterProcessEmailHTML = 0, "
        "ActionAfterProcessEmailXML = 1");
    ui->ClearCalls();
    auto mailer = std::make_shared<clsMain>();
    mailer->DocumentType = 5;
    mailer->DestinationDirectory = out.string();
    mailer->ShowMsg(true);
    mailer->AllIDs = std::to_string(a) + "," + std::to_string(b);
    EXPECT_TRUE(mailer->SendMail());
    EXPECT_TRUE(Settings().gEmailXML);
    EXPECT_FALSE(Settings().gEmailPDF);
    auto boxes = ui->CallsOf("MsgBox");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, "1 email enviado con éxito");
    bool listed = false;
    for (const auto& m : boxes)
        listed = listed || m.text == "Algunos documentos no pudieron enviarse porque no estaban timbrados:\r\n" +
                                         std::to_string(b);
    EXPECT_TRUE(listed);
    EXPECT_FALSE(fs::is_empty(engine->OutboxFolder()));

    // Nothing stamped: False; with the message switch off, nothing shown.
    ui->ClearCalls();
    mailer->ShowMsg(false);
    mailer->AllIDs = std::to_string(b);
    EXPECT_FALSE(mailer->SendMail());
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
}

// A mail that fails right after stamping: the stamp stands, the row says the
// mail did not go and why, and the document's CFDI row keeps it owed until a
// later mail goes.
TEST_F(Drivers, AMailThatFailsWhileStampingShowsOnTheRowAndStaysOwed) {
    const int32_t a = Id("A", "1002");
    Sql("UPDATE orgBusinessEntityCFD SET ActionAfterProcessEmailFilesID = 2, ActionAfterProcessEmailPDF = 0, "
        "ActionAfterProcessEmailHTML = 0, ActionAfterProcessEmailXML = 1");
    ClosedPort gone;
    engine->SaveDefaultValue("SmtpServer", Variant("127.0.0.1"));
    engine->SaveDefaultValue("SmtpPort", Variant(std::to_string(gone.Port())));
    main->AllIDs = std::to_string(a);
    ASSERT_TRUE(main->Timbrar());
    ASSERT_EQ(Status(a), 3);
    const ProgressRow* row = RowOf(a);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->subItem.rfind("Timbrado; el correo no se envió: El servidor de correo 127.0.0.1 no contestó", 0), 0u)
        << row->subItem;
    const std::string owed = Column(a, "CFDMailPending");
    EXPECT_EQ(owed.rfind("El servidor de correo 127.0.0.1 no contestó", 0), 0u) << owed;

    SmtpTestServer smtp;
    engine->SaveDefaultValue("SmtpPort", Variant(std::to_string(smtp.Port())));
    auto mailer = std::make_shared<clsMain>();
    mailer->DocumentType = 5;
    mailer->ShowMsg(false);
    mailer->AllIDs = std::to_string(a);
    EXPECT_TRUE(mailer->SendMail());
    ASSERT_EQ(smtp.Messages().size(), 1u);
    EXPECT_NE(smtp.Messages()[0].data.find(".xml"), std::string::npos);
    EXPECT_EQ(Column(a, "CFDMailPending"), "");
}

} // namespace
} // namespace fiscora::test
