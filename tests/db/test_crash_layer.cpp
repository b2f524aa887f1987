// The test-only crash layer: writes made through it by processes that are
// then killed stay on disk until the power is cut; the cut keeps what a sync
// covered (whichever process synced) and drops the rest, and the database it
// leaves is whole.
#include "platform/db/CrashLayer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace fiscora;
using namespace fiscora::test;
namespace fs = std::filesystem;

namespace {

uintmax_t CrashLayerTestSize(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// Runs `statements` in turn on `db` through the crash layer in a child
// process that is then killed with -9 (nothing closed, nothing checkpointed).
// True when every statement ran. `walSizeFile`, when given, gets the log's
// size after the statements.
bool CrashLayerRunThenKill(const fs::path& db, const std::vector<std::string>& statements, const fs::path& walSizeFile = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!CrashLayer::Register(false)) ::_exit(3);
        sqlite3* c = nullptr;
        if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, CrashLayer::kVfsName) !=
            SQLITE_OK)
            ::_exit(4);
        for (const auto& s : statements)
            if (sqlite3_exec(c, s.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(5);
        if (!walSizeFile.empty()) {
            const std::string size = std::to_string(CrashLayerTestSize(db.string() + "-wal"));
            FILE* f = std::fopen(walSizeFile.c_str(), "w");
            if (!f) ::_exit(6);
            std::fputs(size.c_str(), f);
            std::fclose(f);
        }
        ::raise(SIGKILL);
        ::_exit(7);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The rows' texts in order, and whether the integrity check says "ok".
struct CrashLayerTestRead {
    std::vector<std::string> rows;
    std::string integrity;
};

CrashLayerTestRead CrashLayerReadBack(const fs::path& db) {
    CrashLayerTestRead r;
    sqlite3* c = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, "SELECT x FROM t ORDER BY rowid", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) r.rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (sqlite3_prepare_v2(c, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        r.integrity = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(c);
    return r;
}

void CrashLayerCreateTable(const fs::path& db, const char* journalMode) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    const std::string sql = std::string("PRAGMA journal_mode=") + journalMode +
                            "; CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('before');";
    ASSERT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(c);  // closed: everything so far is synced
}

struct CrashLayerCase {
    const char* name;
    const char* journalMode;
    // Each child process's statements, run one child after the other.
    std::vector<std::vector<std::string>> children;
    std::vector<std::string> rowsAfterCut;
};

const std::string kCrashLayerBig = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                          "INSERT INTO t SELECT 'filler' || i FROM n";

class CrashLayerCases : public ::testing::TestWithParam<CrashLayerCase> {};

TEST_P(CrashLayerCases, TheCutKeepsWhatASyncCoveredAndTheDatabaseIsWhole) {
    const CrashLayerCase& c = GetParam();
    TempDir temp;
    const fs::path db = temp.path() / "crash.db";
    CrashLayerCreateTable(db, c.journalMode);
    for (const auto& statements : c.children) ASSERT_TRUE(CrashLayerRunThenKill(db, statements));

    CrashLayer::CutPower(db);
    const CrashLayerTestRead after = CrashLayerReadBack(db);
    EXPECT_EQ(after.integrity, "ok");
    EXPECT_EQ(after.rows, c.rowsAfterCut);
    for (const char* suffix : {"", "-wal", "-journal"})
        EXPECT_FALSE(fs::exists(db.string() + suffix + CrashLayer::kUndoSuffix)) << suffix;
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CrashLayerCases,
    ::testing::Values(
        // A commit synced stays; the one after it, never synced, goes.
        CrashLayerCase{"SyncedStaysUnsyncedGoes", "WAL",
                       {{"PRAGMA synchronous=FULL", "INSERT INTO t VALUES ('synced')", "PRAGMA synchronous=NORMAL",
                         "INSERT INTO t VALUES ('unsynced')"}},
                       {"before", "synced"}},
        // One process's sync of the log makes another's earlier commit durable.
        CrashLayerCase{"ASyncByAnotherProcessCoversEarlierWrites", "WAL",
                       {{"PRAGMA synchronous=NORMAL", "INSERT INTO t VALUES ('first process')"},
                        {"PRAGMA synchronous=FULL", "INSERT INTO t VALUES ('second process')"}},
                       {"before", "first process", "second process"}},
        // Only checkpoints sync under synchronous=NORMAL: a commit after the
        // last one goes, those before it stay.
        CrashLayerCase{"ACheckpointSyncsWhatItCopied", "WAL",
                       {{"PRAGMA synchronous=NORMAL", "INSERT INTO t VALUES ('checkpointed')",
                         "PRAGMA wal_checkpoint(FULL)", "INSERT INTO t VALUES ('after the checkpoint')"}},
                       {"before", "checkpointed"}},
        // A rollback journal never synced: the database's own pages are
        // written back as they were.
        CrashLayerCase{"UnsyncedRollbackJournalRollsBackTheDatabase", "DELETE",
                       {{"PRAGMA synchronous=OFF", "INSERT INTO t VALUES ('unsynced')", kCrashLayerBig}},
                       {"before"}}),
    [](const ::testing::TestParamInfo<CrashLayerCase>& info) { return std::string(info.param.name); });

TEST(CrashLayer, AFileExtendedAfterItsLastSyncShrinksBack) {
    TempDir temp;
    const fs::path db = temp.path() / "crash.db";
    CrashLayerCreateTable(db, "WAL");
    const fs::path sizeFile = temp.path() / "wal-size";
    ASSERT_TRUE(CrashLayerRunThenKill(db, {"PRAGMA synchronous=FULL", "INSERT INTO t VALUES ('synced')"}, sizeFile));
    const uintmax_t syncedSize = std::stoull(ReadFileBytes(sizeFile));
    ASSERT_TRUE(CrashLayerRunThenKill(db, {"PRAGMA synchronous=NORMAL", kCrashLayerBig}));
    ASSERT_GT(CrashLayerTestSize(db.string() + "-wal"), syncedSize);  // the killed process's commit is on disk

    const CrashLayer::Cut cut = CrashLayer::CutPower(db);
    EXPECT_EQ(CrashLayerTestSize(db.string() + "-wal"), syncedSize);
    EXPECT_GT(cut.writesDropped, 0);
    EXPECT_TRUE(cut.sharedMemoryRemoved);
    const CrashLayerTestRead after = CrashLayerReadBack(db);
    EXPECT_EQ(after.integrity, "ok");
    EXPECT_EQ(after.rows, (std::vector<std::string>{"before", "synced"}));
}

TEST(CrashLayer, AKillAloneLosesNothing) {
    // Without the cut the killed process's commits are all there: the page
    // cache survives a kill, only a power cut takes them.
    TempDir temp;
    const fs::path db = temp.path() / "crash.db";
    CrashLayerCreateTable(db, "WAL");
    ASSERT_TRUE(CrashLayerRunThenKill(db, {"PRAGMA synchronous=NORMAL", "INSERT INTO t VALUES ('unsynced')"}));
    const CrashLayerTestRead after = CrashLayerReadBack(db);
    EXPECT_EQ(after.rows, (std::vector<std::string>{"before", "unsynced"}));
    EXPECT_EQ(after.integrity, "ok");
}

} // namespace
