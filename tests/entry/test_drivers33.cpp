// The 3.3 batch drivers (interactive and silent) over the demo data against
// the simulator, with the host set to "3.3".
#include "tests/entry/DriverFixture.h"

#include "cfdi_v33/clsDocument33.h"
#include "cfdi_v33/clsDocuments33.h"
#include "core/common/modMain.h"
#include "core/service/ServiceExchange.h"
#include "entry/BatchDriver.h"
#include "host/HostDemo.h"
#include "host/HostDemoPayments.h"
#include "platform/db/Sql.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "sim/SimCancellation.h"
#include "tests/support/Pagos10Checker.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

// Both 3.3 drivers run here through `main`, the entry object: a test fills AllIDs, calls Timbrar,
// Timbrar33 or SDKTimbrar33, then reads the host rows, the progress window, the simulator's stamps
// and the recorded events. The host's event handlers feed `events` and `onProgress`, so a test can
// act in the middle of a batch.
class Drivers33 : public DriverFixture {
protected:
    // The base fixture comes first, because the settings, the SQL and the handlers below need the
    // engine, the database and the entry object it prepares.
    void SetUp() override {
        DriverFixture::SetUp();
        UseOwnComponentFolder();
        engine->SaveDefaultValue("CFDIAnexo20", Variant("3.3"));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant("3.3"));
        engine->SaveDefaultValue("CFDILogActivated", Variant("2"));
        Sql("DELETE FROM engModulePrintFormat");
        main->ShowProgress = true;
        // These two values are markers. Tests compare them after a run to show that the driver did
        // not write a document's status or answer into the entry's own properties.
        main->CFDStatusID = 77;
        main->CFDRespuestaError = "antes";
        // Each event is kept as one line, such as "P <title> 2/6" for progress and "M <text>" for
        // a message, so one vector holds the order of both kinds. The hook runs after the line is
        // recorded, so an event is on the list even when the hook raises an error.
        main->eProgress = [this](const std::string& title, long current, long max) {
            events.push_back("P " + title + " " + std::to_string(current) + "/" + std::to_string(max));
            if (onProgress) onProgress(title);
        };
        main->eMessage = [this](const std::string& text) { events.push_back("M " + text); };
    }
    // The XML files have to be copied before the base TearDown runs, while the test's own output
    // folder is still there to read.
    void TearDown() override {
        // The stamped documents stay for an outside check, with the stamping certificate.
        const fs::path keep = OutputDir("drivers33");
        // A test that stamped nothing may have no output folder, and iterating a missing one would
        // throw. Files of the same name left by an earlier test or run are overwritten.
        if (fs::exists(out))
            for (const auto& e : fs::directory_iterator(out))
                if (e.path().extension() == ".xml")
                    fs::copy_file(e.path(), keep / e.path().filename(), fs::copy_options::overwrite_existing);
        KeepStampCertificate(keep);
        DriverFixture::TearDown();
    }
    // With a Rate of 1 the check before stamping stops a document such as B 2003 with "Debe de
    // existir un tipo de cambio <> 1" and status -1. The same document stamps when its rate is
    // left alone, as later tests show.
    void BreakGate(int32_t id) { Sql("UPDATE docDocument SET Rate = 1 WHERE DocumentID = " + std::to_string(id)); }
    // Sets what the simulator does with stamping requests; other services, such as the token, are
    // not touched. For a refusal, `responseValue` makes the difference: with an address in it the
    // document waits for confirmation (status -2, image 3, the address in the row's tag), without
    // one it simply fails (status -1, image 1).
    void Fault(sim::FaultKind kind, const std::string& text = "", const std::string& responseValue = "") {
        sim::SimFault f;
        f.kind = kind;
        f.statusId = 4;
        f.code = "301";
        f.text = text;
        f.responseValue = responseValue;
        sim->Sim().SetFault("TIMBRAR", f);
    }
    // The activity log's "Timbrar33 - n" numbers, in order.
    std::vector<int> Checkpoints() { return DriverFixture::Checkpoints("Timbrar33 - "); }
    // The match is on the whole line, prefix included: "M Sellando..." is found, "Sellando..." is
    // not.
    bool Has(const std::string& event) { return std::find(events.begin(), events.end(), event) != events.end(); }

    // Kept in the order raised; a test that makes a second run has to clear it if it wants that
    // run's events alone.
    std::vector<std::string> events;
    // Called with the title of each progress event, which is raised before that document is
    // stamped. A fault armed here therefore hits that document and not the ones before it.
    std::function<void(const std::string&)> onProgress;
};

// One batch takes six documents to six different ends. The batch as a whole still succeeds,
// because a document's failure belongs to its row and not to the return value. A second run then
// picks up the stamp whose answer was lost.
TEST_F(Drivers33, MixedInvoiceBatchGivesEachDocumentItsOwnRow) {
    const int32_t good = Id("A", "1002"), stamped = Id("B", "2000"), gate = Id("B", "2003"),
                  confirm = Id("B", "2001"), lost = Id("A", "1001"), cancelled = Id("B", "2002");
    BreakGate(gate);
    // Stamped and cancelled before this batch.
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 3, CFDCancelledStatusID = 3, CFDIFolioFiscal = "
        "'0b5e1c2d-3f4a-4b6c-8d7e-9f0a1b2c3d4e' WHERE DocumentID = " + std::to_string(cancelled));
    // The faults are armed one at a time, as each document's turn comes. Set before the batch, a
    // fault would meet the first document that asks for a stamp, which is `good`.
    onProgress = [&](const std::string& title) {
        if (title == Label(confirm)) Fault(sim::FaultKind::Refusal, "confirmar", "https://confirmar");
        if (title == Label(lost)) Fault(sim::FaultKind::LostAfterStamp);
    };
    main->AllIDs = std::to_string(good) + "," + std::to_string(stamped) + "," + std::to_string(gate) + "," +
                   std::to_string(confirm) + "," + std::to_string(lost) + "," + std::to_string(cancelled);
    // True even though several documents fail: false is kept for a batch that could not run or was
    // stopped.
    ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;

    const ProgressState& s = frmProgress::Instance().State();
    ASSERT_EQ(s.rows.size(), 6u);
    struct Row {
        int32_t id;
        int image;
        std::string text;     // the second column, or its start
        std::string status;   // the host row's CFDStatusID
    };
    // Status 3 is stamped, 2 is sent with the answer still missing, -1 is failed and -2 is waiting
    // for confirmation. A document stamped earlier keeps its 3 although its row shows the failure
    // image, so image and status have to be checked separately.
    const std::vector<Row> expected = {
        {good, 2, "Timbrado", "3"},
        {stamped, 1, "El Documento ya fue timbrado anteriormente", "3"},
        {gate, 1, "Debe de existir un tipo de cambio <> 1", "-1"},
        {confirm, 3, "confirmar", "-2"},
        {lost, 1, "", "2"},
        {cancelled, 2, "El documento esta cancelado y ya fue timbrada la cancelación", "3"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const ProgressRow* row = RowOf(e.id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->key, "ID" + std::to_string(e.id));
        EXPECT_EQ(row->text, Label(e.id));
        EXPECT_EQ(row->image, e.image);
        // A search within the column and not an equality, since the text may stand after other
        // words.
        EXPECT_NE(row->subItem.find(e.text), std::string::npos) << row->subItem;
        // A plain success has no tool tip. Other rows repeat their second column there, and so
        // does the cancelled document, although it carries the same image 2 as a success.
        EXPECT_EQ(row->toolTip, row->image == 2 && e.id != cancelled ? "" : row->subItem);
        EXPECT_EQ(Column(e.id, "CFDStatusID"), e.status) << Column(e.id, "CFDStatusError");
    }
    EXPECT_EQ(RowOf(confirm)->tag, "https://confirmar");
    EXPECT_EQ(Column(good, "Anexo20Ver"), "3.3");
    EXPECT_EQ(s.summary1, "1 documento timbrado");
    EXPECT_EQ(s.status1, "Terminado");
    // Nothing is copied to the entry.
    EXPECT_EQ(main->CFDStatusID, 77);
    EXPECT_EQ(main->CFDRespuestaError, "antes");
    EXPECT_FALSE(Settings().gBusy);

    // The events of the first two documents, in order.
    const std::string g = std::to_string(good);
    EXPECT_EQ(events.front(), "M Fiscora - Cargando Documentos...");
    // The blank after the label keeps a longer label that starts the same way from matching.
    const auto first = std::find_if(events.begin(), events.end(),
                                    [&](const std::string& e) { return e.rfind("P " + Label(good) + " ", 0) == 0; });
    ASSERT_NE(first, events.end());
    // The first of six documents reports 2/6, not 1/6. The steps then come in the order check,
    // seal, stamp, and the result is told in two messages.
    const std::vector<std::string> head = {"P " + Label(good) + " 2/6",
                                           "M Validando Documento...",
                                           "M Sellando...",
                                           "M Timbrando documento...",
                                           "M Documento con ID#" + g + " timbrado con éxito!",
                                           "M Respuesta: Timbrado"};
    // Checked before the range is built, because `first + head.size()` past the end of the vector
    // would be undefined.
    ASSERT_GE(static_cast<std::size_t>(events.end() - first), head.size());
    EXPECT_EQ(std::vector<std::string>(first, first + head.size()), head);
    EXPECT_TRUE(Has("M Respuesta: " + Column(gate, "CFDStatusError")));
    EXPECT_TRUE(Has("M Resupuesta: " + RowOf(confirm)->subItem));

    // The checkpoints: the set-up once, 15 and 16 for each document, the
    // stamping road as far as each went.
    const std::vector<int> log = Checkpoints();
    // An ASSERT, so that a log cut short ends the test here instead of letting `begin() + 14` run
    // past the end.
    ASSERT_GE(log.size(), 14u);
    EXPECT_EQ(std::vector<int>(log.begin(), log.begin() + 14),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    // The counts follow the outcomes: all six documents pass 15, three get as far as 23, and 24 is
    // written once, matching the single document stamped in this run.
    EXPECT_EQ(std::count(log.begin(), log.end(), 15), 6);
    EXPECT_EQ(std::count(log.begin(), log.end(), 24), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), 23), 3);

    // A re-run recovers the lost answer: one stamp, never two.
    const long stampsBefore = static_cast<long>(sim->Sim().Stamps().size());
    // The window keeps its rows after a batch, so it is unloaded before the next one.
    frmProgress::Unload();
    // Without this the hook would arm the lost answer again as soon as the same document came up.
    onProgress = nullptr;
    main->AllIDs = std::to_string(lost);
    ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
    EXPECT_EQ(static_cast<long>(sim->Sim().Stamps().size()), stampsBefore);
    EXPECT_EQ(Column(lost, "CFDStatusID"), "3") << Column(lost, "CFDStatusError");
    const std::string uuid = Column(lost, "CFDIFolioFiscal");
    // The stamps are a copy: one list for both ends of the search.
    const auto issued = sim->Sim().Stamps();
    // The UUID in the host row must be one the service issued. The test for an empty column stops
    // a blank UUID from counting as a match.
    EXPECT_NE(std::find_if(issued.begin(), issued.end(),
                           [&](const auto& st) { return !uuid.empty() && st.uuid == uuid; }),
              issued.end());
    EXPECT_TRUE(StampsCarryTheirCertificate(OutputDir("drivers33")));
}

// The silent driver has no window or events, so its caller learns the outcome from Trace and the
// host row. Each case sends a single document, because Trace holds only the last step.
TEST_F(Drivers33, SilentDriverLeavesTheLastStepInTrace) {
    const int32_t good = Id("A", "1002"), stamped = Id("B", "2000"), gate = Id("B", "2003"), refused = Id("B", "2001");
    BreakGate(gate);
    main->ShowProgress = false;
    struct Case {
        int32_t id;
        std::function<void()> before;
        std::string trace;  // the start of the last Trace
        std::string status;
    };
    const std::vector<Case> cases = {
        {good, [] {}, "Documento con ID#" + std::to_string(good) + " timbrado con éxito!", "3"},
        // The default action never stamps a stamped document again.
        {stamped, [] {}, Label(stamped), "3"},
        {gate, [] {}, "Respuesta: Debe de existir un tipo de cambio <> 1", "-1"},
        {refused, [this] { Fault(sim::FaultKind::Refusal, "XML mal formado"); }, "", "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        c.before();
        main->AllIDs = std::to_string(c.id);
        // Taken anew for each case, since the counter also includes the stamps of the cases before
        // it.
        const long stamps = sim->Sim().Counters()["stamped"];
        ASSERT_TRUE(main->SDKTimbrar33()) << main->ErrorDescription;
        // `rfind` with position 0 matches only at the start, so text that follows the expected
        // words does not matter.
        EXPECT_EQ(main->Trace.rfind(c.trace, 0), 0u) << main->Trace;
        EXPECT_EQ(Column(c.id, "CFDStatusID"), c.status);
        // For a refusal, the whole Trace must equal the error stored in the host row, so both
        // places tell the caller the same thing.
        if (c.id == refused) {
            EXPECT_EQ(main->Trace, Column(refused, "CFDStatusError"));
        }
        if (c.id == stamped) {
            EXPECT_EQ(sim->Sim().Counters()["stamped"], stamps);
        }
        EXPECT_EQ(main->CFDStatusID, 77);
        EXPECT_FALSE(Settings().gBusy);
    }
    // The silent driver shows nothing and raises no event.
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());
    EXPECT_FALSE(frmProgress::Instance().Visible());
}

// Each case ends the driver at a different point, and the last checkpoint in the log shows where.
// An end before the window opens must still clear the busy flag and empty the collection.
TEST_F(Drivers33, EarlyEnds) {
    const int32_t good = Id("A", "1002");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool result;
        std::vector<int> log;  // the first checkpoints written
        bool windowShown;
        long stamps;
    };
    // The results differ on purpose: an empty selection is refused, but a selection whose only ID
    // does not exist returns true with nothing stamped. The last two cases share one failed check;
    // it ends the run after checkpoint 10, while in SDK mode the batch goes on and stamps its
    // document.
    const std::vector<Case> cases = {
        {"empty selection", [this] { main->AllIDs = ""; }, false, {1, 2}, false, 0},
        {"expired certificate",
         [this] {
             Sql("UPDATE orgBusinessEntityCFD SET CSDAvisarVigencia = 1, CSDFechaVigencia = '" +
                 FormatDateDefault(DateSerial(2001, 1, 1)) + " 12:00:00'");
         },
         false, {1, 2, 3, 4, 5}, false, 0},
        {"selection that loads nothing", [this] { main->AllIDs = "999999"; }, true, {1, 2, 3, 4, 5, 6, 7}, false, 0},
        {"certificate not loadable",
         [this] { Sql("UPDATE orgBusinessEntityCFD SET CSDFileCER = " + SqlQuote((temp->path() / "x.cer").string())); },
         false,
         {1, 2, 3, 4, 5, 6, 7, 8}, false, 0},
        {"checks failing", [this] { main->SoftwareVersion(""); }, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, 0},
        {"checks failing in silent mode",
         [this] {
             main->SoftwareVersion("");
             main->SDKMode(true);
         },
         true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a freshly prepared fixture. Otherwise the expired date or the bad
        // certificate path written by one case would also stop those after it.
        SetUp();
        // Set before `arrange`, which may replace the selection with its own.
        main->AllIDs = std::to_string(good);
        // A collection another operation prepared is released all the same.
        const std::string name = c.name;
        // These two cases end before the driver loads anything, so the collection is filled by
        // hand. Without an item in it, the later check for a count of 0 would prove nothing.
        if (name == "empty selection" || name == "expired certificate") main->Documents33()->Add("ID1");
        c.arrange();
        // The log is removed just before the call, so the checkpoints read back belong to this run
        // alone.
        fs::remove(component / "LogCFDI2.txt");
        EXPECT_EQ(main->Timbrar33(), c.result) << main->ErrorDescription;
        EXPECT_FALSE(Settings().gBusy);
        EXPECT_EQ(main->Documents33()->Count(), 0);
        const std::vector<int> log = Checkpoints();
        // Only the start of the log is compared, as long as the expected list. Taking the smaller
        // of the two sizes keeps the iterator within a short log, which then fails the comparison
        // as it should.
        EXPECT_EQ(std::vector<int>(log.begin(), log.begin() + std::min(log.size(), c.log.size())), c.log);
        EXPECT_EQ(frmProgress::Instance().Visible(), c.windowShown);
        EXPECT_EQ(sim->Sim().Counters()["stamped"], c.stamps);
        // Silent mode is switched off before the fixture goes down, so it does not outlast its
        // case. The checks in this loop are all EXPECT, so a failing case still gets here and to
        // TearDown.
        main->SDKMode(false);
        TearDown();
    }
}

// Stop is answered No and then Yes. After No the batch carries on, after Yes it ends: the
// documents already stamped stay stamped, the third is never begun and gets no row, and the driver
// returns false.
TEST_F(Drivers33, StopAnsweredNoThenYes) {
    const int32_t a = Id("A", "1002"), b = Id("B", "2001"), c = Id("B", "2002");
    main->AllIDs = std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
    ui->PressStopAtDoEvents(2);
    // The answers are used in the order queued and must be in place before the driver runs, since
    // the questions come up inside the call.
    ui->QueueMsgBoxAnswer(vbNo);
    ui->QueueMsgBoxAnswer(vbYes);
    const std::string before = Column(c, "CFDStatusID");
    EXPECT_FALSE(main->Timbrar33());
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 2u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].title, "Cancelar timbrado");
    EXPECT_EQ(Column(a, "CFDStatusID"), "3");
    EXPECT_EQ(Column(b, "CFDStatusID"), "3");
    EXPECT_EQ(Column(c, "CFDStatusID"), before);
    EXPECT_EQ(frmProgress::Instance().State().rows.size(), 2u);
    EXPECT_NE(frmProgress::Instance().State().status1, "Terminado");
    EXPECT_FALSE(Settings().gBusy);
    EXPECT_EQ(main->Documents33()->Count(), 0);
}

// A collection that already holds documents takes precedence over AllIDs. The driver empties it
// afterwards, so it cannot be stamped again by the next call.
TEST_F(Drivers33, APreparedCollectionIsStampedInsteadOfTheSelection) {
    const int32_t good = Id("A", "1002"), other = Id("B", "2003");
    auto docs = main->Documents33();
    std::string ids = std::to_string(good);
    docs->LoadDocuments(ids);
    ASSERT_EQ(docs->Count(), 1);
    // The selection names a different document on purpose; if the driver read it, this document's
    // status would change.
    main->AllIDs = std::to_string(other);
    const std::string otherBefore = Column(other, "CFDStatusID");
    ASSERT_TRUE(main->Timbrar33()) << main->ErrorDescription;
    EXPECT_EQ(Column(good, "CFDStatusID"), "3");
    EXPECT_EQ(Column(other, "CFDStatusID"), otherBefore);
    EXPECT_EQ(main->Documents33()->Count(), 0);
}

// A batch the host loaded with the earlier 3.3 sales loader, one of whose
// documents fails to load (a date that is none): that one is marked failed
// and told, and the others of the batch load and stamp.
TEST_F(Drivers33, AnEarlierLoaderDocumentThatFailsStopsOnlyItself) {
    // The failing document stands in the middle, so the test covers both one that was handled
    // before it and one that comes after.
    const int32_t first = Id("A", "1002"), bad = Id("A", "1001"), last = Id("B", "2003");
    Sql("UPDATE docDocument SET DateDocument = 'no es fecha' WHERE DocumentID = " + std::to_string(bad));
    const std::string badBefore = StampState(bad);
    std::string ids = std::to_string(first) + "," + std::to_string(bad) + "," + std::to_string(last);
    main->Documents33()->LoadDocumentsOld(ids);
    // The loader keeps the document with the bad date in the collection, so the driver still meets
    // it and can report it.
    ASSERT_EQ(main->Documents33()->Count(), 3);
    main->AllIDs = ids;
    ASSERT_TRUE(main->Timbrar33()) << main->ErrorDescription;
    ExpectOnlyItStopped(bad, badBefore, {first, last});
    EXPECT_EQ(sim->Sim().Stamps().size(), 2u);
}

// An error raised by the host's own event handler ends the batch. The driver returns false with
// the error's text and clears its busy flag and its collection.
TEST_F(Drivers33, AnErrorMidBatchLeavesNothingBehind) {
    const int32_t a = Id("A", "1002"), b = Id("B", "2003");
    main->AllIDs = std::to_string(a) + "," + std::to_string(b);
    onProgress = [&](const std::string& title) {
        // Raised on the second document's progress event, when the first is already stamped, so
        // the error falls between two documents.
        if (title == Label(b)) RaiseError(vberr::ObjectErrorBase + 1, "falla del host");
    };
    EXPECT_FALSE(main->Timbrar());
    EXPECT_EQ(main->ErrorDescription, "falla del host");
    EXPECT_FALSE(Settings().gBusy);
    EXPECT_EQ(main->Documents33()->Count(), 0);
    // The next call loads its own selection.
    onProgress = nullptr;
    // Were the first batch's collection still filled, this call would stamp that and ignore the
    // new selection.
    main->AllIDs = std::to_string(b);
    ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
    EXPECT_EQ(Column(b, "CFDStatusID"), "3");
    // This stamp dates from the interrupted run; the error that followed does not undo it.
    EXPECT_EQ(Column(a, "CFDStatusID"), "3");
}

// The token never comes (the host's token has run out and the token service
// fails throughout): the fresh document's row reports the time-out and the
// stamping service hears nothing; the document awaiting its answer needs no
// token: the service is asked what it holds for its text, and the stamp it
// made is recorded. Once the token service answers again, a re-run stamps
// the fresh one, the waiting one without a second stamp.
TEST_F(Drivers33, ATokenTimeOutLosesNothingAndARerunStamps) {
    const int32_t fresh = Id("A", "1002"), waiting = Id("A", "1001");
    // The first run leaves the waiting document at status 2: the service has stamped it, but the
    // host does not know.
    Fault(sim::FaultKind::LostAfterStamp);
    main->AllIDs = std::to_string(waiting);
    ASSERT_TRUE(main->Timbrar33()) << main->ErrorDescription;
    ASSERT_EQ(Column(waiting, "CFDStatusID"), "2");
    const std::string sealed = Column(waiting, "CFDFileXML");
    ASSERT_FALSE(sealed.empty());
    // Includes the stamp with the lost answer, so recovering it adds nothing to the count.
    const std::size_t stamps = sim->Sim().Stamps().size();

    sim::SimFault down;
    down.kind = sim::FaultKind::Http500;
    // High enough for the fault to outlast every retry the driver makes while it waits for a
    // token.
    down.count = 1000000;
    sim->Sim().SetFault("token", down);
    engine->SetVentaroDLL_Token("");
    frmProgress::Unload();
    events.clear();
    // Read after the first run, whose own stamping request is already in the counter. An unchanged
    // value then shows that neither document sent a new one.
    const long stampRequests = sim->Sim().Counters()["requests.TIMBRAR"];
    main->AllIDs = std::to_string(fresh) + "," + std::to_string(waiting);
    // A token that never comes fails only the document needing it; the batch itself still returns
    // true.
    ASSERT_TRUE(main->Timbrar33()) << main->ErrorDescription;
    ASSERT_EQ(frmProgress::Instance().State().rows.size(), 2u);
    const ProgressRow* row = RowOf(fresh);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->image, frmProgress::kImageFailed);
    EXPECT_EQ(row->subItem, kTokenTimeoutText);
    EXPECT_EQ(row->toolTip, kTokenTimeoutText);
    EXPECT_TRUE(Has(std::string("M Resupuesta: ") + kTokenTimeoutText));
    EXPECT_NE(Column(fresh, "CFDStatusID"), "3");
    EXPECT_EQ(Column(waiting, "CFDStatusID"), "3") << "the lost answer recovered from the service";
    // The waiting document was the last one the service stamped, so its UUID is at the end of the
    // list.
    EXPECT_EQ(Column(waiting, "CFDIFolioFiscal"), sim->Sim().Stamps().back().uuid);
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], stampRequests);
    EXPECT_EQ(sim->Sim().Stamps().size(), stamps);
    EXPECT_FALSE(Settings().gBusy);

    // The host asks a token service that failed again at most once a second.
    sim->Sim().ClearFaults();
    // 1100 ms is just over the one-second limit. A run started sooner could be turned away without
    // the token service being asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    frmProgress::Unload();
    // AllIDs still holds both documents from the run before.
    ASSERT_TRUE(main->Timbrar33()) << main->ErrorDescription;
    EXPECT_EQ(Column(fresh, "CFDStatusID"), "3") << Column(fresh, "CFDStatusError");
    EXPECT_EQ(Column(waiting, "CFDStatusID"), "3") << Column(waiting, "CFDStatusError");
    EXPECT_EQ(sim->Sim().Stamps().size(), stamps + 1) << "the waiting document is never stamped twice";
    const std::string uuid = Column(waiting, "CFDIFolioFiscal");
    // The stamps are a copy: one list for both ends of the search.
    const auto issued = sim->Sim().Stamps();
    EXPECT_NE(std::find_if(issued.begin(), issued.end(),
                           [&](const auto& st) { return !uuid.empty() && st.uuid == uuid; }),
              issued.end());
}

// Calls the marking step directly, without a driver. 9102 and 9103 share the UUID of 9101 and must
// change, 9104 is already marked and must stay as it is, and 9105 has no UUID and must never
// match.
TEST_F(Drivers33, CancelledReceiptMarksOnlyItsOtherPayments) {
    // Payment rows that share one receipt's UUID, one already marked, and a
    // document row without a payment that carries no UUID.
    Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDCancelledStatusID, "
        "CFDIFolioFiscal) VALUES (0, 9101, 3, 3, 'U-1'), (0, 9102, 3, 0, 'U-1'), (0, 9103, 3, 0, 'U-1'), "
        "(0, 9104, 3, 3, 'U-1'), (0, 9105, 1, 0, NULL)");
    Sql("INSERT INTO docFinancialOperation (FinancialOperationID, BusinessEntityID, OwnedBusinessEntityID, "
        "DateOperation) VALUES (9101, 1, 1, '2024-01-01'), (9102, 1, 1, '2024-01-01'), (9103, 1, 1, '2024-01-01'), "
        "(9104, 1, 1, '2024-01-01'), (9105, 1, 1, '2024-01-01')");
    auto cancelled = [&](int id) {
        return Str(engine->DLookup("CFDCancelledStatusID", "docDocumentCFD",
                                   "FinancialOperationID=" + std::to_string(id)));
    };
    auto on = [&](int id) {
        return Str(engine->DLookup("CancelledOn", "docFinancialOperation", "FinancialOperationID=" + std::to_string(id)));
    };
    // Nothing for a cancellation that did not complete or without a UUID.
    batch::MarkReceiptPaymentsCancelled(9101, 4, "U-1");
    batch::MarkReceiptPaymentsCancelled(9101, 3, "");
    EXPECT_EQ(cancelled(9102), "0");
    EXPECT_EQ(cancelled(9105), "0");
    batch::MarkReceiptPaymentsCancelled(9101, 3, "U-1");
    EXPECT_EQ(cancelled(9102), "3");
    EXPECT_EQ(cancelled(9103), "3");
    EXPECT_FALSE(on(9102).empty());
    // Payments of one receipt get the same cancellation time, not one each.
    EXPECT_EQ(on(9102), on(9103));
    EXPECT_TRUE(on(9104).empty()) << "already marked: untouched";
    EXPECT_EQ(cancelled(9105), "0");
    // A UUID is data in the statement, never SQL.
    batch::MarkReceiptPaymentsCancelled(9101, 3, "x' OR '1'='1");
    EXPECT_EQ(cancelled(9105), "0");
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// Global invoices and retention documents of the demo through both 3.3 drivers.
// The 3.3 demo draws its global invoices as 3.3 wants them (one "Venta" line
// per ticket, use "P01"): the gate lets them through and they stamp as
// documents the 3.3 schema accepts.
TEST_F(Drivers33, GlobalInvoicesAndRetentionDocumentsTakeThe33Road) {
    // The documents are added at run time, so their IDs are looked up by name through this map.
    std::map<std::string, int32_t> ids = HostDemo::AddGlobalAndRetentionDocuments(*engine);
    HostDemo::UseCfdiVersion(*engine, "3.3");
    // One hour ago is recent and not in the future, whatever dates the demo data came with.
    Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour')");
    struct Case {
        int16_t type;
        std::vector<std::string> names;
        bool silent;
        std::string status;
        std::string text;  // the row's second column or the silent Trace, its start
    };
    // Type 82 selects global invoices and 83 retention documents. Each type goes once through the
    // driver with the window and once through the silent one, which report success with different
    // texts.
    const std::vector<Case> cases = {
        {82, {"global-daily", "global-weekly"}, false, "3", "Timbrado"},
        {82, {"global-monthly"}, true, "3", "Documento con ID#"},
        {83, {"ret-dividends", "ret-interest"}, false, "3", "Timbrado"},
        {83, {"ret-services"}, true, "3", "Documento con ID#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front());
        frmProgress::Unload();
        std::string list;
        // Builds the comma-separated list AllIDs expects; the first ID gets no comma before it.
        for (const auto& n : c.names) list += (list.empty() ? "" : ",") + std::to_string(ids.at(n));
        main->DocumentType = c.type;
        main->AllIDs = list;
        main->ShowProgress = !c.silent;
        // `silent` chooses the driver as well as ShowProgress, so the two always agree.
        const bool ok = c.silent ? main->SDKTimbrar33() : main->Timbrar33();
        ASSERT_TRUE(ok) << main->ErrorDescription << main->Trace;
        for (const auto& n : c.names) {
            SCOPED_TRACE(n);
            EXPECT_EQ(Column(ids.at(n), "CFDStatusID"), c.status) << Column(ids.at(n), "CFDStatusError") << main->Trace;
            if (!c.silent) {
                const ProgressRow* row = RowOf(ids.at(n));
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row->subItem.rfind(c.text, 0), 0u) << row->subItem;
            }
        }
        if (c.silent) {
            EXPECT_EQ(main->Trace.rfind(c.text, 0), 0u) << main->Trace;
        }
        // What follows reads the file as a CFDI 3.3 invoice and checks it against that schema, so
        // it applies to the global invoices alone.
        if (c.type != 82) continue;
        const auto cfd = fs::path(ResourcesDir()) / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd";
        // The stamp sits inside the invoice as an element with a schema of its own, so both files
        // are needed, joined by "|".
        const std::string schemas =
            (cfd / "3" / "cfdv33.xsd").string() + "|" + (cfd / "TimbreFiscalDigital" / "TimbreFiscalDigitalv11.xsd").string();
        for (const auto& n : c.names) {
            SCOPED_TRACE(n);
            const std::string xml = ReadFileBytes(Column(ids.at(n), "CFDFileXML"));
            EXPECT_NE(xml.find("Version=\"3.3\""), std::string::npos);
            EXPECT_NE(xml.find("UsoCFDI=\"P01\""), std::string::npos);
            EXPECT_NE(xml.find("Descripcion=\"Venta\""), std::string::npos);
            // InformacionGlobal belongs to CFDI 4.0; a 3.3 document that held it would be invalid.
            EXPECT_EQ(xml.find("InformacionGlobal"), std::string::npos);
            std::string reason;
            EXPECT_TRUE(XmlSchemaValidator::Validate(xml, schemas, reason)) << reason;
        }
        EXPECT_FALSE(Settings().gBusy);
        EXPECT_EQ(main->Documents33()->Count(), 0);
    }
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// Payment receipts on the 3.3 road: the demo's payments relate invoices
// stamped as 4.0, the host issues 3.3 (Pagos 1.0).
class Payments33Drivers : public Drivers33 {
protected:
    // Runs after the invoice set-up and turns the host to payments. With type 31 the numbers in
    // AllIDs are financial operations, not documents. The silent setting is the default here, and
    // a test that needs rows switches the window on.
    void SetUp() override {
        Drivers33::SetUp();
        HostDemoPayments::ServeAs(*engine, "3.3", "4.0");
        Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
        main->DocumentType = 31;
        main->ShowProgress = false;
    }
    // Payment rows are found by FinancialOperationID, where `Column` in the invoice tests takes a
    // document's ID.
    std::string PaymentColumn(int operation, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD", "FinancialOperationID=" + std::to_string(operation)));
    }
    // The column may hold the XML itself or the path of a file. Text that starts with "<" is taken
    // as XML; anything else is read as a path.
    std::string StampedText(int operation) {
        const std::string stored = PaymentColumn(operation, "CFDFileXML");
        return stored.rfind("<", 0) == 0 ? stored : ReadFileBytes(stored);
    }
    long Stamps() { return static_cast<long>(sim->Sim().Stamps().size()); }
};

// Three instalments of one customer: one stamp at the service, its UUID and
// its stamped text under every selected payment; a lost answer and a re-run
// still give one UUID.
TEST_F(Payments33Drivers, SeveralPaymentsOfOneCustomerGiveOneStamp) {
    // Stamps are counted as differences from this number, so stamps that exist already do not
    // matter.
    const long before = Stamps();
    main->AllIDs = "6811,6812,6813";
    // TimbrarNPagos joins the selected payments in one receipt, while Timbrar33 gives each payment
    // its own.
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    EXPECT_EQ(Stamps(), before + 1);
    const std::string uuid = PaymentColumn(6811, "CFDIFolioFiscal");
    ASSERT_FALSE(uuid.empty()) << PaymentColumn(6811, "CFDStatusError");
    for (int operation : {6811, 6812, 6813}) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(PaymentColumn(operation, "CFDStatusID"), "3");
        EXPECT_EQ(PaymentColumn(operation, "CFDIFolioFiscal"), uuid);
    }
    const std::string xml = StampedText(6811);
    EXPECT_NE(xml.find("Version=\"3.3\""), std::string::npos);
    EXPECT_NE(xml.find(uuid), std::string::npos);
    // Checks the rules of the payment complement that a schema cannot express; an empty list means
    // none is broken.
    const auto problems = CheckPagos10(xml);
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front()) << "\n" << xml;
    const auto cfd = fs::path(ResourcesDir()) / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd";
    std::string reason;
    // Three schemas this time: the invoice, the Pagos 1.0 complement and the stamp.
    EXPECT_TRUE(XmlSchemaValidator::Validate(xml,
                                             (cfd / "3" / "cfdv33.xsd").string() + "|" + (cfd / "Pagos" / "Pagos10.xsd").string() +
                                                 "|" + (cfd / "TimbreFiscalDigital" / "TimbreFiscalDigitalv11.xsd").string(),
                                             reason))
        << reason;
    // The certificate first: the folder is checked by suites running beside this one.
    KeepStampCertificate(OutputDir("drivers33"));
    WriteFileBytes(OutputDir("drivers33") / "merged-three-instalments-33.xml", xml);

    // The answer of the next receipt is lost after the service stamped it.
    Fault(sim::FaultKind::LostAfterStamp);
    main->AllIDs = "6881,6882";
    // The return value is left unchecked, because this run is meant to lose its answer; the stamp
    // count and the host row tell what happened.
    main->TimbrarNPagos();
    const long afterLoss = Stamps();
    // One stamp for the first receipt and one for this one, which the service made although its
    // answer was lost.
    EXPECT_EQ(afterLoss, before + 2);
    EXPECT_NE(PaymentColumn(6881, "CFDStatusID"), "3") << "the answer never came";
    main->AllIDs = "6881,6882";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    EXPECT_EQ(Stamps(), afterLoss) << "recovered, never stamped twice";
    const std::string lostUuid = PaymentColumn(6881, "CFDIFolioFiscal");
    EXPECT_FALSE(lostUuid.empty()) << PaymentColumn(6881, "CFDStatusError");
    EXPECT_EQ(PaymentColumn(6882, "CFDIFolioFiscal"), lostUuid);
    EXPECT_EQ(PaymentColumn(6881, "CFDStatusID"), "3");
    EXPECT_EQ(PaymentColumn(6882, "CFDStatusID"), "3");
    // The UUID recovered for both payments is that of the stamp made in the run that lost its
    // answer.
    EXPECT_EQ(sim->Sim().Stamps().back().uuid, lostUuid);
}

// Single payment receipts through both batch drivers: a mixed batch of one to
// stamp, one the service refuses and one stamped before, each row keyed by its
// payment.
TEST_F(Payments33Drivers, PaymentBatchGivesEachReceiptItsOwnRow) {
    // Stamped before, silently.
    main->AllIDs = "6813";
    ASSERT_TRUE(main->SDKTimbrar33()) << main->ErrorDescription;
    EXPECT_EQ(main->Trace.rfind("Documento con ID#", 0), 0u) << main->Trace;
    ASSERT_EQ(PaymentColumn(6813, "CFDStatusID"), "3") << PaymentColumn(6813, "CFDStatusError");
    // Taken after 6813 is stamped, so the mixed batch may add exactly one: 6801.
    const long stamps = Stamps();

    main->ShowProgress = true;
    onProgress = [&](const std::string& title) {
        // Armed on the second payment's own progress event, after 6801 has been stamped, so the
        // refusal reaches 6805 only.
        if (title == "Cobro Cliente P-6805") Fault(sim::FaultKind::Refusal, "pago rechazado");
    };
    main->AllIDs = "6801,6805,6813";
    ASSERT_TRUE(main->Timbrar33()) << main->ErrorDescription;
    EXPECT_EQ(Stamps(), stamps + 1);
    const auto& rows = frmProgress::Instance().State().rows;
    ASSERT_EQ(rows.size(), 3u);
    struct Row {
        int operation;
        int image;
        std::string text;
        std::string status;
    };
    const std::vector<Row> expected = {
        {6801, frmProgress::kImageDone, "Timbrado", "3"},
        {6805, frmProgress::kImageFailed, "pago rechazado", "-1"},
        // Its files are all there: nothing to complete, never stamped again.
        {6813, frmProgress::kImageFailed, "El Documento ya fue timbrado anteriormente", "3"},
    };
    // Rows are read by position, which also checks that they follow the order of AllIDs. Their
    // keys begin with "FO" and the operation's number, where invoice rows use "ID" and the
    // document's.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Row& e = expected[i];
        SCOPED_TRACE(e.operation);
        EXPECT_EQ(rows[i].key, "FO" + std::to_string(e.operation));
        EXPECT_EQ(rows[i].text, "Cobro Cliente P-" + std::to_string(e.operation));
        EXPECT_EQ(rows[i].image, e.image);
        EXPECT_NE(rows[i].subItem.find(e.text), std::string::npos) << rows[i].subItem;
        EXPECT_EQ(PaymentColumn(e.operation, "CFDStatusID"), e.status) << PaymentColumn(e.operation, "CFDStatusError");
    }
    EXPECT_EQ(frmProgress::Instance().State().summary1, "1 documento timbrado");
    EXPECT_TRUE(Has("M Resupuesta: " + rows[1].subItem));
    EXPECT_FALSE(Settings().gBusy);
    EXPECT_EQ(main->Documents33()->Count(), 0);
}

// Cancelling the receipt through one of its payments marks the others.
TEST_F(Payments33Drivers, CancellingAMergedReceiptThroughTimbrar33MarksItsOtherPayments) {
    main->AllIDs = "6811,6812,6813";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    const std::string uuid = PaymentColumn(6811, "CFDIFolioFiscal");
    ASSERT_FALSE(uuid.empty());
    // With no acceptance needed from the receiver, the cancellation completes within the call. A
    // pending one would not mark the other payments.
    sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
    // A stamped payment that carries a cancellation date is what makes Timbrar33 cancel instead of
    // stamp. Only 6811 gets the date here, so dates found later on 6812 and 6813 come from the
    // driver.
    Sql("UPDATE docFinancialOperation SET CancelledOn = datetime('now', 'localtime') WHERE FinancialOperationID = 6811");
    main->AllIDs = "6811";
    // In the SAT's catalogue, reason 02 is a receipt issued with errors and without a replacement,
    // so no replacing UUID has to be given.
    main->CFDiCancellationReasonID = "02";
    ASSERT_TRUE(main->Timbrar33()) << main->ErrorDescription;
    ASSERT_EQ(PaymentColumn(6811, "CFDCancelledStatusID"), "3") << PaymentColumn(6811, "CFDCancelStatusError");
    auto on = [&](int operation) {
        return Str(engine->DLookup("CancelledOn", "docFinancialOperation", "FinancialOperationID=" + std::to_string(operation)));
    };
    for (int other : {6812, 6813}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(PaymentColumn(other, "CFDCancelledStatusID"), "3");
        EXPECT_FALSE(on(other).empty());
    }
    // Both were marked in one step, so they share one time.
    EXPECT_EQ(on(6812), on(6813));
    EXPECT_TRUE(on(6881).empty()) << "a payment of no cancelled receipt";
}

} // namespace
} // namespace fiscora::test
