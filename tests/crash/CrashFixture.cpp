/*
 * Runs command processes over a copied host database and a simulated service, kills them or cuts
 * their power, and compares what both sides hold afterwards. SetUp makes one template; FreshCase
 * must come before any Start, since it makes the database copy, the simulator and the output
 * folder that the command lines name. CrashWait or CrashEnded reaps a run, and CutPower needs
 * every run gone. Check then reads the database through the crash layer and matches its rows with
 * the simulator's stamps.
 */
#include "tests/crash/CrashFixture.h"

#include "platform/db/CrashLayer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <csignal>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; posix_spawn passes it on, so the child inherits
// the test's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace fiscora::test {

CrashRun CrashSpawn(const fs::path& binary, const std::string& environment, const std::string& args,
                    const fs::path& log) {
    // exec replaces the shell with env, and env replaces itself with the binary, so run.pid is the
    // binary's own pid and its exit status reaches waitpid directly. The paths stand in single
    // quotes and must not contain one; environment and args are left for the shell to split into
    // words.
    const std::string command = "exec env FISCORA_HOME='" + ResourcesDir().string() + "' " + TestHooksAssignment() +
                                " " + environment + " '" +
                                binary.string() + "' " + args + " </dev/null >'" + log.string() + "' 2>&1";
    // The log exists from the start: a run killed before its shell opened it
    // leaves it empty, which is what a kill leaves, not a fault of the case.
    std::ofstream{log, std::ios::binary | std::ios::trunc};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its pid, so killpg(run.pid)
    // reaches it and its children but not the test process.
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    CrashRun run;
    run.log = log;
    // On failure the pid is unspecified, so 0 marks a run that never started: CrashKill skips it,
    // and CrashWait and CrashEnded report -1.
    if (posix_spawn(&run.pid, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ) != 0) run.pid = 0;
    posix_spawnattr_destroy(&attr);
    return run;
}

void SimRequestLog::Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
}

std::vector<std::string> SimRequestLog::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made under the lock, so the caller can go through it while Add goes on
    // appending.
    return lines_;
}

std::size_t SimRequestLog::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

SimLogEntry ReadSimLogLine(const std::string& line) {
    // "<at> <method> <route>[ action=<key>][ document=<id>] -> <outcome> (<n> ms)"
    SimLogEntry e;
    const std::size_t arrow = line.find(" -> ");
    // Without an arrow the position is npos and the whole line becomes the head; the outcome then
    // stays empty.
    const std::string head = line.substr(0, arrow);
    const auto field = [&](const char* name) {
        const std::size_t at = head.find(std::string(" ") + name + "=");
        if (at == std::string::npos) return std::string();
        // For "action", at + 2 + 6 skips the space, the six letters and the equals sign. When no
        // space follows the value, the length is larger than what is left and substr stops at the
        // end of the head.
        const std::size_t from = at + 2 + std::char_traits<char>::length(name);
        return head.substr(from, head.find(' ', from) - from);
    };
    e.action = field("action");
    e.document = field("document");
    if (arrow != std::string::npos) {
        e.outcome = line.substr(arrow + 4);
        // The last " (" is taken, so only the closing time is cut: "refused 308 (12 ms)" becomes
        // "refused 308".
        const std::size_t took = e.outcome.rfind(" (");
        if (took != std::string::npos) e.outcome.resize(took);
    }
    return e;
}

std::string UntoldRefusals(const std::vector<std::string>& lines, const std::set<std::string>& told) {
    std::string wrong;
    for (const std::string& line : lines) {
        const SimLogEntry e = ReadSimLogLine(line);
        // The outcome must start with "refused ", so "fault refused 300" passes. substr(8) leaves
        // the code: "refused 308" is looked up in told as "308".
        const bool refused = e.outcome.rfind("refused ", 0) == 0 && !told.count(e.outcome.substr(8));
        if (refused || e.outcome == "status invalid") wrong += "the service refused untold: " + line + "\n";
    }
    return wrong;
}

long SoakSetting(const char* name, long fallback) {
    const char* v = std::getenv(name);
    // Unset and empty both give the fallback.
    return v && *v ? std::atol(v) : fallback;
}

void PrintFailedSeeds(const std::string& soak, const std::vector<unsigned long>& seeds, long rounds) {
    if (seeds.empty()) return;
    std::cout << soak << ": " << seeds.size() << " of " << rounds << " rounds failed; their seeds:";
    for (const unsigned long s : seeds) std::cout << " " << s;
    std::cout << " (one again: make soak ROUNDS=1 SEED=<seed>)\n";
}

std::string CrashStopAt(const std::string& step) { return "FISCORA_STAMP_KILL_AT=" + step; }

void CrashKill(const CrashRun& run) {
    // killpg with 0 would signal the caller's own group, so a run that never started must be
    // skipped.
    if (run.pid > 0) ::killpg(run.pid, SIGKILL);
}

int CrashWait(const CrashRun& run, std::chrono::milliseconds limit) {
    if (run.pid <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // WNOHANG makes waitpid return 0 while the child still runs, which lets the loop keep its
        // own time limit. A negative result, as for a child already reaped, gives -1.
        const pid_t done = ::waitpid(run.pid, &status, WNOHANG);
        if (done == run.pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() >= until) {
            // SIGKILL cannot be caught, so the blocking wait that follows can be relied on to reap
            // the child. The result is then 128 + 9 = 137, unless the run had just ended by
            // itself.
            CrashKill(run);
            ::waitpid(run.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What the run started (a renderer) goes with it.
    ::killpg(run.pid, SIGKILL);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The call that first returns true reaps the child. A later call for the same run still returns
// true but sets exit to -1, so the caller must keep the first code. While the run goes on, exit is
// left untouched.
bool CrashEnded(const CrashRun& run, int& exit) {
    if (run.pid <= 0) {
        exit = -1;
        return true;
    }
    int status = 0;
    const pid_t done = ::waitpid(run.pid, &status, WNOHANG);
    if (done == 0) return false;
    ::killpg(run.pid, SIGKILL);
    exit = done < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return true;
}

void CrashHost::SetUp() {
    binary = BuildDir() / "cli" / "fiscora";
    // GTEST_SKIP returns from SetUp, so nothing below runs and the test body is skipped.
    if (!fs::exists(binary)) GTEST_SKIP() << "the fiscora command is not built";
    CliHost::SetUp();
    Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
    sales40 = Id("A", "1003");
    sales33 = Id("B", "2003");
    sales32 = Id("A", "1002");
    payroll32 = payroll.at("N-1");
    // The host is closed: every case copies it, and the copies' runs are the
    // only ones that write.
    templateHost = (fs::path(demo.hostFolder) / "crash-template.db").string();
    // VACUUM INTO writes a complete, consistent database into one file with no -wal beside it, so
    // FreshCase can make a case with a plain file copy.
    Sql("VACUUM INTO '" + templateHost + "'");
    frmProgress::Unload();
    main.reset();
    // The thread's settings can hold shared references to the engine and its connection, which
    // engine.reset() alone would not release.
    Settings() = ThreadSettings{};
    engine.reset();
    // HostSql, HostValue and Check open the database in this process by the layer's VFS name, and
    // sqlite3_open_v2 fails for a name that is not registered.
    CrashLayer::Register(false);
}

void CrashHost::TearDown() {
    CliHost::TearDown();
}

std::string CrashHost::FreshCase(const std::string& name) {
    // The case before goes (a long soak makes hundreds).
    if (!host.empty()) {
        std::error_code ec;
        // SQLite would take a leftover -wal or -journal for part of a new database of the same
        // name, so the side files go too, each with its undo file. Errors go into ec because some
        // of these files need not exist.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            fs::remove(host + suffix, ec);
            fs::remove(host + suffix + CrashLayer::kUndoSuffix, ec);
        }
        fs::remove_all(caseFolder, ec);
    }
    sim.reset();
    requestLog = std::make_shared<SimRequestLog>();
    sim::SimOptions options;
    // The lambda holds the shared pointer by value, so this simulator keeps writing to its own log
    // even once requestLog points to another one.
    options.log = [log = requestLog](const std::string& line) { log->Add(line); };
    sim = std::make_unique<SimServer>(options);
    caseFolder = temp->path() / ("case-" + name);
    fs::create_directories(caseFolder / "out");
    host = (fs::path(demo.hostFolder) / ("case-" + name + ".db")).string();
    fs::copy_file(templateHost, host, fs::copy_options::overwrite_existing);
    return host;
}

CrashRun CrashHost::Start(const std::string& args, const std::string& environment) {
    // FreshCase does not reset the counter, so log numbers go on rising from one case to the next
    // and two runs of a case never share a log.
    const fs::path log = caseFolder / ("run-" + std::to_string(++runs) + ".log");
    return CrashSpawn(binary, std::string(CrashLayer::kEnvironment) + "=1 " + environment,
                      args + " --db '" + host + "' --service " + sim->BaseUrl() + " --out '" +
                          (caseFolder / "out").string() + "'",
                      log);
}

CrashRun CrashHost::StartPlain(const std::string& args, const std::string& environment) {
    const fs::path log = caseFolder / ("run-" + std::to_string(++runs) + ".log");
    return CrashSpawn(binary, std::string(CrashLayer::kEnvironment) + "=1 " + environment,
                      args + " --db '" + host + "' --service " + sim->BaseUrl(), log);
}

int CrashHost::Run(const std::string& args, const std::string& environment) {
    return CrashWait(Start(args, environment), std::chrono::seconds(90));
}

void CrashHost::PassServiceTime(std::chrono::seconds offset) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits up to a minute for the count to reach 0. On timeout ADD_FAILURE marks the test as
    // failed without leaving it, so the clock is still moved and the case goes on.
    while (sim->Sim().RequestsInProcess() > 0) {
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "the service still answers " << sim->Sim().RequestsInProcess() << " requests after a minute";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sim->Sim().SetClockOffset(offset);
}

void CrashHost::CutPower() { CrashLayer::CutPower(host); }

void CrashHost::SetHostVersion(const std::string& version) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host.c_str(), &db), SQLITE_OK);
    const std::string sql = "INSERT OR REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES "
                            "('CFDIAnexo20', '" + version + "'), ('CFDIVerAnexo20', '" + version + "')";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

void CrashHost::HostSql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE, CrashLayer::kVfsName), SQLITE_OK);
    // A process may still hold a lock, so SQLite retries for up to 5000 ms before it answers
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::string CrashHost::HostValue(const std::string& query) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE, CrashLayer::kVfsName) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        // A failed query, no row and NULL all leave the value empty. The type is checked before
        // the text because sqlite3_column_text gives a null pointer for NULL, from which no
        // std::string can be built.
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
            sqlite3_column_type(st, 0) != SQLITE_NULL)
            value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

namespace {

// The host's rows, read through the crash layer (so the checkpoint of this
// connection's close counts as the sync it is).
struct CrashRowRead {
    // The query reads a missing id as 0, and rowOf relies on that 0 to tell a document's row from
    // a payment's.
    int32_t documentId = 0, financialOperationId = 0;
    int status = 0;
    std::string uuid;
};

// UUIDs from the host and from the service both pass through here, so a difference in letter case
// is no mismatch. The unsigned char parameter matters: toupper is undefined for negative values
// other than EOF.
std::string CrashUpper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

} // namespace

// Gathers every finding instead of stopping at the first. With finished false, a unit without a
// stamp, or with one the host has not recorded, is accepted, since a crash can leave either; with
// finished true both are reported.
std::string CrashHost::Check(const std::vector<CrashUnit>& units, bool finished) {
    std::ostringstream wrong;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE, CrashLayer::kVfsName) != SQLITE_OK) {
        // A failed open can still hand back a handle, which has to be closed as well; closing null
        // does nothing.
        sqlite3_close(db);
        return "the host cannot be opened";
    }
    sqlite3_busy_timeout(db, 5000);
    std::vector<CrashRowRead> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        const std::string verdict = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        if (verdict != "ok") wrong << "integrity_check: " << verdict << "\n";
    }
    sqlite3_finalize(st);
    if (sqlite3_prepare_v2(db,
                           "SELECT IFNULL(DocumentID, 0), IFNULL(FinancialOperationID, 0), IFNULL(CFDStatusID, 0), "
                           "IFNULL(CFDIFolioFiscal, '') FROM docDocumentCFD",
                           -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            CrashRowRead r;
            r.documentId = sqlite3_column_int(st, 0);
            r.financialOperationId = sqlite3_column_int(st, 1);
            r.status = sqlite3_column_int(st, 2);
            r.uuid = CrashUpper(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
            rows.push_back(r);
        }
    } else {
        wrong << "docDocumentCFD cannot be read: " << sqlite3_errmsg(db) << "\n";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);

    const auto stamps = sim->Sim().Stamps();
    // Document and operation ids may be equal numbers, so the other id must be 0: key 7 of a
    // payments unit needs financialOperationId 7 and documentId 0. The pointer refers into rows,
    // which no longer changes.
    auto rowOf = [&](const CrashUnit& u, int32_t key) -> const CrashRowRead* {
        for (const auto& r : rows)
            if ((u.payments ? r.financialOperationId : r.documentId) == key &&
                (u.payments ? r.documentId == 0 : r.financialOperationId == 0))
                return &r;
        return nullptr;
    };
    for (const auto& u : units) {
        // Stamps under any of the unit's keys go into one list, so a receipt stamped under two of
        // its payments shows up as two stamps.
        std::vector<std::string> made;
        for (const auto& s : stamps)
            for (int32_t key : u.keys)
                if (s.documentId == std::to_string(key)) made.push_back(CrashUpper(s.uuid));
        if (made.size() > 1) {
            wrong << u.name << ": " << made.size() << " stamps at the service:";
            for (const auto& m : made) wrong << " " << m;
            wrong << "\n";
        }
        // The host records only what the service holds.
        for (int32_t key : u.keys) {
            const CrashRowRead* r = rowOf(u, key);
            if (r && !r->uuid.empty() && std::find(made.begin(), made.end(), r->uuid) == made.end())
                wrong << u.name << ": row " << key << " holds " << r->uuid << ", which the service did not make for it\n";
        }
        // The rules above hold at any moment, even straight after a crash; those below only once
        // the unit's work is done.
        if (!finished) continue;
        // With several stamps there is no single one to hold the rows against, and they were
        // reported above, so only the lack of one is named here.
        if (made.size() != 1) {
            if (made.empty()) wrong << u.name << ": no stamp at the service\n";
            continue;
        }
        for (int32_t key : u.keys) {
            const CrashRowRead* r = rowOf(u, key);
            if (!r || r->status != 3 || r->uuid != made.front())
                wrong << u.name << ": row " << key << " is " << (r ? std::to_string(r->status) + " " + r->uuid : "missing")
                      << ", the service's stamp " << made.front() << "\n";
        }
    }
    // A stamp is on no other sales document than its own.
    for (const auto& s : stamps) {
        // Stamps and rows outside the given units are compared too. Payment rows, with documentId
        // 0, are passed over.
        const std::string uuid = CrashUpper(s.uuid);
        for (const auto& r : rows)
            if (r.uuid == uuid && r.documentId > 0 && std::to_string(r.documentId) != s.documentId)
                wrong << "stamp " << uuid << " of document " << s.documentId << " is recorded on document "
                      << r.documentId << "\n";
    }
    return wrong.str();
}

} // namespace fiscora::test
