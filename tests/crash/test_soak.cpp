// A randomized run of everything at once: concurrent `fiscora` processes over
// one host (sales on the host's version, 3.2 sales and payroll, payments one
// by one and as one receipt), random kill -9 or SIGTERM, the simulator's
// faults and power cuts, a host rule that refuses saves part-way, the
// receipt cancelled between the round's runs and the clean run, and some
// rounds carried on 73 hours later (every text then refused for its date,
// after a kill or cut mid-group too). After each round: no document has two
// stamps at the service, none holds a stamp the service did not make for it,
// the database is whole; then one clean run of each road with no faults
// finishes every document, each with exactly one stamp, recorded on it whole
// (a cancelled receipt cancelled on every payment that records it), and no
// document awaits an answer the service can give. Every run's count is read
// against the service at its end: what it calls stamped by itself is a stamp
// the service made while it ran, no stamp counted by two runs; and the
// service gave no refusal it was not told to give.
//
// ctest runs a few rounds (FISCORA_SOAK_ROUNDS, 3 by default); `make soak
// ROUNDS=N` runs N. Each round has its own seed (the run's seed plus the
// round's number) and a failure names it: FISCORA_SOAK_SEED=<seed>
// FISCORA_SOAK_ROUNDS=1 (`make soak ROUNDS=1 SEED=<seed>`) runs that round again.
#include "tests/crash/CrashFixture.h"
#include "tests/crash/SoakCount.h"
#include "tests/crash/WriteTraceReport.h"

#include "platform/db/CrashLayer.h"
#include "sim/SimFaults.h"
#include "sim/Simulator.h"

#include <sqlite3.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fiscora::test {
namespace {

struct SoakFigures {
    long rounds = 0, processes = 0, kills = 0, cuts = 0, faults = 0, terms = 0, lateRounds = 0;
    long fiveOrSix = 0;
    std::vector<unsigned long> failedSeeds;
};

struct SoakRoad {
    std::string args;
    std::vector<std::size_t> units;  // indexes into the round's units
};

class Soak : public CrashHost {
protected:
    // The documents whose sent text still awaits the service's answer.
    long AwaitingRecords() {
        sqlite3* db = nullptr;
        long n = -1;
        if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, CrashLayer::kVfsName) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM docDocumentCFDStamping WHERE State = 1", -1, &st,
                                   nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    }

    // One fault on the stamping action for the next calls, or none: what it is.
    std::string SetRandomFault(std::mt19937& rng) {
        if (std::uniform_int_distribution<int>(0, 9)(rng) < 3) return "no fault";
        sim::SimFault f;
        const sim::FaultKind kinds[] = {sim::FaultKind::LostAfterStamp, sim::FaultKind::Delay,
                                        sim::FaultKind::Refusal,        sim::FaultKind::Http500,
                                        sim::FaultKind::RefusedResend,  sim::FaultKind::EmptyAnswer};
        f.kind = kinds[std::uniform_int_distribution<int>(0, 5)(rng)];
        f.count = std::uniform_int_distribution<int>(1, 3)(rng);
        f.delayMs = std::uniform_int_distribution<long>(100, 1200)(rng);
        if (f.kind == sim::FaultKind::Refusal || f.kind == sim::FaultKind::RefusedResend) {
            f.code = "300";
            f.text = "Usuario no v\xC3\xA1lido: el token expir\xC3\xB3";
        }
        sim->Sim().SetFault("TIMBRAR", f);
        return std::string("fault ") + sim::FaultKindName(f.kind) + " x" + std::to_string(f.count) +
               (f.kind == sim::FaultKind::Delay ? " " + std::to_string(f.delayMs) + " ms" : std::string());
    }

    // A save refused part-way, for the round's runs, or none: a host rule
    // refuses the update of the SAT seal (ABORT fails its statement; ROLLBACK
    // ends the whole transaction, as a full disk or an I/O error do). What it is.
    std::string RefuseSavesPartWay(std::mt19937& rng) {
        const int how = std::uniform_int_distribution<int>(0, 5)(rng);
        if (how > 1) return {};
        ++refusedSaveRounds;
        const std::string raise = how == 0 ? "ABORT" : "ROLLBACK";
        HostSql("CREATE TRIGGER soakSaveRefused BEFORE UPDATE OF CFDISelloDigitalSAT ON docDocumentCFD WHEN "
                "NEW.CFDISelloDigitalSAT IS NOT NULL BEGIN SELECT RAISE(" +
                raise + ", 'host rule refuses the save'); END");
        return "saves refused part-way (" + raise + ")\n";
    }
    // The rule gone again, before the clean run.
    void AcceptSaves() { HostSql("DROP TRIGGER IF EXISTS soakSaveRefused"); }

    // The receipt cancelled between runs through its first payment, when that
    // payment records its stamp (sometimes): what was done.
    std::string CancelReceiptBetweenRuns(std::mt19937& rng, bool& cancelled) {
        cancelled = false;
        if (std::uniform_int_distribution<int>(0, 3)(rng) != 0) return {};
        if (HostValue("SELECT CFDIFolioFiscal FROM docDocumentCFD WHERE FinancialOperationID = 6881 AND "
                      "CFDStatusID = 3").empty())
            return {};
        const CrashRun run = StartPlain("cancel --type 31 --ids 6881 --reason 02");
        const int exit = CrashWait(run, std::chrono::seconds(90));
        cancelled = exit == 0;
        if (cancelled) ++cancelledReceipts;
        return "receipt cancelled through 6881: exit " + std::to_string(exit) + "\n" +
               (cancelled ? std::string() : ReadFileBytes(run.log));
    }

    // What the clean run must leave besides one stamp a unit: no stamped row
    // without its SAT seal (a record made half), and a cancelled receipt
    // cancelled on every payment that records its stamp.
    std::string WholeRecords(const std::vector<CrashUnit>& units, bool receiptCancelled) {
        std::string wrong, documents = "-1", payments = "-1";
        for (const auto& u : units)
            for (const int32_t key : u.keys) (u.payments ? payments : documents) += "," + std::to_string(key);
        const std::string half = HostValue(
            "SELECT group_concat(IFNULL(DocumentID, 0) || '/' || IFNULL(FinancialOperationID, 0)) FROM docDocumentCFD "
            "WHERE (DocumentID IN (" + documents + ") AND FinancialOperationID = 0 OR FinancialOperationID IN (" +
            payments + ")) AND CFDStatusID = 3 AND IFNULL(CFDIFolioFiscal, '') <> '' AND "
            "IFNULL(CFDISelloDigitalSAT, '') = ''");
        if (!half.empty()) wrong += "stamped rows without their SAT seal: " + half + "\n";
        if (receiptCancelled) {
            const std::string live = HostValue(
                "SELECT group_concat(FinancialOperationID) FROM docDocumentCFD WHERE FinancialOperationID IN (6881, "
                "6882) AND IFNULL(CFDIFolioFiscal, '') <> '' AND IFNULL(CFDCancelledStatusID, 0) <> 3");
            if (!live.empty()) wrong += "the cancelled receipt recorded live on payments " + live + "\n";
        }
        return wrong;
    }

    // What the service and the host hold of the units when a run ends.
    struct UnitsAtEnd {
        std::shared_ptr<const std::vector<sim::StampRecord>> before;  // taken while the run was still going
        std::shared_ptr<const std::vector<sim::StampRecord>> after;   // taken once it had ended
        std::map<int32_t, std::string> stampedRows;                   // key (document or payment): its UUID at status 3
    };

    // The rows at status 3 with their UUID, read without a write (a checkpoint
    // would sync what a power cut must still be able to take).
    std::map<int32_t, std::string> StampedRows(const std::vector<CrashUnit>& units) {
        std::map<int32_t, std::string> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, CrashLayer::kVfsName) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            for (const auto& u : units)
                for (const int32_t key : u.keys) {
                    const std::string sql = std::string("SELECT IFNULL(CFDIFolioFiscal, '') FROM docDocumentCFD WHERE ") +
                                            (u.payments ? "FinancialOperationID = " : "FinancialOperationID = 0 AND DocumentID = ") +
                                            std::to_string(key) + (u.payments ? " AND IFNULL(DocumentID, 0) = 0" : "") +
                                            " AND CFDStatusID = 3";
                    sqlite3_stmt* st = nullptr;
                    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                        rows[key] = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                    sqlite3_finalize(st);
                }
        }
        sqlite3_close(db);
        return rows;
    }

    static bool StampedAt(const std::vector<sim::StampRecord>& stamps, const CrashUnit& u, std::string* uuid = nullptr) {
        for (const auto& s : stamps)
            for (const int32_t key : u.keys)
                if (s.documentId == std::to_string(key)) {
                    if (uuid) *uuid = s.uuid;
                    return true;
                }
        return false;
    }

    // A stamp run's printed count against what the service and the host held
    // at its end: what it calls stamped is stamped at the service and recorded
    // on the host; what it calls "no timbrado" the service had not stamped
    // while it ran; each document it was given is counted once; no lock error.
    // `savesRefused`: the host refused to record stamps this round, and a
    // document the service stamped and the host would not record is the
    // run's failure ("no timbrado") as much as anything.
    std::string CheckCount(const std::string& name, const std::string& log, int exit, const std::vector<CrashUnit>& given,
                           const UnitsAtEnd& end, bool savesRefused) {
        std::string wrong;
        for (const char* lockError : {"database is locked", "database table is locked", "SQLITE_BUSY", "est\xC3\xA1 bloqueada"})
            if (log.find(lockError) != std::string::npos) wrong += name + " ended on the host's lock (" + lockError + ")\n";
        // A run a signal ended (kill -9, a SIGTERM before the run could hear it) prints nothing.
        if (exit >= 128) return wrong;
        if (exit == 2) wrong += name + " ended as a set-up error (exit 2)\n";
        const StampCount count = ReadStampCount(log);
        if (!count.found) return wrong + name + " printed no count (exit " + std::to_string(exit) + ")\n";
        ++countsChecked;
        const std::string said = name + " said \"" + count.line + "\": ";
        if (!count.unknown.empty()) wrong += said + "parts the soak does not read: " + count.unknown + "\n";
        long stampedBefore = 0, recorded = 0;
        for (const auto& u : given) {
            if (StampedAt(*end.before, u)) ++stampedBefore;
            std::string uuid;
            if (!StampedAt(*end.after, u, &uuid)) continue;
            bool onEveryRow = true;
            for (const int32_t key : u.keys) {
                auto it = end.stampedRows.find(key);
                onEveryRow = onEveryRow && it != end.stampedRows.end() && CrashUpperText(it->second) == CrashUpperText(uuid);
            }
            if (onEveryRow) ++recorded;
        }
        const long documents = static_cast<long>(given.size());
        if (count.Documents() != documents)
            wrong += said + "it was given " + std::to_string(documents) + " documents\n";
        if (!savesRefused && count.Of(CountPart::Failed) > documents - stampedBefore)
            wrong += said + std::to_string(stampedBefore) + " of its " + std::to_string(documents) +
                     " documents were stamped at the service while it ran\n";
        if (count.Of(CountPart::Stamped) + count.Of(CountPart::StampedBefore) > recorded)
            wrong += said + "only " + std::to_string(recorded) + " are stamped at the service and recorded on the host\n";
        if (exit == 0 && count.Of(CountPart::Failed) + count.Of(CountPart::Awaiting) + count.Of(CountPart::NotSent) +
                                 count.Of(CountPart::NotProcessed) >
                             0)
            wrong += said + "and exit 0\n";
        return wrong;
    }

    // What a run counts as stamped by itself, and the stamps its requests may
    // have made: of its documents', those the service did not hold as it
    // started and held once it ended (a run a signal ended claims nothing).
    static StampClaim ClaimOf(const std::string& name, const std::string& log, int exit,
                              const std::vector<CrashUnit>& given, const std::vector<sim::StampRecord>& atStart,
                              const std::vector<sim::StampRecord>& atEnd) {
        StampClaim claim;
        claim.run = name;
        if (exit >= 128) return claim;
        claim.claimed = ReadStampCount(log).Of(CountPart::Stamped);
        for (const auto& s : atEnd) {
            bool before = false;
            for (const auto& b : atStart) before = before || b.uuid == s.uuid;
            if (before) continue;
            for (const auto& u : given)
                for (const int32_t key : u.keys)
                    if (s.documentId == std::to_string(key)) claim.couldHaveMade.insert(s.uuid);
        }
        return claim;
    }

    static std::string CrashUpperText(std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    }

    long refusedSaveRounds = 0, cancelledReceipts = 0, countsChecked = 0;
};

TEST_F(Soak, ConcurrentRunsKillsFaultsAndPowerCutsLoseNoStamp) {
    const long rounds = SoakSetting("FISCORA_SOAK_ROUNDS", 3);
    const unsigned long seed = static_cast<unsigned long>(SoakSetting(
        "FISCORA_SOAK_SEED", static_cast<long>(std::chrono::system_clock::now().time_since_epoch().count() % 1000000007)));
    std::cout << "soak: seed " << seed << ", " << rounds << " rounds\n";
    SoakFigures figures;
    const auto started = std::chrono::steady_clock::now();
    for (long round = 0; round < rounds; ++round) {
        const unsigned long roundSeed = seed + static_cast<unsigned long>(round);
        const std::string rerun = "round seed " + std::to_string(roundSeed) + " (again: make soak ROUNDS=1 SEED=" +
                                  std::to_string(roundSeed) + ")";
        SCOPED_TRACE(rerun);
        std::mt19937 rng(roundSeed);
        FreshCase("round-" + std::to_string(round));
        const std::string version = std::uniform_int_distribution<int>(0, 1)(rng) ? "4.0" : "3.3";
        SetHostVersion(version);
        const int32_t sales = version == "4.0" ? sales40 : sales33;
        const std::vector<CrashUnit> units = {
            {"sales " + version, false, {sales}},
            {"sales 3.2", false, {sales32}},
            {"payroll N-1", false, {payroll32}},
            {"payroll N-3", false, {payroll.at("N-3")}},
            {"payment 6801", true, {6801}},
            {"payment 6803", true, {6803}},
            {"receipt 6881+6882", true, {6881, 6882}},
        };
        const std::vector<SoakRoad> roads = {
            {"stamp --ids " + std::to_string(sales), {0}},
            {"stamp --cfdi 3.2 --ids " + std::to_string(sales32), {1}},
            {"stamp --cfdi 3.2 --type 11 --ids " + std::to_string(payroll32) + "," + std::to_string(payroll.at("N-3")),
             {2, 3}},
            {"stamp --type 31 --ids 6801,6803", {4, 5}},
            {"stamp --type 31 --ids 6881,6882 --one-receipt", {6}},
        };

        // What the round did, told with a failure.
        std::string story = "host " + version + ", " + SetRandomFault(rng) + "\n";
        const std::string refused = RefuseSavesPartWay(rng);
        story += refused;
        // Five and six runs at once are the most common.
        const int runCounts[] = {3, 4, 5, 5, 6, 6, 7};
        const int count = runCounts[std::uniform_int_distribution<int>(0, 6)(rng)];
        if (count == 5 || count == 6) ++figures.fiveOrSix;
        std::vector<CrashRun> running;
        std::vector<const SoakRoad*> runRoads;
        // The service's stamps as each run starts: none of them is its own.
        std::vector<std::vector<sim::StampRecord>> stampsAtStart;
        for (int i = 0; i < count; ++i) {
            const SoakRoad& road = roads[std::uniform_int_distribution<std::size_t>(0, roads.size() - 1)(rng)];
            runRoads.push_back(&road);
            stampsAtStart.push_back(sim->Sim().Stamps());
            running.push_back(Start(road.args));
            story += "run " + std::to_string(runs) + ": fiscora " + road.args + "\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 80)(rng)));
        }
        figures.processes += count;
        // Some runs die at a random moment; a power cut takes every run still
        // going and every write not synced.
        const bool kills = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        const bool cut = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        // Or a SIGTERM, heard as Ctrl-C is: the run stops after its document
        // in course and lets go of what it marked and did not send.
        const bool terms = !kills && !cut && std::uniform_int_distribution<int>(0, 3)(rng) == 0;
        if (kills || cut || terms) {
            const int after = std::uniform_int_distribution<int>(100, 1500)(rng);
            std::this_thread::sleep_for(std::chrono::milliseconds(after));
            story += (cut ? "power cut after " : terms ? "SIGTERM after " : "kills after ") + std::to_string(after) +
                     " ms:";
            for (std::size_t i = 0; i < running.size(); ++i)
                if (cut || std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
                    if (terms) {
                        ::kill(running[i].pid, SIGTERM);
                        ++figures.terms;
                    } else {
                        CrashKill(running[i]);
                        ++figures.kills;
                    }
                    story += " run " + std::to_string(runs - static_cast<int>(running.size()) + 1 + static_cast<int>(i));
                }
            story += "\n";
        }
        // Each run's end is seen as it comes, with what the service held just
        // before (a snapshot taken while the run was seen still going) and
        // after it, and the host's rows then.
        std::vector<int> exits(running.size(), -1);
        std::vector<UnitsAtEnd> ends(running.size());
        std::vector<bool> ended(running.size(), false);
        std::vector<std::shared_ptr<const std::vector<sim::StampRecord>>> seenGoing(running.size());
        const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        for (std::size_t left = running.size(); left > 0;) {
            const auto stamps = std::make_shared<const std::vector<sim::StampRecord>>(sim->Sim().Stamps());
            const bool late = std::chrono::steady_clock::now() >= waitUntil;
            for (std::size_t i = 0; i < running.size(); ++i) {
                if (ended[i]) continue;
                if (late) CrashKill(running[i]);
                if (!CrashEnded(running[i], exits[i])) {
                    seenGoing[i] = stamps;
                    continue;
                }
                ended[i] = true;
                --left;
                ends[i].before = seenGoing[i] ? seenGoing[i] : std::make_shared<const std::vector<sim::StampRecord>>();
                ends[i].after = std::make_shared<const std::vector<sim::StampRecord>>(sim->Sim().Stamps());
                ends[i].stampedRows = StampedRows(units);
            }
            if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        std::string countsWrong;
        std::vector<StampClaim> claims;
        for (std::size_t i = 0; i < running.size(); ++i) {
            story += "exit " + std::to_string(exits[i]) + "\n";
            std::vector<CrashUnit> given;
            for (const std::size_t u : runRoads[i]->units) given.push_back(units[u]);
            const std::string name = "run " + std::to_string(runs - static_cast<int>(running.size()) + 1 + static_cast<int>(i));
            const std::string wrongCount = CheckCount(name, ReadFileBytes(running[i].log), exits[i], given, ends[i],
                                                       !refused.empty());
            if (!wrongCount.empty()) countsWrong += wrongCount + "$ fiscora " + runRoads[i]->args + "\n" + ReadFileBytes(running[i].log);
            claims.push_back(ClaimOf(name, ReadFileBytes(running[i].log), exits[i], given, stampsAtStart[i], *ends[i].after));
        }
        if (const std::string unmet = UnmetStampClaims(claims); !unmet.empty()) {
            countsWrong += unmet;
            for (std::size_t i = 0; i < running.size(); ++i)
                if (claims[i].claimed > 0)
                    countsWrong += "$ fiscora " + runRoads[i]->args + "\n" + ReadFileBytes(running[i].log);
        }
        if (cut) {
            CutPower();
            ++figures.cuts;
        }
        figures.faults += sim->Sim().Counters()["faults"];
        std::string wrong = Check(units, false) + countsWrong + UntoldRefusals(requestLog->Lines());
        // The round's faults refuse without reading the text: a text the checks refused was sent wrong.
        for (const sim::RefusedDocument& r : sim->Sim().RefusedDocuments())
            wrong += "the service refused document " + r.documentId + " (" + r.code + ") as sent:\n" + r.text + "\n";
        if (!wrong.empty()) {
            // The next rounds run all the same: the long run names every failing seed.
            ADD_FAILURE() << "after the round's runs:\n" << wrong << story;
            figures.failedSeeds.push_back(roundSeed);
            continue;
        }

        // Some rounds go on three days later: the service refuses every
        // text for its date, first sends and the members a kill or a cut
        // left marked alike. A run of each road then asks the service about
        // what awaits its answer and frees what the service never stamped.
        sim->Sim().ClearFaults();
        AcceptSaves();
        bool receiptCancelled = false;
        story += CancelReceiptBetweenRuns(rng, receiptCancelled);
        std::string logs;
        const bool late = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
        if (late) {
            ++figures.lateRounds;
            story += "the clock 73 hours ahead, a run of each road\n";
            PassServiceTime(std::chrono::hours(73));
            for (const auto& road : roads) {
                const CrashRun r = Start(road.args);
                CrashWait(r, std::chrono::seconds(90));
                logs += "$ fiscora " + road.args + " (73 h later)\n" + ReadFileBytes(r.log);
            }
            sim->Sim().SetClockOffset(std::chrono::seconds(0));
            wrong = Check(units, false);
            if (!wrong.empty()) {
                ADD_FAILURE() << "after the late runs:\n" << wrong << story << logs;
                figures.failedSeeds.push_back(roundSeed);
                continue;
            }
        }

        // One clean run of each road finishes every document.
        for (const auto& road : roads) {
            const CrashRun r = Start(road.args);
            CrashWait(r, std::chrono::seconds(90));
            logs += "$ fiscora " + road.args + "\n" + ReadFileBytes(r.log);
        }
        // The late runs' texts are refused for their date (401), as the
        // clock moved days on tells the service to.
        wrong = Check(units, true) + WholeRecords(units, receiptCancelled) +
                UntoldRefusals(requestLog->Lines(), late ? std::set<std::string>{"401"} : std::set<std::string>{});
        // The service can answer for every document: none awaits it.
        if (const long awaiting = AwaitingRecords(); awaiting != 0)
            wrong += std::to_string(awaiting) + " documents still await an answer the service can give\n";
        if (!wrong.empty()) {
            ADD_FAILURE() << "after the clean run:\n" << wrong << story << logs;
            figures.failedSeeds.push_back(roundSeed);
            continue;
        }
        ++figures.rounds;
    }
    std::cout << "soak: " << figures.rounds << " rounds passed, " << figures.processes << " processes, " << figures.kills
              << " kills, " << figures.terms << " SIGTERMs, " << figures.cuts << " power cuts, " << figures.lateRounds
              << " rounds 73 hours late, " << figures.faults << " faults survived (seed " << seed << "), "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                     static_cast<double>(rounds > 0 ? rounds : 1)
              << " s a round\n";
    std::cout << "soak: " << figures.fiveOrSix << " rounds of five or six stamp runs at once, " << countsChecked
              << " counts checked against the service and the host at their run's end\n";
    std::cout << "soak: " << refusedSaveRounds << " rounds with saves refused part-way, " << cancelledReceipts
              << " receipts cancelled between runs\n";
    if (const char* trace = std::getenv("FISCORA_WRITE_TRACE"); trace && *trace) std::cout << WriteTraceReport(trace);
    PrintFailedSeeds("soak", figures.failedSeeds, rounds);
}

} // namespace
} // namespace fiscora::test
