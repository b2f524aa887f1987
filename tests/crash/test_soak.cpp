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
// document awaits an answer the service can give.
//
// ctest runs a few rounds (FISCORA_SOAK_ROUNDS, 3 by default); `make soak
// ROUNDS=N` runs N. Each round has its own seed (the run's seed plus the
// round's number) and a failure names it: FISCORA_SOAK_SEED=<seed>
// FISCORA_SOAK_ROUNDS=1 (`make soak ROUNDS=1 SEED=<seed>`) runs that round again.
#include "tests/crash/CrashFixture.h"

#include "platform/db/CrashLayer.h"
#include "sim/SimFaults.h"
#include "sim/Simulator.h"

#include <sqlite3.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fiscora::test {
namespace {

struct SoakFigures {
    long rounds = 0, processes = 0, kills = 0, cuts = 0, faults = 0, terms = 0, lateRounds = 0;
    std::vector<unsigned long> failedSeeds;
};

long SoakEnvironmentNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}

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

    long refusedSaveRounds = 0, cancelledReceipts = 0;
};

TEST_F(Soak, ConcurrentRunsKillsFaultsAndPowerCutsLoseNoStamp) {
    const long rounds = SoakEnvironmentNumber("FISCORA_SOAK_ROUNDS", 3);
    const unsigned long seed = static_cast<unsigned long>(SoakEnvironmentNumber(
        "FISCORA_SOAK_SEED", static_cast<long>(std::chrono::system_clock::now().time_since_epoch().count() % 1000000007)));
    std::cout << "soak: seed " << seed << ", " << rounds << " rounds\n";
    SoakFigures figures;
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
        story += RefuseSavesPartWay(rng);
        const int count = std::uniform_int_distribution<int>(3, 7)(rng);
        std::vector<CrashRun> running;
        for (int i = 0; i < count; ++i) {
            const SoakRoad& road = roads[std::uniform_int_distribution<std::size_t>(0, roads.size() - 1)(rng)];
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
        for (auto& r : running) story += "exit " + std::to_string(CrashWait(r, std::chrono::seconds(90))) + "\n";
        if (cut) {
            CutPower();
            ++figures.cuts;
        }
        figures.faults += sim->Sim().Counters()["faults"];
        std::string wrong = Check(units, false);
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
        if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
            ++figures.lateRounds;
            story += "the clock 73 hours ahead, a run of each road\n";
            sim->Sim().SetClockOffset(std::chrono::hours(73));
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
        wrong = Check(units, true) + WholeRecords(units, receiptCancelled);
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
              << " rounds 73 hours late, " << figures.faults << " faults survived (seed " << seed
              << ")\n";
    std::cout << "soak: " << refusedSaveRounds << " rounds with saves refused part-way, " << cancelledReceipts
              << " receipts cancelled between runs\n";
    if (!figures.failedSeeds.empty()) {
        std::cout << "soak: " << figures.failedSeeds.size() << " of " << rounds << " rounds failed; their seeds:";
        for (const unsigned long s : figures.failedSeeds) std::cout << " " << s;
        std::cout << " (one again: make soak ROUNDS=1 SEED=<seed>)\n";
    }
}

} // namespace
} // namespace fiscora::test
