// The bounds of a connection's wait for the write lock, tried on a clock the
// test moves: a wait ends once nobody committed for the stall bound, and,
// however busy the other writers keep the log, two minutes after it began.
#include "platform/db/WriteLockWait.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>

using namespace fiscora;
namespace fs = std::filesystem;

namespace {

sqlite3* Open(const fs::path& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    return db;
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

} // namespace

TEST(WriteLockWait, AWaitEndsAtItsStallBoundOrItsLongestBoundOnTheClockItReads) {
    using namespace std::chrono;
    struct Case {
        const char* holder;
        bool commits;     // the holder commits between the waiter's looks
        seconds expected; // when the waiter gives up
    };
    const Case cases[] = {
        {"a holder that keeps the lock without writing", false, seconds(5)},
        {"holders that commit one after another", true, seconds(120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        test::TempDir dir;
        const fs::path path = dir.path() / "host.db";
        sqlite3* holder = Open(path);
        // Every commit lengthens the log: no checkpoint starts it over.
        ASSERT_TRUE(Exec(holder, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=0;"
                                 "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER)"));
        ASSERT_TRUE(Exec(holder, "BEGIN IMMEDIATE; INSERT INTO t (n) VALUES (0)"));

        // Each look at the clock moves it a second on; while the holder
        // commits, it commits and takes the lock again before each look, as
        // a stream of short writers would. Past ten minutes it stops, so
        // that a wait without a longest bound ends on the stall bound.
        const steady_clock::time_point start = steady_clock::now();
        steady_clock::duration moved{};
        const auto clock = [&] {
            moved += seconds(1);
            if (c.commits && moved < minutes(10)) {
                EXPECT_TRUE(Exec(holder, "COMMIT; BEGIN IMMEDIATE; INSERT INTO t (n) VALUES (1)"));
            }
            return start + moved;
        };
        sqlite3* waiter = Open(path);
        {
            WriteLockWait wait(waiter, path.string(), clock);
            EXPECT_EQ(sqlite3_exec(waiter, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
        }
        sqlite3_close(waiter);
        Exec(holder, "ROLLBACK");
        sqlite3_close(holder);
        // The bound is reached on the look that gives up: a look or two (a
        // second each) past it at most.
        EXPECT_GE(moved, c.expected);
        EXPECT_LE(moved, c.expected + seconds(3)) << "gave up "
                                                  << duration_cast<seconds>(moved).count() << " s after it began";
    }
}
