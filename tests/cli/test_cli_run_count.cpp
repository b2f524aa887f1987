// A run's count is what its documents are when it ends, whatever other runs
// did to them meanwhile: two `fiscora stamp` processes over the same
// documents, the service holding one request of the first at a gate until
// the second is done, so each race is met the same way every time.
#include "tests/cli/CliFixture.h"

#include "host/HostDemoPayments.h"
#include "sim/SimFaults.h"
#include "sim/StampService.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

// Holds the n-th stamp request the service receives until the test opens
// it (at most a minute, so a broken case ends), then stamps it as ever.
struct StampGate {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int held = 0;  // the call held (1-based)
    bool reached = false;
    bool open = false;

    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool WaitReached() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return reached; });
    }
};

class RunCount : public CliCommand {
protected:
    void TearDown() override {
        if (gate) gate->Open();
        CliCommand::TearDown();
    }
    void GateStampRequest(int nth) {
        gate = std::make_shared<StampGate>();
        gate->held = nth;
        sim->Sim().RegisterAction("TIMBRAR", [g = gate](sim::ActionContext& ctx) {
            std::unique_lock<std::mutex> lock(g->mutex);
            if (++g->calls == g->held) {
                g->reached = true;
                g->changed.notify_all();
                g->changed.wait_for(lock, std::chrono::seconds(60), [&] { return g->open; });
            }
            lock.unlock();
            return sim::StampService::Stamp(ctx);
        });
    }
    // The first run, in the background: its output in `log`.
    pid_t Start(const std::string& args, const fs::path& log) {
        const std::string command = "exec env FISCORA_HOME='" + ResourcesDir().string() + "' '" + binary.string() +
                                    "' " + args + " </dev/null >'" + log.string() + "' 2>&1";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 0;
        return child;
    }
    static int Wait(pid_t child) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Row(int32_t id, bool payment, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD",
                                   (payment ? "FinancialOperationID=" : "DocumentID=") + std::to_string(id)));
    }

    std::shared_ptr<StampGate> gate;
};

// The races: what the first run is given, what the service does to it, the
// second run that goes while the first is held at the gate, and what the
// first says at its end.
struct Race {
    const char* name;
    const char* first;       // the first run's `stamp` arguments ({IDS}: three invoices)
    int lostAnswers;         // the first run's answers the service loses (stamped, never answered)
    int gateAt;              // the stamp request of the first run held at the gate
    const char* second;      // the second run's arguments, run to its end while the first is held
    bool secondIsFirst;      // the gate holds the second run's request instead: it goes first, in the background
    const char* count;       // the first (or gated-against) run's count line
    int exit;
    std::vector<const char*> told;     // lines or rows it says
    std::vector<const char*> untold;   // what it never says
};

void PrintTo(const Race& race, std::ostream* os) { *os << race.name; }

class Races : public RunCount, public ::testing::WithParamInterface<Race> {};

// Run one's answers for two invoices are lost; run two asks the service and
// records both while run one is still at its third: run one counts them as
// stamped by another run, never as its failures, and exits 0. A run beside
// another that holds the documents until it ends counts them as held by that
// run, its own part of the count, and tells each without its name twice; a
// payment another run's receipt holds is held too, on the silent road and
// as one receipt, never "no se cargó" nor a set-up error.
TEST_P(Races, TheCountIsWhatEachDocumentIsWhenTheRunEnds) {
    const Race& race = GetParam();
    const std::string invoices =
        std::to_string(Id("A", "1002")) + "," + std::to_string(Id("B", "2001")) + "," + std::to_string(Id("B", "2003"));
    const auto args = [&](std::string text) {
        if (const std::size_t at = text.find("{IDS}"); at != std::string::npos) text.replace(at, 5, invoices);
        return "stamp " + text + Service() + " --out " + out.string();
    };
    if (std::string(race.first).find("--type 31") != std::string::npos) {
        HostDemoPayments::ServeAs(*engine, "4.0", "4.0");
        Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
    }
    if (race.lostAnswers > 0) {
        sim::SimFault lost;
        lost.kind = sim::FaultKind::LostAfterStamp;
        lost.count = race.lostAnswers;
        sim->Sim().SetFault("TIMBRAR", lost);
    }
    GateStampRequest(race.gateAt);
    // The gated run goes in the background; the other runs to its end meanwhile.
    const std::string gated = race.secondIsFirst ? race.second : race.first;
    const std::string other = race.secondIsFirst ? race.first : race.second;
    const fs::path log = temp->path() / "gated.log";
    const pid_t background = Start(args(gated), log);
    ASSERT_NE(background, 0);
    ASSERT_TRUE(gate->WaitReached()) << ReadFileBytes(log);
    const int otherExit = Fiscora(args(other));
    const std::string otherOutput = output;
    gate->Open();
    const int gatedExit = Wait(background);
    const std::string gatedOutput = ReadFileBytes(log);

    // The run under test is the first given.
    const std::string& said = race.secondIsFirst ? otherOutput : gatedOutput;
    const int exit = race.secondIsFirst ? otherExit : gatedExit;
    SCOPED_TRACE("the other run said:\n" + (race.secondIsFirst ? gatedOutput : otherOutput));
    EXPECT_EQ(exit, race.exit) << said;
    EXPECT_NE(said.find("\n" + std::string(race.count) + "\n"), std::string::npos) << said;
    // The table's columns read with two spaces between them, whatever their widths.
    std::string columns;
    for (std::size_t i = 0; i < said.size(); ++i)
        if (!(said[i] == ' ' && i >= 2 && said[i - 1] == ' ' && said[i - 2] == ' ')) columns += said[i];
    for (const char* text : race.told) EXPECT_NE(columns.find(text), std::string::npos) << text << "\n" << said;
    for (const char* text : race.untold) EXPECT_EQ(columns.find(text), std::string::npos) << text << "\n" << said;
    // A document's name is said once on its line: "Factura A-1002: Factura A-1002 ..." never.
    for (std::string line : Split(said, "\n")) {
        if (line.rfind("fiscora: ", 0) == 0) line = line.substr(9);
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && colon > 0) {
            EXPECT_NE(line.compare(colon + 2, colon + 1, line.substr(0, colon) + " "), 0) << line;
        }
    }
    // In the end each document was stamped once, by one run or the other.
    const bool payments = std::string(race.first).find("--type 31") != std::string::npos;
    EXPECT_EQ(sim->Sim().Stamps().size(), payments ? 1u : 3u) << gatedOutput << otherOutput;
    if (!payments) {
        for (const std::string& id : Split(invoices, ",")) EXPECT_EQ(Row(std::stoi(id), false, "CFDStatusID"), "3") << id;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, Races,
    ::testing::Values(
        // Two answers lost; run two records both before run one ends.
        Race{"LostAnswersRecordedByAnotherRun", "--ids {IDS}", 2, 3, "--ids {IDS}", false,
             "1 timbrado, 2 ya estaban timbrados, 0 no timbrados", 0,
             {"HECHO  Ya estaba timbrado"},
             {"ERROR", "ESPERA  "}},
        Race{"LostAnswersRecordedByAnotherRunSilent", "--silent --ids {IDS}", 2, 3, "--silent --ids {IDS}", false,
             "1 timbrado, 2 ya estaban timbrados, 0 no timbrados", 0,
             {"Factura A-1002: Ya estaba timbrado", "Factura B-2003: Timbrado"},
             {"sin respuesta"}},
        Race{"LostAnswersRecordedByAnotherRun32", "--cfdi 3.2 --ids {IDS}", 2, 3, "--cfdi 3.2 --ids {IDS}", false,
             "1 timbrado, 2 ya estaban timbrados, 0 no timbrados", 0,
             {"HECHO  Ya estaba timbrado"},
             {"ERROR", "ESPERA  "}},
        // Another run holds the three invoices (its first request at the
        // gate) until this one ends.
        Race{"HeldByAnotherRunSilent", "--silent --ids {IDS}", 0, 1, "--ids {IDS}", true,
             "0 timbrados, 3 en proceso en otra ejecuci\xC3\xB3n, 0 no timbrados", 1,
             {"Factura A-1002: est\xC3\xA1 en proceso en otra ejecuci\xC3\xB3n", "la tiene hasta"},
             {"UTC", "no procesado"}},
        Race{"HeldByAnotherRun", "--ids {IDS}", 0, 1, "--ids {IDS}", true,
             "0 timbrados, 3 en proceso en otra ejecuci\xC3\xB3n, 0 no timbrados", 1,
             {"EN PROCESO  est\xC3\xA1 en proceso en otra ejecuci\xC3\xB3n"},
             {"ERROR", "UTC"}},
        // The 3.2 road takes one document at a time: the other run holds the first alone.
        Race{"HeldByAnotherRun32", "--cfdi 3.2 --ids {IDS}", 0, 1, "--cfdi 3.2 --ids {IDS}", true,
             "2 timbrados, 1 en proceso en otra ejecuci\xC3\xB3n, 0 no timbrados", 1,
             {"EN PROCESO  est\xC3\xA1 en proceso en otra ejecuci\xC3\xB3n"},
             {"ERROR", "UTC"}},
        // A payment another run's receipt holds.
        Race{"PaymentHeldByAnotherRunsReceiptSilent", "--type 31 --ids 6882 --silent", 0, 1,
             "--type 31 --ids 6881,6882 --one-receipt", true,
             "0 timbrados, 1 en proceso en otra ejecuci\xC3\xB3n, 0 no timbrados", 1,
             {": est\xC3\xA1 en proceso en otra ejecuci\xC3\xB3n"},
             {"no se carg\xC3\xB3"}},
        Race{"ReceiptHeldByAnotherRunsReceipt", "--type 31 --ids 6881,6882 --one-receipt", 0, 1,
             "--type 31 --ids 6881,6882 --one-receipt", true,
             "0 timbrados, 1 en proceso en otra ejecuci\xC3\xB3n, 0 no timbrados", 1,
             {"est\xC3\xA1 en proceso en otra ejecuci\xC3\xB3n"},
             {"no se carg\xC3\xB3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds each of the first stamp requests the service receives, by its
// place, until the test opens it (at most a minute, so a broken case ends).
struct CallGates {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    std::map<int, bool> reached, open;

    void Open(int call) {
        std::lock_guard<std::mutex> lock(mutex);
        open[call] = true;
        changed.notify_all();
    }
    void OpenAll() {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& entry : open) entry.second = true;
        changed.notify_all();
    }
    bool WaitReached(int call) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return reached[call]; });
    }
};

class EndOfRun : public RunCount {
protected:
    void TearDown() override {
        if (gates) gates->OpenAll();
        RunCount::TearDown();
    }
    void GateCalls(std::initializer_list<int> held) {
        gates = std::make_shared<CallGates>();
        for (int call : held) gates->open[call] = false;
        sim->Sim().RegisterAction("TIMBRAR", [g = gates](sim::ActionContext& ctx) {
            std::unique_lock<std::mutex> lock(g->mutex);
            const int call = ++g->calls;
            if (g->open.count(call) > 0) {
                g->reached[call] = true;
                g->changed.notify_all();
                g->changed.wait_for(lock, std::chrono::seconds(60), [&] { return g->open[call]; });
            }
            lock.unlock();
            return sim::StampService::Stamp(ctx);
        });
    }
    std::string Args(const std::string& rest) { return "stamp " + rest + Service() + " --out " + out.string(); }

    std::shared_ptr<CallGates> gates;
};

// A run that met documents another run held, and ends after that run
// stamped them, counts them as what they are at its end, stamped before it
// ("ya estaban timbrados"), never "en proceso en otra ejecución", and exits 0:
// run one holds three invoices (its first request held at the service); run
// two's batch of invoices meets them held, and its next batch (a credit
// note) has its request held by the service until run one has ended.
TEST_F(EndOfRun, ARunEndingAfterTheRunThatHeldItsDocumentsCountsThemAsTheyAreAtItsEnd) {
    const std::vector<int32_t> held = {Id("A", "1002"), Id("A", "1003"), Id("B", "2001")};
    const int32_t last = Id("NC", "1");
    std::string heldIds;
    for (int32_t id : held) heldIds += (heldIds.empty() ? "" : ",") + std::to_string(id);
    GateCalls({1, 2});
    const fs::path firstLog = temp->path() / "first.log", secondLog = temp->path() / "second.log";
    const pid_t first = Start(Args("--ids " + heldIds), firstLog);
    ASSERT_NE(first, 0);
    ASSERT_TRUE(gates->WaitReached(1)) << ReadFileBytes(firstLog);
    const pid_t second = Start(Args("--ids " + heldIds + "," + std::to_string(last)), secondLog);
    ASSERT_NE(second, 0);
    ASSERT_TRUE(gates->WaitReached(2)) << ReadFileBytes(secondLog);
    // Run one stamps its three and ends while run two's last request is held.
    gates->Open(1);
    EXPECT_EQ(Wait(first), 0) << ReadFileBytes(firstLog);
    gates->Open(2);
    const int exit = Wait(second);
    const std::string said = ReadFileBytes(secondLog);
    EXPECT_EQ(exit, 0) << said;
    EXPECT_NE(said.find("\n1 timbrado, 3 ya estaban timbrados, 0 no timbrados\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("en proceso en otra ejecuci\xC3\xB3n, "), std::string::npos) << said;
    // One table of both batches, drawn as the run ends: its rows say what the count says.
    const std::size_t table = said.find("\nDocumento ");
    ASSERT_NE(table, std::string::npos) << said;
    EXPECT_EQ(said.find("\nDocumento ", table + 1), std::string::npos) << said;
    EXPECT_EQ(said.find("EN PROCESO", table), std::string::npos) << said;
    const std::size_t row = said.find("\nFactura A-1002 ", table);
    ASSERT_NE(row, std::string::npos) << said;
    const std::string line = said.substr(row + 1, said.find('\n', row + 1) - row - 1);
    EXPECT_NE(line.find("HECHO"), std::string::npos) << line;
    EXPECT_NE(line.find("Ya estaba timbrado"), std::string::npos) << line;
    EXPECT_EQ(sim->Sim().Stamps().size(), 4u) << said;
}

// A stamp the service already held is no stamp of the run that records it:
// after a lost answer, the next run over the document (or over one payment of
// a receipt whose answer was lost) learns the stamp from the service, records
// it, sends nothing, and counts it "ya estaba timbrado", never "timbrado",
// on its row, its line and its count alike.
struct LearntCase {
    const char* name;
    const char* first;   // the run whose answer is lost ({ID}: the invoice)
    const char* second;  // the run that learns the stamp
    bool payments;
    bool silent;
};
void PrintTo(const LearntCase& c, std::ostream* os) { *os << c.name; }
class LearntStamps : public RunCount, public ::testing::WithParamInterface<LearntCase> {};

TEST_P(LearntStamps, AStampLearntFromTheServiceIsCountedAsStampedBefore) {
    const LearntCase& c = GetParam();
    if (c.payments) {
        HostDemoPayments::ServeAs(*engine, "4.0", "4.0");
        Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
    }
    const auto args = [&](std::string text) {
        if (const std::size_t at = text.find("{ID}"); at != std::string::npos)
            text.replace(at, 4, std::to_string(Id("A", "1002")));
        return "stamp " + text + Service() + " --out " + out.string();
    };
    sim::SimFault lost;
    lost.kind = sim::FaultKind::LostAfterStamp;
    lost.count = 1;
    sim->Sim().SetFault("TIMBRAR", lost);
    EXPECT_EQ(Fiscora(args(c.first)), 1) << output;
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u) << output;
    sim->Sim().ClearFaults();
    const long requests = sim->Sim().Counters()["requests.TIMBRAR"];
    EXPECT_EQ(Fiscora(args(c.second)), 0) << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], requests) << "nothing is sent again\n" << output;
    EXPECT_NE(output.find("\n0 timbrados, 1 ya estaba timbrado, 0 no timbrados\n"), std::string::npos) << output;
    EXPECT_NE(output.find(": Ya estaba timbrado: el servicio ya ten"), std::string::npos) << output;
    // The table's columns read with two spaces between them, whatever their widths.
    std::string columns;
    for (std::size_t i = 0; i < output.size(); ++i)
        if (!(output[i] == ' ' && i >= 2 && output[i - 1] == ' ' && output[i - 2] == ' ')) columns += output[i];
    if (!c.silent) {
        EXPECT_NE(columns.find("HECHO  Ya estaba timbrado: el servicio"), std::string::npos) << output;
    }
    for (const char* own : {": Timbrado\n", "  Timbrado"}) EXPECT_EQ(output.find(own), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, LearntStamps,
    ::testing::Values(LearntCase{"Invoice", "--ids {ID}", "--ids {ID}", false, false},
                      LearntCase{"InvoiceSilent", "--silent --ids {ID}", "--silent --ids {ID}", false, true},
                      LearntCase{"Invoice32", "--cfdi 3.2 --ids {ID}", "--cfdi 3.2 --ids {ID}", false, false},
                      LearntCase{"PaymentOfAReceipt", "--type 31 --ids 6881,6882 --one-receipt", "--type 31 --ids 6881",
                                 true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A text sealed and marked but never sent (the record counts no send of
// it) is not awaiting the service's answer: while the service cannot be
// asked about it, the run sends nothing and counts it as sealed and not
// sent, its row and line saying so, never "espera respuesta del servicio".
TEST_F(RunCount, ATextSealedAndNeverSentIsCountedAsNotSent) {
    const int32_t id = Id("A", "1002");
    sim::SimFault lost;
    lost.kind = sim::FaultKind::LostAfterStamp;
    lost.count = 1;
    sim->Sim().SetFault("TIMBRAR", lost);
    const std::string run = "stamp --ids " + std::to_string(id) + Service() + " --out " + out.string();
    Fiscora(run);
    ASSERT_EQ(Str(engine->DLookup("State", "docDocumentCFDStamping", "DocumentID=" + std::to_string(id))), "1")
        << output;
    // As a run killed between its group's mark and its own request leaves it.
    Sql("UPDATE docDocumentCFDStamping SET Sends = 0 WHERE DocumentID = " + std::to_string(id));
    sim::SimFault down;
    down.kind = sim::FaultKind::Http500;
    down.count = 1000;
    sim->Sim().SetFault("files", down);
    sim->Sim().SetFault("query", down);
    const long requests = sim->Sim().Counters()["requests.TIMBRAR"];
    EXPECT_EQ(Fiscora(run), 1) << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], requests) << output;
    EXPECT_NE(output.find("\n0 timbrados, 0 no timbrados, 1 sellado no enviado (fiscora awaiting --ask)\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("ERROR - XML sellado, no enviado"), std::string::npos) << output;
    EXPECT_EQ(output.find("espera respuesta del servicio"), std::string::npos) << output;
    EXPECT_EQ(output.find("ESPERA - "), std::string::npos) << output;
}

} // namespace
} // namespace fiscora::test
