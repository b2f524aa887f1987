// A stamp's record is whole and names the truth, whatever happened between
// runs: a receipt cancelled through one of its payments while another still
// awaited its answer, a save the database refuses part-way, an owner whose
// record this run cannot judge by its process, and test hooks that a stray
// variable in a person's environment must not arm. `fiscora` processes over
// a copy of the command tests' host, against the simulator.
#include "tests/crash/CrashFixture.h"

#include "platform/db/CrashLayer.h"
#include "platform/runtime/RunIdentity.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/TestClock.h"
#include "sim/SimFaults.h"
#include "sim/StampService.h"

#include <condition_variable>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class RecordWhole : public CrashHost {
protected:
    // `fiscora <args> --db <host> --service <sim>` (no output folder: the
    // cancellation takes none), run to its end.
    int RunPlain(const std::string& args) {
        const CrashRun run = StartPlain(args);
        lastLog = run.log;
        return CrashWait(run, std::chrono::seconds(90));
    }
    int RunLogged(const std::string& args, const std::string& environment = {}) {
        const CrashRun run = Start(args, environment);
        lastLog = run.log;
        return CrashWait(run, std::chrono::seconds(90));
    }
    std::string Cfd(const std::string& key, int32_t id, const std::string& column) {
        return HostValue("SELECT " + column + " FROM docDocumentCFD WHERE " + key + " = " + std::to_string(id));
    }
    std::string Stamping(const std::string& key, int32_t id, const std::string& column) {
        return HostValue("SELECT " + column + " FROM docDocumentCFDStamping WHERE " + key + " = " +
                         std::to_string(id));
    }
    long Sent() { return sim->Sim().Counters()["requests.TIMBRAR"]; }
    // A fresh case whose `--one-receipt` run over 6881 and 6882 was stopped
    // dead once the receipt's stamp was recorded on 6881 alone: that UUID
    // ("" when the case did not come about).
    std::string StopReceiptAfterItsFirstRecord(const std::string& name) {
        FreshCase(name);
        SetHostVersion("4.0");
        EXPECT_EQ(RunLogged("stamp --type 31 --ids 6881,6882 --one-receipt", CrashStopAt("record")), 128 + SIGKILL)
            << Log();
        EXPECT_EQ(Cfd("FinancialOperationID", 6882, "CFDIFolioFiscal"), "");
        return Cfd("FinancialOperationID", 6881, "CFDIFolioFiscal");
    }
    std::string Log() { return ReadFileBytes(lastLog); }
    fs::path lastLog;
};

// `--one-receipt` stopped once the receipt's stamp is recorded on its first
// payment; the receipt cancelled through that payment; then the second
// payment alone: it takes the receipt's stamp from the record, cancelled as
// the service holds it, and nothing is sent. Both payments end cancelled.
TEST_F(RecordWhole, AReceiptCancelledThroughOnePaymentIsCancelledOnEveryPayment) {
    const CrashUnit receipt{"receipt 6881+6882", true, {6881, 6882}};
    const std::string uuid = StopReceiptAfterItsFirstRecord("receipt-cancelled");
    ASSERT_FALSE(uuid.empty());

    EXPECT_EQ(RunPlain("cancel --type 31 --ids 6881 --reason 02"), 0) << Log();
    EXPECT_EQ(Cfd("FinancialOperationID", 6881, "CFDCancelledStatusID"), "3") << Log();
    // The payment still awaiting the receipt's answer is cancelled with it.
    EXPECT_EQ(Cfd("FinancialOperationID", 6882, "CFDCancelledStatusID"), "3") << Log();

    const long sent = Sent();
    // Nothing is sent, and the run says so: the receipt was cancelled before
    // it, on its row, its line and its count alike, and its exit is a success.
    EXPECT_EQ(RunLogged("stamp --type 31 --ids 6882"), 0) << Log();
    EXPECT_EQ(Sent(), sent) << Log();
    EXPECT_NE(Log().find("Ya estaba cancelado: el timbre de su recibo se tom\xC3\xB3 del registro de Cobro Cliente"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("\n0 timbrados, 1 ya estaba cancelado, 0 no timbrados\n"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Timbrado\n"), std::string::npos) << Log();
    EXPECT_EQ(Cfd("FinancialOperationID", 6882, "CFDIFolioFiscal"), uuid) << Log();
    EXPECT_EQ(Cfd("FinancialOperationID", 6882, "CFDCancelledStatusID"), "3") << Log();
    EXPECT_NE(HostValue("SELECT CancelledOn FROM docFinancialOperation WHERE FinancialOperationID = 6882"), "");
    EXPECT_EQ(Check({receipt}, true), "") << Log();
}

// The same receipt, its cancellation recorded on the cancelled payment's own
// row alone (a host whose cancellation marked only the payment it named: the
// cancel command's own marking of the payments awaiting the receipt is undone
// here, so that only the copy that goes with the stamp can carry it). The
// payment that then takes the receipt's stamp from the record takes its
// cancellation with it.
TEST_F(RecordWhole, ThePaymentThatTakesACancelledReceiptsStampTakesItsCancellation) {
    const std::string uuid = StopReceiptAfterItsFirstRecord("receipt-cancelled-alone");
    ASSERT_FALSE(uuid.empty());
    const std::string kept = Cfd("FinancialOperationID", 6882, "CFDCancelledStatusID");
    EXPECT_EQ(RunPlain("cancel --type 31 --ids 6881 --reason 02"), 0) << Log();
    ASSERT_EQ(Cfd("FinancialOperationID", 6881, "CFDCancelledStatusID"), "3") << Log();
    HostSql("UPDATE docDocumentCFD SET CFDCancelledStatusID = " + (kept.empty() ? std::string("NULL") : kept) +
            " WHERE FinancialOperationID = 6882");
    HostSql("UPDATE docFinancialOperation SET CancelledOn = NULL WHERE FinancialOperationID = 6882");
    ASSERT_NE(Cfd("FinancialOperationID", 6882, "CFDCancelledStatusID"), "3");

    const long sent = Sent();
    EXPECT_EQ(RunLogged("stamp --type 31 --ids 6882"), 0) << Log();
    EXPECT_EQ(Sent(), sent) << Log();
    EXPECT_EQ(Cfd("FinancialOperationID", 6882, "CFDIFolioFiscal"), uuid) << Log();
    EXPECT_EQ(Cfd("FinancialOperationID", 6882, "CFDCancelledStatusID"), "3") << Log();
    EXPECT_NE(HostValue("SELECT CancelledOn FROM docFinancialOperation WHERE FinancialOperationID = 6882"), "");
    EXPECT_NE(Log().find("Ya estaba cancelado"), std::string::npos) << Log();
}

// The database refuses the update of the SAT seal (a host rule): the run
// records nothing of the stamp, fails naming the document and the reason,
// and keeps the answer with the awaited text; once the rule is gone the next
// run records the stamp whole without sending again. A statement's refusal
// (ABORT) and a whole transaction rolled back by SQLite (ROLLBACK, as a full
// disk or an I/O error end) alike.
TEST_F(RecordWhole, ASaveRefusedPartWayRecordsNothingAndTheNextRunRecordsItWhole) {
    for (const std::string how : {"ABORT", "ROLLBACK"}) {
        SCOPED_TRACE(how);
        const CrashUnit unit{"4.0 sales", false, {sales40}};
        FreshCase("refused-save-" + how);
        SetHostVersion("4.0");
        HostSql("CREATE TRIGGER satSealRefused BEFORE UPDATE OF CFDISelloDigitalSAT ON docDocumentCFD WHEN "
                "NEW.CFDISelloDigitalSAT IS NOT NULL BEGIN SELECT RAISE(" +
                how + ", 'host rule refuses the save'); END");
        const std::string args = "stamp --ids " + std::to_string(sales40);
        EXPECT_NE(RunLogged(args), 0) << Log();
        EXPECT_EQ(Log().find("HECHO"), std::string::npos) << Log();
        EXPECT_NE(Log().find("host rule refuses the save"), std::string::npos) << Log();
        EXPECT_NE(Log().find("El servicio timbr\xC3\xB3 Factura A-1003 con el UUID"), std::string::npos) << Log();
        // Nothing of the stamp is on the row; the answer waits in the record.
        EXPECT_EQ(Cfd("DocumentID", sales40, "CFDIFolioFiscal"), "");
        EXPECT_NE(Cfd("DocumentID", sales40, "CFDStatusID"), "3");
        EXPECT_EQ(Stamping("DocumentID", sales40, "State"), "1");
        EXPECT_NE(Stamping("DocumentID", sales40, "KeptAnswer"), "");
        EXPECT_EQ(Check({unit}, false), "");
        // `awaiting` names the answer as kept, and `--ask` asks the service
        // nothing about it (its record meets the same refusal, and the
        // answer stays kept): the next stamp run records it.
        const std::string uuid = sim->Sim().Stamps().back().uuid;
        for (const char* command : {"awaiting", "awaiting --ask"}) {
            SCOPED_TRACE(command);
            // The roads by which the service is asked what it holds.
            const auto asks = [this] { return sim->Sim().Counters()["requests.files"] + sim->Sim().Counters()["requests.query"]; };
            const long asked = asks();
            EXPECT_EQ(RunPlain(command), 1) << Log();
            EXPECT_NE(Log().find("Factura A-1003: el servicio lo timbr\xC3\xB3 con el UUID " + uuid +
                                 " y su respuesta est\xC3\xA1 guardada"),
                      std::string::npos)
                << Log();
            EXPECT_EQ(Log().find("sin respuesta del servicio"), std::string::npos) << Log();
            EXPECT_EQ(asks(), asked) << "the service was asked\n" << Log();
        }

        HostSql("DROP TRIGGER satSealRefused");
        const long sent = Sent();
        EXPECT_EQ(RunLogged(args), 0) << Log();
        EXPECT_EQ(Sent(), sent) << Log();
        EXPECT_EQ(Check({unit}, true), "") << Log();
        for (const char* column : {"CFDISelloDigitalSAT", "CFDIFechaCertificacion", "CFDSello"})
            EXPECT_NE(Cfd("DocumentID", sales40, column), "") << column;
        EXPECT_EQ(Stamping("DocumentID", sales40, "State"), "3");
        EXPECT_EQ(Stamping("DocumentID", sales40, "KeptAnswer"), "");
    }
}

// An owner is judged by its process only where its record provably names
// this machine, boot and pid namespace; any other by its lease: a lease
// that is no number is over, and one longer than a run holds one is held to
// the longest a run writes (its run may live on a clock that runs ahead).
TEST_F(RecordWhole, AnOwnerIsJudgedByItsProcessOnlyWhereItIsProvablyHere) {
    // This machine's parts: host|boot|pid|start|machine|pid namespace.
    const std::vector<std::string> here = Split(ThisRunId(), "|");
    ASSERT_EQ(here.size(), 6u);
    // A process that is gone.
    pid_t gone = 0;
    const char* argv[] = {"/bin/true", nullptr};
    ASSERT_EQ(posix_spawn(&gone, "/bin/true", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ::waitpid(gone, &status, 0);
    const std::string deadPid = std::to_string(gone);
    const long long now = static_cast<long long>(std::time(nullptr));
    auto owner = [&](const std::string& hostName, const std::string& boot, const std::string& machine,
                     const std::string& ns) {
        return hostName + "|" + boot + "|" + deadPid + "|" + here[3] + "|" + machine + "|" + ns + "#1";
    };
    const std::string otherBoot = "00000000-0000-4000-8000-000000000000";
    struct Case {
        const char* name;
        std::string owner;
        std::string lease;
        bool held;
    };
    const std::vector<Case> cases = {
        // Its process is gone and it is provably this machine's: over.
        {"here, gone", owner(here[0], here[1], here[4], here[5]), std::to_string(now + 500), false},
        // This host name with another boot: another machine, or this one
        // rebooted, cannot be told: its lease holds.
        {"this host name, another boot", owner(here[0], otherBoot, here[4], here[5]), std::to_string(now + 500),
         true},
        {"an earlier version's owner, another boot", here[0] + "|" + otherBoot + "|" + deadPid + "|1#1",
         std::to_string(now + 500), true},
        // Another pid namespace (a container sharing the kernel): its pids are not these.
        {"another pid namespace", owner(here[0], here[1], here[4], "pid:[1]"), std::to_string(now + 500), true},
        // A lease ran out.
        {"this host name, another boot, lease over", owner(here[0], otherBoot, here[4], here[5]),
         std::to_string(now - 10), false},
        // Malformed owners and leases, and leases no run writes.
        {"a malformed owner", here[0] + "|garbage#1", std::to_string(now - 10), false},
        {"a malformed owner, live lease", here[0] + "|garbage#1", std::to_string(now + 500), true},
        {"another machine, a lease a year ahead", owner("elsewhere", otherBoot, "m", "pid:[1]"),
         std::to_string(now + 365L * 24 * 3600), true},
        {"another machine, a lease that is no number", owner("elsewhere", otherBoot, "m", "pid:[1]"), "'soon'",
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCase("owner-" + std::to_string(++n));
        SetHostVersion("4.0");
        const std::string id = std::to_string(sales40);
        HostSql("INSERT INTO docDocumentCFDStamping (DocumentID, FinancialOperationID, State, Owner, LeaseUntil) "
                "VALUES (" + id + ", 0, 0, '" + c.owner + "', " + c.lease + ")");
        RunLogged("stamp --ids " + id);
        if (c.held) {
            EXPECT_NE(Log().find("en proceso en otra ejecuci"), std::string::npos) << Log();
            EXPECT_EQ(Sent(), 0) << Log();
        } else {
            EXPECT_EQ(Cfd("DocumentID", sales40, "CFDStatusID"), "3") << Log();
        }
    }
}

// Another run takes the document over while this run's request is out (its
// lease, as another machine reads it, ran out): the answer's record is that
// run's to write, and this run writes nothing of it.
TEST_F(RecordWhole, AnOutcomeIsWrittenOnlyByTheDocumentsOwner) {
    FreshCase("taken-over");
    SetHostVersion("4.0");
    // The service holds the request until the other run has taken the
    // document over: a gate, not a time a loaded machine may run past.
    struct TakenOverGate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    const auto gate = std::make_shared<TakenOverGate>();
    sim->Sim().RegisterAction("TIMBRAR", [gate](sim::ActionContext& ctx) {
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->open; });
        }
        return sim::StampService::Stamp(ctx);
    });
    const auto openGate = [gate] {
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->open = true;
        }
        gate->changed.notify_all();
    };
    const std::string id = std::to_string(sales40);
    const CrashRun run = Start("stamp --ids " + id);
    lastLog = run.log;
    // The request is out once its send is recorded (the service holds it).
    const std::string awaiting = "SELECT State FROM docDocumentCFDStamping WHERE DocumentID = " + id;
    for (int i = 0; i < 3000 && HostValue(awaiting) != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (HostValue(awaiting) != "1") openGate();
    ASSERT_EQ(HostValue(awaiting), "1") << Log();
    const std::string other = "elsewhere|b|1|1|m|pid:[1]#1";
    HostSql("UPDATE docDocumentCFDStamping SET Owner = '" + other + "', LeaseUntil = " +
            std::to_string(static_cast<long long>(std::time(nullptr)) + 500) + " WHERE DocumentID = " + id);
    openGate();
    CrashWait(run, std::chrono::seconds(90));
    EXPECT_NE(Log().find("en proceso en otra ejecuci"), std::string::npos) << Log();
    EXPECT_EQ(Cfd("DocumentID", sales40, "CFDIFolioFiscal"), "") << Log();
    EXPECT_EQ(Stamping("DocumentID", sales40, "Owner"), other);
    EXPECT_EQ(Stamping("DocumentID", sales40, "State"), "1");
}

// A stray stop point or crash layer variable in a person's environment, without
// the tests' own, changes nothing: the document is stamped and no undo
// journal is left beside the database.
TEST_F(RecordWhole, AStrayHookVariableChangesNothing) {
    FreshCase("stray-hooks");
    SetHostVersion("4.0");
    // (A clock a year on, were it moved, would find the certificate expired.)
    EXPECT_EQ(RunLogged("stamp --ids " + std::to_string(sales40),
                        "FISCORA_TEST_HOOKS= " + CrashStopAt("mark") + " " + kClockOffsetEnvironment + "=31536000"),
              0)
        << Log();
    // (Looked for before this test reads the host through the layer itself.)
    for (const char* suffix : {"", "-wal", "-journal"})
        EXPECT_FALSE(fs::exists(host + suffix + CrashLayer::kUndoSuffix)) << suffix;
    EXPECT_EQ(Cfd("DocumentID", sales40, "CFDStatusID"), "3") << Log();
}

} // namespace
} // namespace fiscora::test
