// No road leaves a document awaiting for good. A batch's group stopped dead
// after its synced mark leaves its members that never went out counted as
// never sent; when the next run finds them past the service's 72-hour window
// (the service refuses them for a lasting reason), it asks the service what
// it holds for each, hears none, and frees them with the refusal told; once
// their dates are good again one ordinary run stamps each once. A stamped
// row whose send record a stopped run left awaiting is settled by the next
// run that meets it.
#include "tests/crash/CrashFixture.h"

#include "platform/db/CrashLayer.h"
#include "sim/SimFaults.h"
#include "sim/Simulator.h"
#include "sim/StampService.h"

#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <csignal>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

class DeadEnds : public CrashHost, public ::testing::WithParamInterface<const char*> {
protected:
    // One number the host answers (through the crash layer), -1 for none.
    long HostNumber(const std::string& query) {
        sqlite3* db = nullptr;
        long value = -1;
        if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, CrashLayer::kVfsName) != SQLITE_OK) {
            ADD_FAILURE() << "the host does not open";
            sqlite3_close(db);
            return value;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
            sqlite3_column_type(st, 0) != SQLITE_NULL)
            value = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return value;
    }
    std::vector<CrashUnit> Units() const {
        std::vector<CrashUnit> units;
        for (int32_t id : {sales32, sales40, sales33}) units.push_back({"ID" + std::to_string(id), false, {id}});
        return units;
    }
    std::string Args() const {
        return std::string("stamp ") + GetParam() + "--ids " + std::to_string(sales32) + "," +
               std::to_string(sales40) + "," + std::to_string(sales33);
    }
    // The service takes the next `count` requests of `key` ("TIMBRAR",
    // "token", "files") and never answers them.
    void Stall(const std::string& key, int count) {
        sim::SimFault stall;
        stall.kind = sim::FaultKind::Stall;
        stall.delayMs = 600000;
        stall.count = count;
        sim->Sim().SetFault(key, stall);
    }
    void StallStamps(int count) { Stall("TIMBRAR", count); }
    std::string Ids() const {
        return std::to_string(sales32) + "," + std::to_string(sales40) + "," + std::to_string(sales33);
    }
};

TEST_P(DeadEnds, AGroupStoppedAtItsMarkAndRefusedPastTheWindowIsFreedThenStampedOnce) {
    FreshCase(std::string("mark-72h-") + (*GetParam() ? "silent" : "window"));
    SetHostVersion("4.0");
    const std::vector<CrashUnit> units = Units();
    // Stopped dead as the group's first member is about to leave: all three
    // are marked, one counted as sent.
    const CrashRun stopped = Start(Args(), CrashStopAt("mark"));
    ASSERT_EQ(CrashWait(stopped, std::chrono::seconds(90)), 128 + SIGKILL) << ReadFileBytes(stopped.log);
    EXPECT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1 AND DocumentID IN (" + Ids() +
                         ")"),
              3);
    EXPECT_EQ(HostNumber("SELECT SUM(Sends) FROM docDocumentCFDStamping WHERE DocumentID IN (" + Ids() + ")"), 1)
        << "a member's send is counted as its own request may leave, not with its group's mark";
    EXPECT_EQ(sim->Sim().Stamps().size(), 0u);

    // Three days later the service refuses the texts for their date.
    PassServiceTime(std::chrono::hours(73));
    const CrashRun late = Start(Args());
    EXPECT_EQ(CrashWait(late, std::chrono::seconds(90)), 1);
    const std::string told = ReadFileBytes(late.log);
    EXPECT_NE(told.find("72 horas"), std::string::npos) << "the service's refusal is told\n" << told;
    EXPECT_NE(told.find("nunca se timbr"), std::string::npos) << "the person is told the text was never stamped\n"
                                                               << told;
    EXPECT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1 AND DocumentID IN (" + Ids() +
                         ")"),
              0)
        << "no document is left awaiting\n"
        << told;
    EXPECT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFD WHERE CFDStatusID = 2 AND DocumentID IN (" + Ids() +
                         ")"),
              0)
        << told;
    EXPECT_EQ(sim->Sim().Stamps().size(), 0u);

    // Dated well again: one ordinary run stamps each once.
    sim->Sim().SetClockOffset(std::chrono::seconds(0));
    const CrashRun again = Start(Args());
    EXPECT_EQ(CrashWait(again, std::chrono::seconds(90)), 0) << ReadFileBytes(again.log);
    EXPECT_EQ(Check(units, true), "") << ReadFileBytes(again.log);
}

// A run stopped once the stamp is recorded on the row, before its send
// record was settled: the row holds status 3 and the UUID, the record "sent,
// awaiting" under a dead owner. The next run over the document (the row's
// "nothing to do") settles the record; nothing awaits an answer any more.
TEST_P(DeadEnds, AStampedRowSettlesTheAwaitingRecordADeadRunLeft) {
    FreshCase(std::string("stale-record-") + (*GetParam() ? "silent" : "window"));
    SetHostVersion("4.0");
    const std::string args = std::string("stamp ") + GetParam() + "--ids " + std::to_string(sales40);
    const CrashRun stopped = Start(args, CrashStopAt("files"));
    ASSERT_EQ(CrashWait(stopped, std::chrono::seconds(90)), 128 + SIGKILL) << ReadFileBytes(stopped.log);
    const std::string where = " WHERE DocumentID = " + std::to_string(sales40);
    ASSERT_EQ(HostNumber("SELECT CFDStatusID FROM docDocumentCFD" + where), 3);
    ASSERT_EQ(HostNumber("SELECT State FROM docDocumentCFDStamping" + where), 1) << "the stale record the case needs";

    const CrashRun next = Start(args);
    CrashWait(next, std::chrono::seconds(90));
    EXPECT_EQ(HostNumber("SELECT State FROM docDocumentCFDStamping" + where), 3) << ReadFileBytes(next.log);
    EXPECT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1"), 0);
    EXPECT_EQ(Check({{"ID" + std::to_string(sales40), false, {sales40}}}, true), "");
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u);
}

// A group stopped dead in the file step of its first document: that one's
// row holds its stamp, its record still awaiting; the two members after it
// were marked and never sent. `awaiting` names only those two, as sealed and
// not sent, and settles the stamped one's record; `mail --pending`, which a
// stop line names, settles such a record too. The next run stamps the two once.
TEST_P(DeadEnds, AfterAStopInTheFileStepAwaitingNamesWhatWasDone) {
    FreshCase(std::string("files-awaiting-") + (*GetParam() ? "silent" : "window"));
    SetHostVersion("4.0");
    const CrashRun stopped = Start(Args(), CrashStopAt("files"));
    ASSERT_EQ(CrashWait(stopped, std::chrono::seconds(90)), 128 + SIGKILL) << ReadFileBytes(stopped.log);
    const long stamped = HostNumber("SELECT COUNT(*) FROM docDocumentCFD WHERE CFDStatusID = 3 AND DocumentID IN (" +
                                    Ids() + ")");
    ASSERT_EQ(stamped, 1);
    ASSERT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1 AND DocumentID IN (" + Ids() +
                         ")"),
              3)
        << "the stale record and the two unsent members the case needs";

    const CrashRun listed = StartPlain("awaiting");
    EXPECT_EQ(CrashWait(listed, std::chrono::seconds(90)), 1);
    const std::string told = ReadFileBytes(listed.log);
    long unsent = 0;
    for (std::size_t at = told.find("XML sellado, no enviado"); at != std::string::npos;
         at = told.find("XML sellado, no enviado", at + 1))
        ++unsent;
    EXPECT_EQ(unsent, 2) << told;
    EXPECT_EQ(told.find("enviado sin respuesta"), std::string::npos) << "no unsent text is called sent\n" << told;
    EXPECT_NE(told.find("\n2 documentos sellados no enviados esperan que se consulte al servicio antes de enviarse; "),
              std::string::npos)
        << "the texts never sent are counted as such, not as awaiting the service's answer\n"
        << told;
    EXPECT_EQ(told.find("respuesta del servicio;"), std::string::npos) << told;
    EXPECT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping s JOIN docDocumentCFD c ON c.DocumentID = "
                         "s.DocumentID AND c.FinancialOperationID = 0 WHERE s.State = 1 AND c.CFDStatusID = 3"),
              0)
        << "the stamped row's record is settled\n"
        << told;

    // While the service's files cannot be read (the look-up's time runs
    // out), the run that meets them sends nothing and says they were never sent.
    HostSql("INSERT OR REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES ('ServiceTimeout', '1')");
    Stall("files", 1000);
    const CrashRun unasked = Start(Args());
    EXPECT_EQ(CrashWait(unasked, std::chrono::seconds(90)), 1);
    const std::string unaskedTold = ReadFileBytes(unasked.log);
    EXPECT_EQ(unaskedTold.find("Enviado al servicio"), std::string::npos)
        << "no line calls a text sent that never left\n"
        << unaskedTold;
    EXPECT_NE(unaskedTold.find("XML sellado, no enviado"), std::string::npos) << unaskedTold;
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u);
    sim->Sim().ClearFaults();
    HostSql("DELETE FROM engDefaultValue WHERE DefaultKey = 'ServiceTimeout'");

    const CrashRun again = Start(Args());
    EXPECT_EQ(CrashWait(again, std::chrono::seconds(90)), 0) << ReadFileBytes(again.log);
    EXPECT_EQ(Check(Units(), true), "") << ReadFileBytes(again.log);
    EXPECT_EQ(sim->Sim().Stamps().size(), 3u);
}

// A group stopped dead at its mark leaves its members after the first sealed
// and never sent. A later run a stop ends before it reaches them (a SIGTERM
// as it takes its first document) tells each once as not processed, as the
// count does: a NO PROCESADO row, never an ERROR row or a line on standard
// error calling it sealed and not sent, nor a count of texts not sent.
TEST_P(DeadEnds, TextsSealedBeforeThatAStopKeptTheRunFromAreNotProcessed) {
    FreshCase(std::string("stop-unsent-") + (*GetParam() ? "silent" : "window"));
    SetHostVersion("4.0");
    const CrashRun killed = Start(Args(), CrashStopAt("mark"));
    ASSERT_EQ(CrashWait(killed, std::chrono::seconds(90)), 128 + SIGKILL) << ReadFileBytes(killed.log);
    ASSERT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1 AND Sends = 0 AND DocumentID IN (" +
                         Ids() + ")"),
              2)
        << "the two members never sent the case needs";

    const CrashRun stopped = Start(Args(), CrashStopAt("claim/TERM"));
    EXPECT_EQ(CrashWait(stopped, std::chrono::seconds(90)), 1) << ReadFileBytes(stopped.log);
    const std::string told = ReadFileBytes(stopped.log);
    EXPECT_EQ(told.find("XML sellado, no enviado"), std::string::npos) << told;
    EXPECT_EQ(told.find("sellados no enviados"), std::string::npos) << told;
    EXPECT_EQ(told.find("sellado no enviado"), std::string::npos) << told;
    std::smatch count;
    ASSERT_TRUE(std::regex_search(told, count, std::regex("\\n0 timbrados, [^\\n]*?([0-9]+) no procesados? \\(proceso "
                                                          "detenido\\)\\n")))
        << told;
    const long notProcessed = std::stol(count[1].str());
    EXPECT_GE(notProcessed, 2) << told;
    EXPECT_EQ(told.find("ERROR"), std::string::npos) << told;
    // The window's table counts them with the rest it did not reach.
    if (!*GetParam()) {
        EXPECT_NE(told.find("y " + std::to_string(notProcessed) + " m\xC3\xA1s no procesados"), std::string::npos)
            << told;
    }
    EXPECT_EQ(told.find(": no procesado (proceso detenido)\n"), std::string::npos)
        << "no line on standard error repeats it\n"
        << told;
    // Its next run asks the service before it sends them, and stamps each once.
    const CrashRun again = Start(Args());
    EXPECT_EQ(CrashWait(again, std::chrono::seconds(90)), 0) << ReadFileBytes(again.log);
    EXPECT_EQ(Check(Units(), true), "") << ReadFileBytes(again.log);
}

// `mail --pending` over a host a stop in the file step left: the stamped
// row's record no longer awaits.
TEST_P(DeadEnds, MailSettlesTheRecordOfAStampedRow) {
    FreshCase(std::string("files-mail-") + (*GetParam() ? "silent" : "window"));
    SetHostVersion("4.0");
    const std::string where = " WHERE DocumentID = " + std::to_string(sales40);
    const CrashRun stopped =
        Start(std::string("stamp ") + GetParam() + "--ids " + std::to_string(sales40), CrashStopAt("files"));
    ASSERT_EQ(CrashWait(stopped, std::chrono::seconds(90)), 128 + SIGKILL) << ReadFileBytes(stopped.log);
    ASSERT_EQ(HostNumber("SELECT State FROM docDocumentCFDStamping" + where), 1) << "the stale record the case needs";
    // `mail` takes no service: it sends to the host's mail server.
    const CrashRun mail = CrashSpawn(binary, std::string(CrashLayer::kEnvironment) + "=1",
                                     "mail --pending --db '" + host + "'", caseFolder / "mail.log");
    CrashWait(mail, std::chrono::seconds(90));
    EXPECT_EQ(HostNumber("SELECT State FROM docDocumentCFDStamping" + where), 3) << ReadFileBytes(mail.log);
}

} // namespace
} // namespace fiscora::test

namespace fiscora::test {
namespace {

// SIGTERM is heard as Ctrl-C is, also while the service holds a request and
// never answers it: the request is abandoned within a second, its document
// stays awaiting (the service may have taken it) with a line saying so and
// how to ask, and the batch lets go of the group's members it marked and did
// not send. The next run asks the service, hears it holds nothing, and
// stamps each document once.
TEST_P(DeadEnds, ASigtermAbandonsARequestTheServiceNeverAnswersAndLeavesItAwaiting) {
    FreshCase(std::string("sigterm-") + (*GetParam() ? "silent" : "window"));
    SetHostVersion("4.0");
    StallStamps(1);
    const CrashRun run = Start(Args());
    // Once the first request is at the service (a state that lasts: the
    // service never answers it), the run is asked to end.
    for (int i = 0; i < 3000 && sim->Sim().Counters()["requests.TIMBRAR"] < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(sim->Sim().Counters()["requests.TIMBRAR"], 1);
    ::kill(run.pid, SIGTERM);
    // A run that waited for the service would still be waiting (its request's
    // time-out is three minutes): the limit kills it, and the exit code says so.
    EXPECT_EQ(CrashWait(run, std::chrono::seconds(60)), 1);
    const std::string told = ReadFileBytes(run.log);
    EXPECT_NE(told.find("proceso detenido"), std::string::npos) << "what was left is said\n" << told;
    EXPECT_NE(told.find("Enviado al servicio sin respuesta"), std::string::npos) << told;
    EXPECT_NE(told.find("fiscora awaiting --ask"), std::string::npos) << told;
    EXPECT_EQ(told.find("Error al llamar el Webservice"), std::string::npos) << "a stop is no failed call\n" << told;
    if (!*GetParam()) std::cout << "--- stopped by SIGTERM while the service said nothing ---\n" << told << "---\n";
    EXPECT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1"), 1)
        << "the document whose request left awaits; the members marked and not sent are let go\n"
        << told;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], 1);
    EXPECT_EQ(sim->Sim().Stamps().size(), 0u);
    EXPECT_EQ(Check(Units(), false), "");
    const CrashRun again = Start(Args());
    EXPECT_EQ(CrashWait(again, std::chrono::seconds(90)), 0) << ReadFileBytes(again.log);
    EXPECT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1"), 0);
    EXPECT_EQ(Check(Units(), true), "");
}

// A stop is heard while the run waits for the service's token, which the
// token service holds without a word: the run ends within about a second
// (the host's token request has its moment for an answer on its way), the
// documents read stopped, never a token time-out, and nothing was sent or
// marked. The figure printed is the time from SIGTERM to the run's end.
TEST_P(DeadEnds, ASigtermDuringAStalledTokenRequestEndsTheRunAtOnceWithTheDocumentsStopped) {
    FreshCase(std::string("token-") + (*GetParam() ? "silent" : "window"));
    SetHostVersion("4.0");
    Stall("token", 1000);
    const CrashRun run = Start(Args());
    // The run is in the token wait once its request is at the token service
    // (a state that lasts: the service never answers it).
    for (int i = 0; i < 6000 && sim->Sim().Counters()["requests.token"] < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(sim->Sim().Counters()["requests.token"], 1);
    const auto asked = std::chrono::steady_clock::now();
    ::kill(run.pid, SIGTERM);
    // A run deaf to the stop would wait for its token request's own time-out
    // (three minutes: the service holds it ten): ended by itself within a
    // third of that, it heard the stop however loaded the machine (the time
    // is printed, not judged).
    EXPECT_EQ(CrashWait(run, std::chrono::seconds(60)), 1) << "the stop was not heard in the token wait";
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    std::cout << "SIGTERM to exit in the token wait (" << (*GetParam() ? "silent" : "window") << "): " << took
              << " ms\n";
    const std::string told = ReadFileBytes(run.log);
    EXPECT_EQ(told.find("Tiempo agotado"), std::string::npos) << "a stop is no time-out\n" << told;
    EXPECT_NE(told.find("3 no procesados (proceso detenido)"), std::string::npos) << told;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], 0);
    EXPECT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1"), 0)
        << "nothing was sent, so nothing awaits\n"
        << told;
    EXPECT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFD WHERE CFDStatusID <> 0 AND DocumentID IN (" + Ids() +
                         ")"),
              0)
        << told;
}

// A text left awaiting goes down the road of the version it was sealed in,
// whatever road the next run takes: a 3.2 text (and a 3.3 one on a host
// that now issues 4.0) stopped while at the service is asked about by the
// next plain run, and stamped once, in its own version.
TEST_P(DeadEnds, AnAwaitingTextGoesDownItsOwnVersionsRoad) {
    struct Case {
        const char* name;
        const char* sealedOn;  // the host's version when the text was sealed
        const char* firstArgs;
        int32_t id;
        const char* version;   // the version of the stamped text
    };
    for (const Case& c : {Case{"32on40", "4.0", "--cfdi 3.2 ", sales32, "3.2"},
                          Case{"33on40", "3.3", "", sales33, "3.3"}}) {
        SCOPED_TRACE(c.name);
        FreshCase(std::string("own-road-") + c.name + (*GetParam() ? "-silent" : "-window"));
        SetHostVersion(c.sealedOn);
        StallStamps(1);
        const CrashRun first = Start(std::string("stamp ") + c.firstArgs + "--ids " + std::to_string(c.id));
        for (int i = 0; i < 3000 && sim->Sim().Counters()["requests.TIMBRAR"] < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(sim->Sim().Counters()["requests.TIMBRAR"], 1);
        ::kill(first.pid, SIGTERM);
        CrashWait(first, std::chrono::seconds(20));
        ASSERT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1"), 1) << ReadFileBytes(first.log);
        SetHostVersion("4.0");
        const CrashRun next = Start(std::string("stamp ") + GetParam() + "--ids " + std::to_string(c.id));
        EXPECT_EQ(CrashWait(next, std::chrono::seconds(90)), 0) << ReadFileBytes(next.log);
        const std::string told = ReadFileBytes(next.log);
        EXPECT_EQ(told.find("no corresponde a su versi"), std::string::npos) << told;
        EXPECT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1"), 0) << told;
        EXPECT_EQ(HostNumber("SELECT CFDStatusID FROM docDocumentCFD WHERE DocumentID = " + std::to_string(c.id)), 3)
            << told;
        const auto stamps = sim->Sim().Stamps();
        ASSERT_EQ(stamps.size(), 1u) << told;
        EXPECT_EQ(stamps.front().version, c.version) << told;
    }
}

// A service that takes requests and stops answering costs the run one
// request's time-out ("ServiceTimeout"): the document whose request went
// unanswered awaits, the run sends the service nothing more and says which
// service did not answer; the documents it did not send are not marked as
// sent. Once the service answers again one run stamps each once.
TEST_P(DeadEnds, AServiceThatStopsAnsweringCostsOneTimeOutAndIsSentNothingMore) {
    FreshCase(std::string("stalled-") + (*GetParam() ? "silent" : "window"));
    SetHostVersion("4.0");
    HostSql("INSERT OR REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES ('ServiceTimeout', '2')");
    StallStamps(1000);
    const CrashRun stalled = Start(Args());
    EXPECT_EQ(CrashWait(stalled, std::chrono::seconds(60)), 1);
    const std::string told = ReadFileBytes(stalled.log);
    if (!*GetParam()) std::cout << "--- a service that stopped answering ---\n" << told << "---\n";
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], 1) << told;
    EXPECT_NE(told.find("El servicio en " + sim->BaseUrl().substr(0, sim->BaseUrl().size() - 1) +
                        " no contest\xC3\xB3 antes en esta corrida"),
              std::string::npos)
        << "the documents not sent name the service\n"
        << told;
    EXPECT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1"), 1) << told;
    EXPECT_EQ(HostNumber("SELECT SUM(Sends) FROM docDocumentCFDStamping"), 1) << told;

    sim->Sim().ClearFaults();
    const CrashRun again = Start(Args());
    EXPECT_EQ(CrashWait(again, std::chrono::seconds(90)), 0) << ReadFileBytes(again.log);
    EXPECT_EQ(HostNumber("SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1"), 0);
    EXPECT_EQ(Check(Units(), true), "");
}

// A run killed while the service was still answering its request, the next
// run at once: asked what it holds for the text, the service has no stamp of
// it yet; the resend then meets the stamp the first request got meanwhile
// ("stamped before"). Asked once more, the service holds that very text's
// stamp under the document's id: the document's own, recorded on it, one
// stamp in all, never taken for another document's.
TEST_P(DeadEnds, ATextStampedWhileTheServiceWasAskedAboutItIsTheDocumentsOwn) {
    FreshCase(std::string("stamped-while-asked-") + (*GetParam() ? "silent" : "window"));
    SetHostVersion("4.0");
    // The first request waits at the service until the second arrives; the
    // second is answered once the first was stamped.
    struct Turns {
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        bool secondCame = false, firstStamped = false;
    };
    const auto turns = std::make_shared<Turns>();
    sim->Sim().RegisterAction("TIMBRAR", [turns](sim::ActionContext& ctx) {
        std::unique_lock<std::mutex> lock(turns->mutex);
        const int call = ++turns->calls;
        if (call == 1) {
            turns->changed.notify_all();
            turns->changed.wait_for(lock, std::chrono::seconds(60), [&] { return turns->secondCame; });
            lock.unlock();
            sim::SimAnswer answer = sim::StampService::Stamp(ctx);
            lock.lock();
            turns->firstStamped = true;
            turns->changed.notify_all();
            return answer;
        }
        if (call == 2) {
            turns->secondCame = true;
            turns->changed.notify_all();
            turns->changed.wait_for(lock, std::chrono::seconds(60), [&] { return turns->firstStamped; });
        }
        lock.unlock();
        return sim::StampService::Stamp(ctx);
    });
    const std::string args = std::string("stamp ") + GetParam() + "--ids " + std::to_string(sales40);
    const CrashRun first = Start(args);
    {
        std::unique_lock<std::mutex> lock(turns->mutex);
        ASSERT_TRUE(turns->changed.wait_for(lock, std::chrono::seconds(60), [&] { return turns->calls >= 1; }))
            << ReadFileBytes(first.log);
    }
    CrashKill(first);
    CrashWait(first, std::chrono::seconds(30));

    const CrashRun second = Start(args);
    const int exit = CrashWait(second, std::chrono::seconds(90));
    const std::string told = ReadFileBytes(second.log);
    EXPECT_EQ(exit, 0) << told;
    EXPECT_EQ(told.find("otro comprobante"), std::string::npos) << told;
    EXPECT_EQ(Check({{"ID" + std::to_string(sales40), false, {sales40}}}, true), "") << told;
}

INSTANTIATE_TEST_SUITE_P(Roads, DeadEnds, ::testing::Values("", "--silent "),
                         [](const auto& info) { return *info.param ? std::string("Silent") : std::string("Window"); });

} // namespace
} // namespace fiscora::test
