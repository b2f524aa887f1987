// `fiscora stamp` as a person runs it: in a pseudo-terminal (tmux), reading
// the screen. The service is the simulator, started here on a free port with
// a delay on each stamp so the batch can be watched and interrupted.
#include "tests/entry/EntryFixture.h"

#include "platform/db/Sql.h"
#include "platform/runtime/Strings.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "sim/SimCancellation.h"
#include "tests/support/MimeParts.h"
#include "tests/support/SimServer.h"
#include "tests/support/StampTurns.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TmuxSession.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

// The mails of a demo run: one for each document the run stamped (those whose
// files are there), sent right after its stamp with its stamped XML and its
// PDF attached; a payment receipt's mail titled and worded as one; the
// transfer's carrying its waybill (`waybill` is its prefix), valid against
// `schemas`, and no customer's addenda, addressed to the company itself.
void ExpectDemoMails(const fs::path& folder, IDataLayer& dl, const fs::path& scratch, const std::string& waybill,
                     const std::string& schemas) {
    std::set<std::string> stamped;
    auto rs = dl.GetRecordset("SELECT CFDIFolioFiscal, CFDFileXML FROM docDocumentCFD WHERE CFDStatusID = 3");
    for (; !rs->Eof(); rs->MoveNext())
        if (fs::is_regular_file(Str(rs->Value("CFDFileXML")))) stamped.insert(UCase(Str(rs->Value("CFDIFolioFiscal"))));
    dl.Dispose(rs);
    const auto mails = ReadOutbox(folder / "outbox", scratch);
    EXPECT_EQ(mails.size(), stamped.size());
    std::set<std::string> mailed;
    int receipts = 0, transfers = 0;
    for (const auto& m : mails) {
        SCOPED_TRACE(m.file + ": " + m.subject);
        EXPECT_TRUE(CarriesStampedXmlAndPdf(m));
        std::string xml;
        for (const auto& [name, bytes] : m.attachments)
            if (fs::path(name).extension() == ".xml") xml = bytes;
        mailed.insert(UCase(StampUuid(xml)));
        if (xml.find("TipoDeComprobante=\"P\"") != std::string::npos) {
            ++receipts;
            EXPECT_EQ(m.subject.rfind("Cobro Cliente P-", 0), 0u);
            EXPECT_NE(m.html.find("recibo electr\xC3\xB3nico de pago"), std::string::npos) << m.html;
            EXPECT_EQ(LCase(m.subject + m.html).find("factura"), std::string::npos) << m.html;
        }
        if (xml.find("TipoDeComprobante=\"T\"") != std::string::npos) {
            ++transfers;
            EXPECT_NE(xml.find("<" + waybill + ":CartaPorte "), std::string::npos) << xml;
            EXPECT_EQ(xml.find("<cfdi:Addenda"), std::string::npos) << xml;
            std::string reason;
            EXPECT_TRUE(XmlSchemaValidator::Validate(xml, schemas, reason)) << reason;
            EXPECT_EQ(m.to, "facturacion@example.com");
        }
    }
    EXPECT_EQ(mailed, stamped);
    EXPECT_EQ(receipts, 14);
    EXPECT_EQ(transfers, 1);
}

// The demo host the command stamps, with the simulator it stamps against.
class StampCommandHost : public EntryFixture {
protected:
    void SetUp() override {
        EntryFixture::SetUp();
        sim = std::make_unique<SimServer>();
        // Documents issued today: the service refuses documents older than 72 hours.
        Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour')");
        // No print formats: the XML road alone keeps the test quick.
        Sql("DELETE FROM engModulePrintFormat");
    }
    void TearDown() override {
        sim.reset();
        EntryFixture::TearDown();
    }

    std::unique_ptr<SimServer> sim;
};

class Terminal : public TerminalFixture<StampCommandHost> {
protected:
    Terminal() : TerminalFixture("stamp-test") {}
    void TearDown() override {
        if (turns) turns->GiveAll();
        TerminalFixture::TearDown();
    }
    void DelayStamps(int count, long ms) {
        sim::SimFault f;
        f.kind = sim::FaultKind::Delay;
        f.count = count;
        f.delayMs = ms;
        sim->Sim().SetFault("TIMBRAR", f);
    }
    void Start(const std::string& args, int width = 150, int height = 50, const std::string& before = "") {
        tmux->Start(before + "FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() + " stamp --db " +
                        demo.databasePath + " --service " + sim->BaseUrl() + " --out " + (temp->path() / "out").string() +
                        " " + args,
                    width, height);
    }
    std::string Ids(std::initializer_list<std::pair<const char*, const char*>> folios) {
        std::string ids;
        for (const auto& [series, folio] : folios)
            ids += (ids.empty() ? "" : ",") + Str(engine->Dlookupvalue("DocumentID", "docDocument",
                                                                      std::string("FolioPrefix='") + series +
                                                                          "' AND Folio='" + folio + "'"));
        return ids;
    }
    std::string Screen() { return tmux->Screen(); }
    // Polls the screen (bounded) until `text` shows; the screens seen on the way are kept.
    // The gate's questions on the way ("¿Desea continuar?") are answered with Enter (the default).
    bool WaitFor(const std::string& text, int seconds = 60) {
        return tmux->WaitFor(text, seconds, [&](const std::string& s) { AnswerQuestions(s); });
    }
    void AnswerQuestions(const std::string& s) {
        screens.insert(s);
        int questions = 0;
        for (size_t at = s.find("¿Desea continuar?"); at != std::string::npos; at = s.find("¿Desea continuar?", at + 1))
            ++questions;
        for (; answered < questions; ++answered) tmux->SendKeys("Enter");
    }
    int Status(int32_t id) {
        return CLng(engine->Dlookupvalue("CFDStatusID", "docDocumentCFD", "DocumentID=" + std::to_string(id)));
    }

    std::set<std::string> screens;
    int answered = 0;
    std::shared_ptr<StampTurns> turns;
};

TEST_F(Terminal, ProgressBarAdvancesAndTheResultTableAppears) {
    DelayStamps(50, 250);
    Start("--all-pending");
    ASSERT_TRUE(WaitFor("EXIT:")) << Screen();
    const std::string last = Screen();
    // The bar was seen at more than one count while the batch ran.
    std::set<std::string> counts;
    for (const auto& s : screens)
        for (size_t at = s.find("] "); at != std::string::npos; at = s.find("] ", at + 1)) {
            size_t slash = s.find('/', at);
            if (slash != std::string::npos && slash - at < 6) counts.insert(s.substr(at + 2, slash - at - 2));
        }
    EXPECT_GE(counts.size(), 2u) << last;
    EXPECT_NE(last.find("Documento"), std::string::npos) << last;
    EXPECT_NE(last.find("Resultado"), std::string::npos);
    EXPECT_NE(last.find("Timbrado"), std::string::npos);
    EXPECT_NE(last.find("Terminado"), std::string::npos);
}

TEST_F(Terminal, CtrlCStopsAfterTheCurrentDocument) {
    DelayStamps(50, 400);
    const std::size_t stampsBefore = sim->Sim().Stamps().size();
    const long requestsBefore = sim->Sim().Counters()["requests.TIMBRAR"];
    std::set<std::string> before;
    {
        auto rs = engine->DataLayer()->GetRecordset("SELECT DocumentID FROM docDocumentCFD WHERE CFDStatusID = 3");
        for (; !rs->Eof(); rs->MoveNext()) before.insert(Str(rs->Value("DocumentID")));
    }
    Start("--all-pending");
    // Keyed to a state that lasts: the first batch's bar at one document or
    // more, with documents left (not "] 1/", shown only while one document runs).
    long firstTotal = 0;
    ASSERT_TRUE(tmux->WaitUntil([&](const std::string& screen) {
        AnswerQuestions(screen);
        const auto [done, total] = TmuxSession::LastBar(screen);
        if (total > 0 && firstTotal == 0) firstTotal = total;
        return total == firstTotal && done >= 1 && done < total;
    })) << Screen();
    tmux->SendKeys("C-c");
    ASSERT_TRUE(WaitFor("parar el proceso")) << Screen();
    // The stop is confirmed once the service has answered every request it
    // took (a state that lasts): the answer of the document in course is on
    // its way, whatever the machine's load, and the run takes it. (A stop
    // confirmed while an answer is still being made leaves that document
    // awaiting the service's word, as it should, which is not this case.)
    // (The service's handler done, not only its stamp made: the answer is
    // then in the connection, not still being written.)
    const auto answered = [&] {
        return sim->Sim().Stamps().size() - stampsBefore ==
                   static_cast<std::size_t>(sim->Sim().Counters()["requests.TIMBRAR"] - requestsBefore) &&
               sim->Sim().RequestsInProcess() == 0;
    };
    for (int i = 0; i < 3000 && !answered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(answered()) << Screen();
    tmux->SendKeys("Enter");
    ASSERT_TRUE(WaitFor("EXIT:")) << Screen();
    const std::string last = Screen();
    EXPECT_NE(last.find("EXIT:1"), std::string::npos) << last;
    // Every document is either stamped and saved with its file, or untouched.
    auto rs = engine->DataLayer()->GetRecordset(
        "SELECT d.DocumentID, c.CFDStatusID, c.CFDFileXML FROM docDocument d LEFT JOIN docDocumentCFD c ON "
        "c.DocumentID = d.DocumentID");
    int stamped = 0, untouched = 0;
    for (; !rs->Eof(); rs->MoveNext()) {
        if (before.count(Str(rs->Value("DocumentID")))) continue;
        Variant status = rs->Value("CFDStatusID");
        const int st = status.IsNull() ? 0 : CLng(status);
        if (st == 3) {
            ++stamped;
            // Saved with its stamped file.
            const std::string file = Str(rs->Value("CFDFileXML"));
            ASSERT_TRUE(fs::exists(file)) << file;
            EXPECT_NE(ReadFileBytes(file).find("TimbreFiscalDigital"), std::string::npos) << file;
        } else {
            if (st == 0) ++untouched;
            if (st != 2) continue;
            // An answer a loaded run had not read a second after the stop is
            // abandoned: the document then awaits the service's word, with
            // its record and the run's line saying so. Never sent and left
            // without either is half-done.
            const std::string id = Str(rs->Value("DocumentID"));
            EXPECT_EQ(Str(engine->DLookup("State", "docDocumentCFDStamping", "DocumentID=" + id)), "1")
                << "document " << id << " was left half-done";
            EXPECT_NE(last.find("fiscora awaiting --ask"), std::string::npos) << last;
        }
    }
    EXPECT_GE(stamped, 1);
    EXPECT_GE(untouched, 1);
}

// The output sent to a file, the input on the terminal: the Ctrl-C question
// is asked on the terminal (the file keeps the question with its answer), a
// press during a slow service call is heard at once, and the table after the
// stop names no document the stop left untouched.
TEST_F(Terminal, QuestionsGoToTheTerminalWhenTheOutputGoesToAFile) {
    turns = StampInTurns(sim->Sim());
    turns->Give(1);
    const fs::path log = temp->path() / "stamp.log";
    Start("--ids " + Ids({{"A", "1002"}, {"B", "2001"}, {"B", "2002"}}) + " >" + log.string() + " 2>&1");
    // The first document done, the second held at the service.
    ASSERT_TRUE(turns->WaitCalls(2)) << Screen();
    const auto logged = [&] { return fs::exists(log) ? ReadFileBytes(log) : std::string(); };
    for (int tries = 0; tries < 600 && logged().find("[1/3]") == std::string::npos; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(logged().find("[1/3]"), std::string::npos) << Screen();
    tmux->SendKeys("C-c");
    ASSERT_TRUE(WaitFor("se detendrá al terminar el documento actual", 30)) << Screen();
    ASSERT_TRUE(WaitFor("parar el proceso?", 60)) << Screen() << ReadFileBytes(log);
    EXPECT_NE(Screen().find("1=Sí / 2=No"), std::string::npos) << Screen();
    tmux->Type("1");
    ASSERT_TRUE(WaitFor("EXIT:", 60)) << Screen();
    turns->GiveAll();
    EXPECT_NE(Screen().find("EXIT:1"), std::string::npos) << Screen();
    const std::string written = ReadFileBytes(log);
    // The file has what was asked and answered, not the prompt left waiting.
    EXPECT_EQ(written.find("1=Sí / 2=No"), std::string::npos) << written;
    EXPECT_NE(written.find("[PREGUNTA] Ctrl-C: ¿Está seguro de querer parar el proceso? -> Sí"), std::string::npos)
        << written;
    EXPECT_NE(written.find("Documento"), std::string::npos) << written;
    // No line for the document the stop never reached ("Factura B-2002 (3/3)").
    EXPECT_FALSE(std::regex_search(written, std::regex("\n[A-Za-z ]+[A-Z]+-[0-9]+ \\([0-9]+/[0-9]+\\)\n"))) << written;
}

// Ctrl-C while the service takes its time: said at once and asked about
// from the wait, not when the call returns (a confirmed stop abandons the
// request); a second Ctrl-C ends the run there with a line that says what
// was left.
TEST_F(Terminal, CtrlCIsHeardDuringASlowCallAndASecondOneEndsTheRun) {
    // The request held at the service until the run is gone: what the run
    // says meanwhile it said from the wait, however slow the machine.
    DelayStamps(1, 1);
    sim->Sim().HoldDelayedCalls(true);
    // The shell lives on to print the exit code of a run ended by Ctrl-C.
    Start("--ids " + Ids({{"A", "1002"}, {"B", "2001"}}), 150, 50, "trap \"\" INT; ");
    ASSERT_TRUE(WaitFor("Timbrando", 30)) << Screen();
    for (int i = 0; i < 600 && sim->Sim().Counters()["requests.TIMBRAR"] < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], 1);
    tmux->SendKeys("C-c");
    ASSERT_TRUE(WaitFor("se detendrá al terminar el documento actual", 60)) << Screen();
    ASSERT_TRUE(WaitFor("parar el proceso?", 60)) << Screen();
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 0) << "asked only once the call returned";
    tmux->SendKeys("C-c");
    ASSERT_TRUE(WaitFor("EXIT:", 60)) << Screen();
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 0) << "the run ended only once the call returned";
    sim->Sim().HoldDelayedCalls(false);
    const std::string last = Screen();
    EXPECT_NE(last.find("fiscora: terminado con Ctrl-C: 0 de 2 hechos, 2 sin terminar (Factura A-1002 estaba en curso)"),
              std::string::npos)
        << last;
    // Its text went to the service: the line names the command that asks about it.
    EXPECT_NE(last.find("fiscora awaiting --ask"), std::string::npos) << last;
    EXPECT_NE(last.find("EXIT:130"), std::string::npos) << last;
}

// A second Ctrl-C counts every document of the run, the receipts of the
// payments batch not reached among them: those of the documents the run
// stamps first, which join that batch when its turn comes.
TEST_F(Terminal, ASecondCtrlCCountsTheReceiptsOfTheBatchNotReached) {
    const std::string invoice = Ids({{"A", "1002"}});
    // Left pending: the invoice A-1002 and its payment 1, whose receipt
    // waits for the invoice's stamp.
    Sql("UPDATE docDocument SET DeletedOn = datetime('now') WHERE DocumentID <> " + invoice);
    Sql("UPDATE docFinancialOperation SET DeletedOn = datetime('now') WHERE FinancialOperationID <> 1");
    sim->Sim().HoldDelayedCalls(true);
    DelayStamps(1, 0);
    // The shell lives on to print the exit code of a run ended by Ctrl-C.
    Start("--all-pending", 150, 50, "trap \"\" INT; ");
    for (int i = 0; i < 2400 && sim->Sim().Counters()["requests.TIMBRAR"] < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], 1) << Screen();
    tmux->SendKeys("C-c");
    ASSERT_TRUE(WaitFor("parar el proceso?", 60)) << Screen();
    tmux->SendKeys("C-c");
    ASSERT_TRUE(WaitFor("EXIT:", 60)) << Screen();
    sim->Sim().HoldDelayedCalls(false);
    EXPECT_NE(Screen().find("terminado con Ctrl-C: 0 de 2 hechos, 2 sin terminar"), std::string::npos) << Screen();
}

// Ctrl-C confirmed while the service holds a request without a word: the
// request is abandoned (the run does not wait for the service), its
// document awaits the service's word and its line says how to ask; the
// document the stop never reached is left untouched.
TEST_F(Terminal, ACtrlCConfirmedDuringAStalledCallAbandonsItAndLeavesTheDocumentAwaiting) {
    sim::SimFault stall;
    stall.kind = sim::FaultKind::Stall;
    stall.delayMs = 600000;
    sim->Sim().SetFault("TIMBRAR", stall);
    Start("--ids " + Ids({{"A", "1002"}, {"B", "2001"}}));
    ASSERT_TRUE(WaitFor("Timbrando", 30)) << Screen();
    for (int i = 0; i < 600 && sim->Sim().Counters()["requests.TIMBRAR"] < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tmux->SendKeys("C-c");
    ASSERT_TRUE(WaitFor("parar el proceso?", 30)) << Screen();
    tmux->Type("1");
    // The service holds the request ten minutes, the run's time-out is three:
    // a run that waited for it would still be waiting.
    ASSERT_TRUE(WaitFor("EXIT:", 60)) << Screen();
    const std::string last = Screen();
    EXPECT_NE(last.find("EXIT:1"), std::string::npos) << last;
    EXPECT_NE(last.find("fiscora awaiting --ask"), std::string::npos) << last;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], 1) << last;
    EXPECT_EQ(Str(engine->DLookup("State", "docDocumentCFDStamping", "DocumentID=" + Ids({{"A", "1002"}}))), "1");
    EXPECT_EQ(Str(engine->DLookup("Count(*)", "docDocumentCFDStamping",
                                  "State = 1 AND DocumentID=" + Ids({{"B", "2001"}}))),
              "0");
}

// A terminal narrower than the bar: one line, redrawn in place, never a pile
// of wrapped bars; the clock runs while a document waits for the service.
TEST_F(Terminal, TheBarFitsANarrowTerminalAndItsClockRuns) {
    // The first document held at the service until the clock was read at two
    // times (which ones a loaded machine lets the screen show is not judged).
    DelayStamps(1, 1);
    sim->Sim().HoldDelayedCalls(true);
    Start("--ids " + Ids({{"A", "1002"}, {"B", "2001"}}), 15, 20);
    std::set<std::string> clocks;
    const auto read = [&](const std::string& screen) {
        int bars = 0;
        for (const auto& line : Split(screen, "\n")) {
            if (line.find("/2 ") == std::string::npos) continue;
            ++bars;
            std::smatch clock;
            if (std::regex_search(line, clock, std::regex("0/2  ([0-9]+:[0-9]{2})"))) clocks.insert(clock[1]);
        }
        EXPECT_LE(bars, 1) << screen;
    };
    const bool ran = tmux->WaitUntil([&](const std::string& screen) {
        read(screen);
        return clocks.size() >= 2;
    });
    sim->Sim().HoldDelayedCalls(false);
    EXPECT_TRUE(ran) << "the clock did not go on while the document waited\n" << Screen();
    ASSERT_TRUE(tmux->WaitFor("EXIT:", 60, read)) << Screen();
    EXPECT_NE(Screen().find("EXIT:0"), std::string::npos) << Screen();
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// The command's options and exit codes, output not a terminal.
class Command : public StampCommandHost {
protected:
    void SetUp() override {
        binary = BuildDir() / "cli" / "fiscora";
        if (!fs::exists(binary)) GTEST_SKIP() << "the fiscora command is not built";
        StampCommandHost::SetUp();
    }
    // Runs the command (after `environment`'s assignments); its exit code, its output in `output`.
    int Fiscora(const std::string& args, const std::string& environment = "") {
        const std::string cmd = environment + " FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() + " " + args +
                                " </dev/null 2>&1; echo EXIT:$?";
        output = TmuxSession::Shell(cmd);
        const size_t at = output.rfind("EXIT:");
        return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + 5);
    }
    std::string Db() const { return " --db " + demo.databasePath; }
    int32_t Id(const std::string& series, const std::string& folio) {
        return CLng(engine->Dlookupvalue("DocumentID", "docDocument",
                                         "FolioPrefix='" + series + "' AND Folio='" + folio + "'"));
    }

    fs::path binary;
    std::string output;
};

TEST_F(Command, HelpUsageAndExitCodes) {
    struct Case {
        std::string args;
        int code;
        std::string shows;
    };
    const std::vector<Case> cases = {
        {"stamp --help", 0, "--all-pending"},
        {"mail --help", 0, "--ids"},
        {"demo --help", 0, "fiscora stamp"},
        {"stamp", 2, "indique --ids o --all-pending"},
        {"stamp --ids 1 --all-pending", 2, "indique --ids o"},
        {"stamp --ids '1;DROP TABLE docDocument'" + Db(), 2, "--ids toma ids de documento"},
        {"stamp --ids 1 --db /nowhere/host.db", 2, "no existe"},
        {"stamp --bogus", 2, "stamp: opción desconocida '--bogus'"},
        {"mail" + Db(), 2, "--ids"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Fiscora(c.args), c.code) << output;
        EXPECT_NE(output.find(c.shows), std::string::npos) << output;
    }
}

// A database that is there but cannot be opened as a host: each command says
// why on one line and ends with the set-up exit code, not a crash or success.
TEST_F(Command, HostThatCannotBeOpenedIsASetUpError) {
    const fs::path broken = temp->path() / "broken";
    fs::create_directories(broken);
    WriteFileBytes(broken / "host.db", "not a database");
    const std::string db = " --db " + (broken / "host.db").string();
    for (const std::string command :
         {"stamp --ids 1", "mail --ids 1", "cancel --ids 1 --reason 02", "status", "requests", "requests accept --ids 1"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Fiscora(command + db), 2) << output;
        EXPECT_EQ(output.rfind("fiscora: ", 0), 0u) << output;
        EXPECT_EQ(output.find("uso: fiscora"), std::string::npos) << output;
    }
}

TEST_F(Command, StampAndMailNameEachFailedDocumentAndItsReason) {
    const int32_t good = Id("A", "1002"), bad = Id("B", "2003");
    Sql("UPDATE docDocument SET Rate = 1 WHERE DocumentID = " + std::to_string(bad));
    const std::string ids = std::to_string(good) + "," + std::to_string(bad);
    EXPECT_EQ(Fiscora("stamp --ids " + ids + Db() + " --service " + sim->BaseUrl() + " --out " +
                      (temp->path() / "out").string()),
              1)
        << output;
    EXPECT_NE(output.find("[1/2] Factura A-1002: Timbrado"), std::string::npos) << output;
    EXPECT_NE(output.find("fiscora: Factura B-2003: Debe de existir un tipo de cambio"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("1 timbrado, 1 no timbrado"), std::string::npos);
    // Mail: the stamped one goes to the outbox; the other is named as not stamped.
    EXPECT_EQ(Fiscora("mail --ids " + ids + Db()), 1) << output;
    EXPECT_NE(output.find("fiscora: Factura B-2003: no está timbrado"), std::string::npos)
        << output;
    EXPECT_EQ(Fiscora("mail --ids " + std::to_string(good) + Db()), 0) << output;
    EXPECT_FALSE(fs::is_empty(engine->OutboxFolder()));
    // The stamped one again through the silent road: reported done, never stamped twice.
    EXPECT_EQ(Fiscora("stamp --silent --ids " + std::to_string(good) + Db() + " --service " + sim->BaseUrl()), 0)
        << output;
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 1);
}

// The date of issue is the time at the place of issue whatever zone the
// machine keeps: a document of today dated late in the day is issued at the
// present time there, never after the service's certification.
TEST_F(Command, ADocumentIsNeverDatedAfterItsStampWhateverTheMachinesZone) {
    const struct {
        const char* zone;
        const char* series;
        const char* folio;
    } cases[] = {{"UTC", "A", "1002"}, {"Asia/Tokyo", "B", "2001"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const int32_t id = Id(c.series, c.folio);
        ASSERT_GT(id, 0);
        Sql("UPDATE docDocument SET DateDocument = date('now', 'localtime') || ' 23:59:59' WHERE DocumentID = " +
            std::to_string(id));
        EXPECT_EQ(Fiscora("stamp --silent --ids " + std::to_string(id) + Db() + " --service " + sim->BaseUrl() +
                              " --out " + (temp->path() / "out").string(),
                          std::string("TZ=") + c.zone),
                  0)
            << output;
        const std::string xml = ReadFileBytes(Str(engine->DLookup("CFDFileXML", "docDocumentCFD",
                                                                  "DocumentID=" + std::to_string(id))));
        std::smatch issued, stamped;
        ASSERT_TRUE(std::regex_search(xml, issued, std::regex(" Fecha=\"([^\"]+)\""))) << xml;
        ASSERT_TRUE(std::regex_search(xml, stamped, std::regex(" FechaTimbrado=\"([^\"]+)\""))) << xml;
        // The demo's place of issue keeps the central zone, as the certification date does.
        EXPECT_LE(issued[1].str(), stamped[1].str());
    }
}

// A series that climbs folders ("\\..\\..\\") names a file in the
// destination folder, never one above it.
TEST_F(Command, FilesOfADocumentWhoseSeriesClimbsFoldersStayInTheDestination) {
    const int32_t id = Id("A", "1002");
    Sql("UPDATE docDocument SET FolioPrefix = '\\..\\..\\', Folio = 'PWNED' WHERE DocumentID = " +
        std::to_string(id));
    Sql("INSERT INTO engModulePrintFormat (PrintFormatID, ModuleID, FormatName, FileName, PrintQuery, FormatIsDefault) "
        "VALUES (1, 1, 'Factura 4.0', 'Template_CFDI_40.html', NULL, 1)");
    const fs::path out = temp->path() / "a" / "b" / "out";
    fs::create_directories(out);
    EXPECT_EQ(Fiscora("stamp --silent --ids " + std::to_string(id) + Db() + " --service " + sim->BaseUrl() + " --out " +
                      out.string() + "/"),
              0)
        << output;
    std::set<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(temp->path()))
        if (e.path().filename().string().find("PWNED") != std::string::npos)
            written.insert(fs::relative(e.path(), out).string());
    const std::string stem = "EKU9003173C9_FACTURA_CFDi--..-..-PWNED_IIA040805DZ4";
    EXPECT_EQ(written, (std::set<std::string>{stem + ".xml", stem + ".html"}));
}

// Ids that are not the host's record numbers are a usage error before the host
// is opened; an id the host does not have is a failure named as such, never a
// result read from another record's row (a receipt's row has DocumentID 0).
TEST_F(Command, BadAndMissingIdsAreNamedAndNeverCountedStamped) {
    const std::string service = Db() + " --service " + sim->BaseUrl() + " --out " + (temp->path() / "out").string();
    for (const std::string ids : {"0", "-1", "99999999999999999999", "2147483648", "1,,2", "+5", "0,6092", " "}) {
        for (const std::string& command : std::vector<std::string>{"stamp --ids '" + ids + "'" + service,
                                          "stamp --silent --type 31 --ids '" + ids + "'" + service,
                                          "mail --ids '" + ids + "'" + Db()}) {
            SCOPED_TRACE(command);
            EXPECT_EQ(Fiscora(command), 2) << output;
            EXPECT_NE(output.find("--ids toma ids de documento"), std::string::npos) << output;
            EXPECT_FALSE(std::regex_search(output, std::regex("[0-9]+ timbrados?, [0-9]+ no timbrados?"))) << output;
        }
    }
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 0);

    // The highest id there is, and a payment's number: neither exists.
    struct Case {
        std::string args, named;
    };
    const std::vector<Case> missing = {
        {"stamp --ids 2147483647", "fiscora: Factura ID2147483647: no existe el documento"},
        {"stamp --silent --ids 2147483647", "fiscora: Factura ID2147483647: no existe el documento"},
        {"stamp --silent --type 31 --ids 2147483647", "fiscora: Cobro Cliente ID2147483647: no existe el cobro"},
    };
    for (const auto& c : missing) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Fiscora(c.args + service), 1) << output;
        EXPECT_NE(output.find(c.named), std::string::npos) << output;
        EXPECT_NE(output.find("0 timbrados, 1 no timbrado"), std::string::npos) << output;
        EXPECT_EQ(output.find("Timbrado"), std::string::npos) << output;
    }
    // Beside a document that stamps, the missing one is counted apart.
    const int32_t good = Id("A", "1002");
    EXPECT_EQ(Fiscora("stamp --silent --ids 2147483647," + std::to_string(good) + service), 1) << output;
    EXPECT_NE(output.find("Factura A-1002: Timbrado"), std::string::npos) << output;
    EXPECT_NE(output.find("1 timbrado, 1 no timbrado"), std::string::npos) << output;
    EXPECT_EQ(Fiscora("mail --ids 2147483647" + Db()), 1) << output;
    EXPECT_NE(output.find("fiscora: Factura ID2147483647: no existe el documento"), std::string::npos) << output;
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 1);
}

// An output folder that cannot take the files is a set-up error before the
// first document is sent: nothing is stamped.
TEST_F(Command, AnUnusableOutputFolderStopsTheRunBeforeAnythingIsSent) {
    const fs::path file = temp->path() / "a-file";
    WriteFileBytes(file, "not a folder");
    // A folder nobody may write in (root writes everywhere but in /proc).
    fs::path locked = "/proc/1";
    if (::geteuid() != 0) {
        locked = temp->path() / "locked";
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const int32_t good = Id("A", "1002");
    const std::string row = "DocumentID=" + std::to_string(good);
    const std::string before = Str(engine->DLookup("CFDStatusID", "docDocumentCFD", row));
    ASSERT_NE(before, "3");
    for (const fs::path& out : {file, file / "below", locked, locked / "below"}) {
        for (const std::string mode : {"", " --silent"}) {
            SCOPED_TRACE(out.string() + mode);
            EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(good) + mode + Db() + " --service " + sim->BaseUrl() +
                              " --out " + out.string()),
                      2)
                << output;
            EXPECT_NE(output.find("fiscora: la carpeta de salida " + out.string() + " no puede recibir los archivos"),
                      std::string::npos)
                << output;
            EXPECT_FALSE(std::regex_search(output, std::regex("[0-9]+ timbrados?, [0-9]+ no timbrados?"))) << output;
        }
    }
    if (::geteuid() != 0) fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 0);
    EXPECT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", row)), before);
    // A folder that is not there yet is made.
    EXPECT_EQ(Fiscora("stamp --silent --ids " + std::to_string(good) + Db() + " --service " + sim->BaseUrl() +
                      " --out " + (temp->path() / "new" / "folder").string()),
              0)
        << output;
    EXPECT_TRUE(fs::is_directory(temp->path() / "new" / "folder"));
}

// The payments waiting for their receipts, as `--all-pending` chooses them:
// one receipt each, of documents stamped before the run or in it, never one
// already stamped; a payment that fails is named with its reason.
TEST_F(Command, AllPendingStampsOneReceiptPerWaitingPayment) {
    Sql("UPDATE docFinancialOperation SET DeletedOn = datetime('now') WHERE FinancialOperationID = 6801");
    Sql("UPDATE docFinancialOperation SET CancelledOn = datetime('now') WHERE FinancialOperationID = 6807");
    Sql("UPDATE docDocumentPayment SET DeletedOn = datetime('now') WHERE FinancialOperationID = 6803");
    // Its invoice was paid in one payment: no receipt is due.
    Sql("UPDATE docDocumentCFD SET MetodoPago = 'PUE' WHERE DocumentID = 6005");
    // Its receipt is stamped already.
    Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal) "
        "VALUES (0, 6806, '4.0', 3, '5A1D0000-0000-4000-8000-000000009806')");
    // Its invoice is not stamped yet: this run stamps the invoice, then the receipt.
    Sql("UPDATE docDocumentCFD SET CFDStatusID = 0, CFDIFolioFiscal = NULL WHERE DocumentID = 6030");
    // A balance before that the payment exceeds: the gate refuses the receipt
    // before it is sealed or sent.
    Sql("UPDATE docDocumentPayment SET SaldoAnterior = 0 WHERE FinancialOperationID = 6812");

    EXPECT_EQ(Fiscora("stamp --all-pending --silent" + Db() + " --service " + sim->BaseUrl() + " --out " +
                      (temp->path() / "out").string()),
              1)
        << output;
    std::set<std::string> receipts;
    const std::regex line("Cobro Cliente P-([0-9]+): Timbrado");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        receipts.insert((*it)[1]);
    // 1 pays A-1002, which this run stamps first.
    EXPECT_EQ(receipts, (std::set<std::string>{"1", "6811", "6813", "6830", "6840", "6870", "6881", "6882"})) << output;
    EXPECT_NE(output.find("fiscora: Cobro Cliente P-6812: El pago deja negativo el saldo del documento relacionado No."),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(": saldo anterior 0.00, importe pagado "), std::string::npos) << output;
    EXPECT_EQ(sim->Sim().Counters()["refused"], 0) << "the receipt reached the service";
    EXPECT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", "FinancialOperationID=6812")), "-1");
    // The invoice of 6830 was stamped in this run, and its payment's receipt after it.
    const std::string invoiceUuid = Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=6030"));
    EXPECT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", "DocumentID=6030")), "3") << output;
    EXPECT_FALSE(invoiceUuid.empty());
    EXPECT_NE(ReadFileBytes(Str(engine->DLookup("CFDFileXML", "docDocumentCFD", "FinancialOperationID=6830")))
                  .find("IdDocumento=\"" + invoiceUuid + "\""),
              std::string::npos);
    // The stamped receipt was left alone.
    EXPECT_EQ(Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", "FinancialOperationID=6806")),
              "5A1D0000-0000-4000-8000-000000009806");
}

// Payment 1 and invoice 1 share their number: the payment's outcome is its
// own receipt row, not the invoice's.
TEST_F(Command, APaymentsOutcomeIsItsOwnReceiptsNotTheDocumentsOfItsNumber) {
    Sql("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, CFDStatusID, CFDIFolioFiscal) VALUES (1, '4.0', 3, "
        "'5A1D0000-0000-4000-8000-000000009001')");
    // Payment 1 pays A-1002, which is not stamped: its receipt cannot be made.
    EXPECT_EQ(Fiscora("stamp --silent --type 31 --ids 1" + Db() + " --service " + sim->BaseUrl()), 1) << output;
    EXPECT_NE(output.find("fiscora: Cobro Cliente P-1: "), std::string::npos) << output;
    EXPECT_EQ(output.find("P-1: Timbrado"), std::string::npos) << output;
    EXPECT_NE(output.find("0 timbrados, 1 no timbrado"), std::string::npos) << output;
}

// `fiscora demo` as a user runs it, from a terminal: it runs to its end
// without waiting for an answer; every pending document and every payment of
// a stamped invoice gets its CFDI (the payments of the invoices the run
// stamps included), each payment a receipt of its own that the authority's
// schemas accept, named in the result table with its folio, relating the
// invoices as the service stamped them.
TEST_F(Command, DemoStampsItsPaymentReceipts) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    const fs::path folder = temp->path() / "demo";
    fs::create_directories(folder);
    const std::string db = (folder / "demo.db").string();
    const std::string log = (folder / "demo.log").string();
    {
        // Standard input is the terminal; the output goes to a file to be read whole.
        TmuxSession terminal("demo-test");
        terminal.Start("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() + " demo --db " + db +
                       " --csd " + (TestDataDir() / "csd").string() + " >" + log + " 2>&1");
        ASSERT_TRUE(terminal.WaitFor("EXIT:", 600)) << terminal.Screen() << ReadFileBytes(log);
        output = ReadFileBytes(log);
        EXPECT_NE(terminal.Screen().find("EXIT:0"), std::string::npos) << output;
    }

    HostOptions o;
    o.databasePath = db;
    auto demoHost = HostEngine::Open(o);
    auto dl = demoHost->DataLayer();
    const auto sat = ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd";
    const std::string schemas = (sat / "4" / "cfdv40.xsd").string() + "|" + (sat / "Pagos" / "Pagos20.xsd").string() +
                                "|" + (sat / "TimbreFiscalDigital" / "TimbreFiscalDigitalv11.xsd").string();
    std::set<std::string> operations, uuids;
    auto rs = dl->GetRecordset("SELECT FinancialOperationID, CFDStatusID, CFDIFolioFiscal, CFDFileXML FROM "
                               "docDocumentCFD WHERE FinancialOperationID > 0 ORDER BY FinancialOperationID");
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string operation = Str(rs->Value("FinancialOperationID"));
        SCOPED_TRACE("payment " + operation);
        operations.insert(operation);
        uuids.insert(Str(rs->Value("CFDIFolioFiscal")));
        EXPECT_EQ(Str(rs->Value("CFDStatusID")), "3");
        EXPECT_TRUE(std::regex_search(output, std::regex("\nCobro Cliente P-" + operation + " +HECHO +Timbrado\n")))
            << output;
        const std::string file = Str(rs->Value("CFDFileXML"));
        ASSERT_TRUE(fs::exists(file)) << file;
        std::string xml = ReadFileBytes(file);
        EXPECT_NE(xml.find("TipoDeComprobante=\"P\""), std::string::npos);
        // A customer's addenda is outside what the authority validates.
        const size_t from = xml.find("<cfdi:Addenda"), to = xml.find("</cfdi:Addenda>");
        if (from != std::string::npos && to != std::string::npos && to > from)
            xml.erase(from, to + std::string("</cfdi:Addenda>").size() - from);
        std::string reason;
        EXPECT_TRUE(XmlSchemaValidator::Validate(xml, schemas, reason)) << reason;
        // Each paid invoice was stamped by the service: its own stamped XML, its UUID in the receipt.
        const std::regex related("IdDocumento=\"([^\"]+)\"");
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), related); it != std::sregex_iterator(); ++it) {
            const std::string paid = (*it)[1];
            const std::string invoiceXml =
                Str(dl->DLookup("CFDFileXML", "docDocumentCFD", "CFDIFolioFiscal = " + SqlQuote(paid)));
            EXPECT_NE(paid.rfind("5A1D0000-", 0), 0u) << paid;
            ASSERT_TRUE(fs::is_regular_file(invoiceXml)) << paid;
            EXPECT_NE(ReadFileBytes(invoiceXml).find("UUID=\"" + paid + "\""), std::string::npos) << invoiceXml;
        }
    }
    dl->Dispose(rs);
    // Every payment of a stamped invoice, each in a receipt of its own: the
    // payment of A-1002 (1) too, an invoice the run itself stamps.
    EXPECT_EQ(operations, (std::set<std::string>{"1", "6801", "6803", "6805", "6806", "6807", "6811", "6812", "6813",
                                                 "6830", "6840", "6870", "6881", "6882"}));
    EXPECT_EQ(uuids.size(), operations.size());
    EXPECT_NE(output.find(" timbrados, 0 no timbrados"), std::string::npos) << output;
    EXPECT_EQ(output.find("Error al preparar mails"), std::string::npos) << output;  // every stamped one mailed
    // The 3.2 road's payroll receipts the demo adds, listed for `fiscora stamp --cfdi 3.2 --type 11`.
    EXPECT_NE(output.find("Recibos de nómina (CFDI 3.2): 5 (ids "), std::string::npos) << output;
    EXPECT_EQ(CLng(dl->ExecuteScalar("SELECT Count(*) FROM vwCFDPayroll")), 5);

    // Each stamped document has its print, and none is dated after its stamp.
    EXPECT_NE(output.find("Cada documento timbrado tiene su XML, HTML y PDF."), std::string::npos) << output;
    EXPECT_EQ(output.find(": falta "), std::string::npos) << output;
    int stamped = 0;
    rs = dl->GetRecordset("SELECT CFDFileXML FROM docDocumentCFD WHERE CFDStatusID = 3");
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::string file = Str(rs->Value("CFDFileXML"));
        if (!fs::is_regular_file(file)) continue;  // stamped before the demo: its XML is in the row
        ++stamped;
        const std::string xml = ReadFileBytes(file);
        std::smatch issued, certified;
        // 3.2 (the demo's earlier-version invoice) writes its attributes in lower case.
        ASSERT_TRUE(std::regex_search(xml, issued, std::regex(" [Ff]echa=\"([^\"]+)\""))) << file;
        ASSERT_TRUE(std::regex_search(xml, certified, std::regex(" FechaTimbrado=\"([^\"]+)\""))) << file;
        EXPECT_LE(issued[1].str(), certified[1].str()) << file;
    }
    dl->Dispose(rs);
    EXPECT_GE(stamped, 24);
    ExpectDemoMails(folder, *dl, temp->path(), "cartaporte31",
                    (sat / "4" / "cfdv40.xsd").string() + "|" + (sat / "CartaPorte" / "CartaPorte31.xsd").string() + "|" +
                        (sat / "TimbreFiscalDigital" / "TimbreFiscalDigitalv11.xsd").string());
    // And the two payments of the README's `--one-receipt` example, which it stamps as written
    // (on this demo's database, named as the demo is not the default one).
    EXPECT_NE(output.find("Cobros para un solo recibo de pago: 6891,6892 (fiscora stamp --type 31 --ids 6891,6892 "
                          "--one-receipt --db " + fs::weakly_canonical(db).string() + " --sim)"),
              std::string::npos)
        << output;
    EXPECT_EQ(Fiscora("stamp --type 31 --ids 6891,6892 --one-receipt --db " + db + " --service " + sim->BaseUrl()), 0)
        << output;
    const std::string oneReceipt = Str(dl->DLookup("CFDIFolioFiscal", "docDocumentCFD", "FinancialOperationID = 6891"));
    EXPECT_FALSE(oneReceipt.empty());
    EXPECT_EQ(Str(dl->DLookup("CFDIFolioFiscal", "docDocumentCFD", "FinancialOperationID = 6892")), oneReceipt);
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// The 3.3 road as the command reaches it: through the host setting.
class Terminal33 : public Terminal {
protected:
    void SetUp() override {
        Terminal::SetUp();
        engine->SaveDefaultValue("CFDIAnexo20", Variant("3.3"));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant("3.3"));
    }
};

TEST_F(Terminal33, ProgressBarAndResultTableOnThe33Road) {
    DelayStamps(50, 250);
    const int32_t a = CLng(engine->Dlookupvalue("DocumentID", "docDocument", "FolioPrefix='A' AND Folio='1002'"));
    const int32_t b = CLng(engine->Dlookupvalue("DocumentID", "docDocument", "FolioPrefix='B' AND Folio='2001'"));
    Start("--ids " + std::to_string(a) + "," + std::to_string(b));
    ASSERT_TRUE(WaitFor("EXIT:")) << Screen();
    const std::string last = Screen();
    EXPECT_NE(last.find("EXIT:0"), std::string::npos) << last;
    bool bar = false;
    for (const auto& s : screens) bar = bar || s.find("] 1/2") != std::string::npos || s.find("] 0/2") != std::string::npos;
    EXPECT_TRUE(bar);
    EXPECT_NE(last.find("Resultado"), std::string::npos) << last;
    EXPECT_NE(last.find("Terminado"), std::string::npos);
    for (int32_t id : {a, b}) {
        EXPECT_EQ(Status(id), 3) << id;
        EXPECT_EQ(Str(engine->Dlookupvalue("Anexo20Ver", "docDocumentCFD", "DocumentID=" + std::to_string(id))), "3.3");
    }
}

// Each run's count line says what that run did, each outcome apart: a
// document stamped (or cancelled) before the run is not counted as stamped
// (or cancelled) by it; one receipt of several payments is one document.
// Every line names a document by its kind and series-folio.
TEST_F(Command, EachCountLineSaysWhatTheRunDid) {
    const std::string a = std::to_string(Id("A", "1002")), b = std::to_string(Id("B", "2001")),
                      c = std::to_string(Id("B", "2003"));
    const std::string service = Db() + " --service " + sim->BaseUrl() + " --out " + (temp->path() / "out").string();
    struct Case {
        std::string args;
        int exit;
        std::vector<std::string> shown;
    };
    const std::vector<Case> stamping = {
        {"stamp --ids " + a + "," + b, 0,
         {"[1/2] Factura A-1002: Timbrado", "[2/2] Factura B-2001: Timbrado", "\n2 timbrados, 0 no timbrados\n"}},
        // Two of three stamped before: never stamped again, counted apart.
        {"stamp --ids " + a + "," + b + "," + c, 0,
         {"[3/3] Factura B-2003: Timbrado", "\n1 timbrado, 2 ya estaban timbrados, 0 no timbrados\n"}},
        {"stamp --silent --ids " + a, 0,
         {"Factura A-1002: Ya estaba timbrado\n", "\n0 timbrados, 1 ya estaba timbrado, 0 no timbrados\n"}},
        // One receipt of two payments: its line and its row name both.
        {"stamp --one-receipt --type 31 --ids 6801,6803", 0,
         {"[1/1] Cobro Cliente P-6801, P-6803: Timbrado", "\nCobro Cliente P-6801, P-6803  HECHO ",
          "\n1 timbrado, 0 no timbrados\n"}},
    };
    for (const auto& run : stamping) {
        SCOPED_TRACE(run.args);
        EXPECT_EQ(Fiscora(run.args + service), run.exit) << output;
        for (const auto& line : run.shown) EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    EXPECT_EQ(sim->Sim().Counters()["stamped"], 4);

    sim::SetNeedsAcceptance(sim->Sim(), Str(engine->DLookup("CFDIFolioFiscal", "docDocumentCFD", "DocumentID=" + a)), false);
    const std::vector<Case> cancelling = {
        {"cancel --reason 02 --ids " + a, 0,
         {"\n1 cancelado, 0 en proceso (espera la respuesta del receptor), 0 no cancelados\n"}},
        {"cancel --reason 02 --ids " + a, 0,
         {"\n0 cancelados, 1 ya estaba cancelado, 0 en proceso (espera la respuesta del receptor), 0 no cancelados\n"}},
        // Selected for stamping once cancelled: nothing is done to it.
        {"stamp --ids " + a, 0, {"\n0 timbrados, 1 ya estaba cancelado, 0 no timbrados\n"}},
        // An id the host does not have is named on the error output, and sent nowhere.
        {"cancel --reason 02 --ids 99999", 1,
         {"fiscora: Factura ID99999: no existe el documento\n",
          "\n0 cancelados, 0 en proceso (espera la respuesta del receptor), 1 no cancelado\n"}},
    };
    for (const auto& run : cancelling) {
        SCOPED_TRACE(run.args);
        EXPECT_EQ(Fiscora(run.args + Db() + " --service " + sim->BaseUrl()), run.exit) << output;
        for (const auto& line : run.shown) EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    // The reason of the missing id goes to the error output alone.
    const std::string errors = TmuxSession::Shell("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() +
                                                  " cancel --reason 02 --ids 99999" + Db() + " --service " +
                                                  sim->BaseUrl() + " </dev/null 2>&1 >/dev/null");
    EXPECT_EQ(errors, "fiscora: Factura ID99999: no existe el documento\n");
}

TEST_F(Command, SilentAndOneReceiptFollowTheHostsVersion) {
    const std::string a = std::to_string(Id("A", "1002"));
    struct Case {
        const char* version;
        std::string args;
        int exit;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"3.3", "stamp --silent --ids " + a, 0, "Factura A-1002: Timbrado"},
        {"3.2", "stamp --silent --ids " + a, 2, "\"CFDIAnexo20\""},
        {"3.3", "stamp --one-receipt --ids 6801,6803", 2, "--one-receipt lleva --type 31"},
        {"3.3", "stamp --one-receipt --type 31 --ids 6801,6803", 0, "Cobro Cliente P-6801, P-6803: Timbrado"},
        // The same selection again: its receipt is stamped, as a rerun of one document finds it.
        {"3.3", "stamp --one-receipt --type 31 --ids 6801,6803", 0, "0 timbrados, 1 ya estaba timbrado"},
        // A payment of that receipt in another selection: a failure of those payments, each named,
        // not a usage error.
        {"3.3", "stamp --one-receipt --type 31 --ids 6803,6805", 1,
         "fiscora: Cobro Cliente P-6803: ya está timbrado; no entra en otro recibo"},
        {"4.0", "stamp --one-receipt --type 31 --ids 6801,6805", 1,
         "fiscora: Cobro Cliente P-6805: no se timbró: otro cobro de la selección ya está timbrado o espera su "
         "respuesta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        engine->SaveDefaultValue("CFDIAnexo20", Variant(std::string(c.version)));
        EXPECT_EQ(Fiscora(c.args + Db() + " --service " + sim->BaseUrl()), c.exit) << output;
        EXPECT_NE(output.find(c.shown), std::string::npos) << output;
    }
    EXPECT_EQ(Str(engine->Dlookupvalue("Anexo20Ver", "docDocumentCFD", "DocumentID=" + a)), "3.3");
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

TEST_F(Command, DemoFor33StampsItsDocumentsOnThe33Road) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    const fs::path folder = temp->path() / "demo33";
    fs::create_directories(folder);
    const std::string db = (folder / "demo.db").string();
    const std::string log = (folder / "demo.log").string();
    {
        TmuxSession terminal("demo33-test");
        terminal.Start("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() + " demo --cfdi 3.3 --db " + db +
                       " --csd " + (TestDataDir() / "csd").string() + " >" + log + " 2>&1");
        ASSERT_TRUE(terminal.WaitFor("EXIT:", 600)) << terminal.Screen() << ReadFileBytes(log);
        output = ReadFileBytes(log);
    }
    HostOptions o;
    o.databasePath = db;
    auto demoHost = HostEngine::Open(o);
    EXPECT_EQ(Str(demoHost->GetDefaultValue("CFDIAnexo20")), "3.3");
    auto dl = demoHost->DataLayer();
    const auto sat = ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd";
    const std::string schemas = (sat / "3" / "cfdv33.xsd").string() + "|" +
                                (sat / "TimbreFiscalDigital" / "TimbreFiscalDigitalv11.xsd").string();
    int stamped = 0;
    auto rs = dl->GetRecordset("SELECT c.DocumentID, c.CFDStatusID, c.Anexo20Ver, c.CFDFileXML FROM docDocumentCFD c "
                               "JOIN docDocument d ON d.DocumentID = c.DocumentID WHERE c.FinancialOperationID = 0 "
                               "AND d.DocumentTypeID NOT IN (11, 31) AND d.DeletedOn IS NULL AND d.CancelledOn IS NULL");
    for (; !rs->Eof(); rs->MoveNext()) {
        SCOPED_TRACE("document " + Str(rs->Value("DocumentID")));
        EXPECT_EQ(Str(rs->Value("CFDStatusID")), "3") << output;
        EXPECT_EQ(Str(rs->Value("Anexo20Ver")), "3.3");
        const std::string file = Str(rs->Value("CFDFileXML"));
        if (!fs::exists(file)) continue;  // a row stamped before the demo ran
        ++stamped;
        std::string xml = ReadFileBytes(file);
        EXPECT_NE(xml.find("Version=\"3.3\""), std::string::npos);
        // A customer's addenda is outside what the authority validates; the
        // complements' schemas are the ones the document names.
        const size_t from = xml.find("<cfdi:Addenda"), to = xml.find("</cfdi:Addenda>");
        if (from != std::string::npos && to != std::string::npos && to > from)
            xml.erase(from, to + std::string("</cfdi:Addenda>").size() - from);
        std::string list = schemas;
        for (size_t at = xml.find("http://www.sat.gob.mx/sitio_internet/cfd/"); at != std::string::npos;
             at = xml.find("http://www.sat.gob.mx/sitio_internet/cfd/", at + 1)) {
            const size_t end = xml.find_first_of(" \"", at);
            const std::string url = xml.substr(at, end - at);
            if (url.size() > 4 && url.substr(url.size() - 4) == ".xsd" && url.find("cfdv33") == std::string::npos &&
                url.find("TimbreFiscalDigital") == std::string::npos)
                list += "|" + (sat / url.substr(std::string("http://www.sat.gob.mx/sitio_internet/cfd/").size())).string();
        }
        std::string reason;
        EXPECT_TRUE(XmlSchemaValidator::Validate(xml, list, reason)) << reason;
        for (const char* ext : {".html", ".pdf"})
            EXPECT_TRUE(fs::exists(fs::path(file).replace_extension(ext))) << ext;
    }
    dl->Dispose(rs);
    EXPECT_GE(stamped, 9);
    EXPECT_NE(output.find("Factura A-1002"), std::string::npos) << output;
    // Its payments get their Pagos 1.0 receipts too: nothing is left behind.
    EXPECT_NE(output.find(" 0 no timbrados"), std::string::npos) << output;
    EXPECT_NE(output.find("Cobro Cliente P-6801"), std::string::npos) << output;
    auto receipts = dl->GetRecordset("SELECT FinancialOperationID, CFDStatusID, Anexo20Ver, CFDFileXML FROM docDocumentCFD "
                                     "WHERE FinancialOperationID <> 0");
    int receiptRows = 0;
    for (; !receipts->Eof(); receipts->MoveNext(), ++receiptRows) {
        SCOPED_TRACE("payment " + Str(receipts->Value("FinancialOperationID")));
        EXPECT_EQ(Str(receipts->Value("CFDStatusID")), "3");
        EXPECT_EQ(Str(receipts->Value("Anexo20Ver")), "3.3");
        const std::string file = Str(receipts->Value("CFDFileXML"));
        ASSERT_TRUE(fs::exists(file)) << file;
        std::string receipt = ReadFileBytes(file);
        const size_t from = receipt.find("<cfdi:Addenda"), to = receipt.find("</cfdi:Addenda>");
        if (from != std::string::npos && to != std::string::npos && to > from)
            receipt.erase(from, to + std::string("</cfdi:Addenda>").size() - from);
        std::string reason;
        EXPECT_TRUE(XmlSchemaValidator::Validate(receipt, schemas + "|" + (sat / "Pagos" / "Pagos10.xsd").string(), reason))
            << reason;
    }
    dl->Dispose(receipts);
    EXPECT_GE(receiptRows, 13);
    ExpectDemoMails(folder, *dl, temp->path(), "cartaporte20",
                    schemas + "|" + (sat / "CartaPorte" / "CartaPorte20.xsd").string());
}

} // namespace
} // namespace fiscora::test
