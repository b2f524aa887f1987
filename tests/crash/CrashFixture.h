#pragma once
// Power cuts and kills of `fiscora` processes over one host, against the
// simulator: the host the command tests use (4.0, 3.3 and 3.2 sales, 3.2
// payroll, payments), copied fresh for each case beside the original (its
// certificates and key stay where the copy looks for them), the runs started
// as child processes under the crash layer (platform/db/CrashLayer.h), and
// the checks of what the service holds against what the host records.
#include "tests/cli/CliFixture.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fiscora::test {

// What a document (or a receipt's payments) must end with: the keys the
// service is asked under (DocumentID, or the first payment's
// FinancialOperationID) and the host rows that carry its stamp.
struct CrashUnit {
    std::string name;
    bool payments = false;          // FinancialOperationID rows
    std::vector<int32_t> keys;      // every key of the unit (a receipt: each of its payments)
};

// A `fiscora` run as a child process in a process group of its own (a kill
// takes what it started), its input closed, its output into `log`.
struct CrashRun {
    pid_t pid = 0;
    std::filesystem::path log;
};

CrashRun CrashSpawn(const std::filesystem::path& binary, const std::string& environment, const std::string& args,
                    const std::filesystem::path& log);
// The run's exit code, or 128 + the signal that ended it; a run still going
// after `limit` is killed (and reported as killed).
int CrashWait(const CrashRun& run, std::chrono::milliseconds limit);
void CrashKill(const CrashRun& run);
// Whether the run has ended, without waiting: its exit code (as CrashWait
// gives it) in `exit`; what it started goes with it.
bool CrashEnded(const CrashRun& run, int& exit);

// A soak's setting from the environment (FISCORA_SOAK_ROUNDS, ...), or `fallback`.
long SoakSetting(const char* name, long fallback);
// A soak's closing line when rounds failed: their seeds, and how to run one again.
void PrintFailedSeeds(const std::string& soak, const std::vector<unsigned long>& seeds, long rounds);

// The simulator's request log of a case: one line a request, written as the
// service answers it (sim::SimOptions::log), in that order.
class SimRequestLog {
public:
    void Add(const std::string& line);
    std::vector<std::string> Lines() const;
    std::size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One line of that log, read: the action (or route key) it was asked under,
// the document it named and the outcome ("stamped <uuid>", "refused 308",
// "fault refused 300", "delayed cancelled", "lost stamped <uuid>", ...).
struct SimLogEntry {
    std::string action, document, outcome;
};
SimLogEntry ReadSimLogLine(const std::string& line);

// The refusals in `lines` the service was not told to give: every refusal a
// fault did not make ("fault refused ..." is one the test set), but those of
// the codes in `told` (a refusal the case's own setting makes the service
// give, such as the date refusal once its clock is moved days on), and every
// status query whose printed expression the service could not read. ""
// when there is none; else one line each.
std::string UntoldRefusals(const std::vector<std::string>& lines, const std::set<std::string>& told = {});

// The environment that stops a run dead at a step of its stamp ("claim",
// "mark", "answer", "record", "files"; see `StampStep`, core/stamp/StampClaim.h).
std::string CrashStopAt(const std::string& step);

class CrashHost : public CliHost {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh copy of the host as SetUp left it, in the host folder, with a
    // fresh simulator and output folder: the copy's path.
    std::string FreshCase(const std::string& name);
    // Starts `fiscora <args> --db <host> --service <sim> --out <out>` under the
    // crash layer, with `environment` ("NAME=value ...") added.
    CrashRun Start(const std::string& args, const std::string& environment = {});
    // Starts `fiscora <args> --db <host> --service <sim>` under the crash
    // layer (a command that takes no output folder: `cancel`), with
    // `environment` ("NAME=value ...") added.
    CrashRun StartPlain(const std::string& args, const std::string& environment = {});
    // Runs it to its end: its exit code (see CrashWait).
    int Run(const std::string& args, const std::string& environment = {});
    // Drops every write to the host not synced yet; every run must be gone.
    void CutPower();
    // Moves the service's clock `offset` on, as days passing would: first
    // the requests the service is still answering (a run killed while its
    // request was delayed) are answered, so no request of "days ago" is
    // still going once the days have passed.
    void PassServiceTime(std::chrono::seconds offset);
    // The CFDI version the current case's host issues ("4.0", "3.3", "3.2").
    void SetHostVersion(const std::string& version);
    // Runs `statement` on the host (through the crash layer, which holds
    // what the runs wrote and did not sync).
    void HostSql(const std::string& statement);
    // The first value `query` reads from the host ("" for none or NULL).
    std::string HostValue(const std::string& query);

    // The checks, as texts naming what is wrong ("" when it holds): the
    // database is whole; no unit has more than one stamp at the service; each
    // stamp the service made is recorded on no other document than its own;
    // `finished`: each unit has exactly one stamp, recorded on all its rows
    // with status 3.
    std::string Check(const std::vector<CrashUnit>& units, bool finished);

    std::filesystem::path binary;
    // The current case's simulator's requests (FreshCase starts it anew).
    std::shared_ptr<SimRequestLog> requestLog = std::make_shared<SimRequestLog>();
    std::string host;                 // the current case's database
    std::filesystem::path caseFolder; // its logs and output
    int runs = 0;
    // The demo documents the cases stamp.
    int32_t sales40 = 0, sales33 = 0, sales32 = 0, payroll32 = 0;
    std::string templateHost;
};

} // namespace fiscora::test
