// The write-ahead log copied outside the commits: by the checkpoint thread
// while the log stays under its outer bound, inside the commit past it, and
// the log removed when the last connection closes.
#include "platform/db/SqliteConnection.h"
#include "platform/db/WalCheckpointer.h"
#include "platform/runtime/Variant.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

using namespace fiscora;
namespace fs = std::filesystem;

namespace {

sqlite3* OpenWal(const fs::path& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    // The checkpoint thread's connection may hold a lock for a moment while
    // a commit begins, longer on a loaded machine: the writer waits for it,
    // as the host's connection does.
    sqlite3_busy_timeout(db, 30000);
    sqlite3_exec(db, "PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE t (id INTEGER PRIMARY KEY, body BLOB);",
                 nullptr, nullptr, nullptr);
    return db;
}

// One commit of `rows` rows of close to a page each.
void Commit(sqlite3* db, int rows) {
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < rows; ++i)
        ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t (body) VALUES (zeroblob(900))", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
}

int64_t Rows(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t", -1, &st, nullptr);
    sqlite3_step(st);
    const int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

// Waits (at most five seconds) for the checkpoint thread's first whole copy.
bool CopiedOnThread(const WalCheckpointer& c) {
    for (int i = 0; i < 500 && c.CopiedOnThread() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return c.CopiedOnThread() > 0;
}

uintmax_t SizeOr0(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// The log's frames after one more commit, as a passive checkpoint reports them.
int LogFrames(sqlite3* db) {
    int logFrames = -1, copied = -1;
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
    return logFrames;
}

// A database in WAL mode in a folder of its own.
class WalFile : public ::testing::Test {
protected:
    void TearDown() override {
        if (db) sqlite3_close(db);
    }
    // Closes the connection (the last one to the file).
    void Close() {
        sqlite3_close(db);
        db = nullptr;
    }
    fs::path Log() const { return path.string() + "-wal"; }

    test::TempDir dir;
    fs::path path = dir.path() / "a.db";
    sqlite3* db = OpenWal(path);
};

TEST_F(WalFile, CopiesTheLogOnItsThreadAndTheLogStartsAgain) {
    {
        WalCheckpointer checkpointer(db);
        // Commits past the bound: none of them copies the log itself.
        for (int i = 0; i < 10; ++i) Commit(db, 20);
        Commit(db, WalCheckpointer::kFrames);
        ASSERT_TRUE(CopiedOnThread(checkpointer));
        EXPECT_EQ(checkpointer.CopiedInCommit(), 0);
        // Copied whole, with no commit since the copy began: the next commit
        // starts the log again.
        Commit(db, 5);
        EXPECT_LT(LogFrames(db), 20);
    }
}

// A writer faster than the copies (7,200 pages written): the log still stays
// near its outer bound, the commits past it copying it themselves. (A commit
// that comes while the thread copies may find the log busy and append; the
// next one copies again.)
TEST_F(WalFile, TheLogStaysBoundedUnderAFastWriter) {
    {
        WalCheckpointer checkpointer(db);
        for (int i = 0; i < 360; ++i) {
            Commit(db, 20);
            ASSERT_LT(SizeOr0(Log()), uintmax_t{WalCheckpointer::kFramesMost + WalCheckpointer::kFrames} * 1100);
        }
    }
    EXPECT_EQ(Rows(db), 360 * 20);
    Close();
    // The last connection closed: the log copied and removed.
    EXPECT_FALSE(fs::exists(Log()));
    sqlite3* again = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.string().c_str(), &again, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(Rows(again), 360 * 20);
    sqlite3_close(again);
}

TEST_F(WalFile, ALogPastItsOuterBoundIsCopiedInsideTheCommit) {
    {
        WalCheckpointer checkpointer(db);
        Commit(db, WalCheckpointer::kFramesMost + 100);
        EXPECT_EQ(checkpointer.CopiedInCommit(), 1);
    }
    Close();
    EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(WalFile, AReaderHoldingTheLogKeepsItButNothingIsLost) {
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.string().c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    {
        WalCheckpointer checkpointer(db);
        Commit(db, 10);
        // A read transaction left open on the first commits: the copies stop
        // at its snapshot, the log grows, and the commits go on.
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = 0; i < 120; ++i) Commit(db, 20);
        EXPECT_EQ(Rows(reader), 10);
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        EXPECT_EQ(Rows(reader), 10 + 120 * 20);
    }
    sqlite3_close(reader);
    Close();
    EXPECT_FALSE(fs::exists(Log()));
}

TEST(WalCheckpointer, ADatabaseInMemoryIsLeftAlone) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, body BLOB);", nullptr, nullptr, nullptr);
    {
        WalCheckpointer checkpointer(db);
        Commit(db, 50);
        EXPECT_EQ(checkpointer.CopiedOnThread() + checkpointer.CopiedInCommit(), 0);
    }
    EXPECT_EQ(Rows(db), 50);
    sqlite3_close(db);
}

// The host's connection: many commits, then a close that leaves no log.
TEST(WalCheckpointer, AHostConnectionClosesWithItsLogCopied) {
    test::TempDir dir;
    const fs::path path = dir.path() / "host.db";
    {
        auto cn = SqliteConnection::Open(path.string());
        cn->RunScript("CREATE TABLE t (id INTEGER PRIMARY KEY, body BLOB);");
        for (int i = 0; i < 400; ++i) cn->RunScript("INSERT INTO t (body) VALUES (zeroblob(8000));");
        cn->Close();
    }
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    auto cn = SqliteConnection::Open(path.string());
    EXPECT_EQ(CLng(cn->Scalar("SELECT COUNT(*) FROM t")), 400);
}

} // namespace
