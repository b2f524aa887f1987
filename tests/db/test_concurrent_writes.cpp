// Runs at once on one host database: a transaction that reads before it
// writes waits for the others instead of failing on a stale snapshot.
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Variant.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace fiscora;
namespace fs = std::filesystem;

TEST(ConcurrentWrites, ReadThenWriteTransactionsOfSeveralConnectionsNeverSeeALock) {
    test::TempDir dir;
    const std::string path = (dir.path() / "host.db").string();
    SqliteConnection::Open(path)->RunScript(
        "CREATE TABLE counter (id INTEGER PRIMARY KEY, n INTEGER NOT NULL); INSERT INTO counter VALUES (1, 0);");

    constexpr int kRuns = 4, kRounds = 40;
    std::atomic<int> failures{0};
    std::string firstFailure;
    std::atomic<bool> failureTaken{false};
    std::vector<std::thread> runs;
    for (int r = 0; r < kRuns; ++r) {
        runs.emplace_back([&] {
            // One connection a run, as each process of the host opens its own.
            auto cn = SqliteConnection::Open(path);
            for (int i = 0; i < kRounds; ++i) {
                try {
                    cn->BeginTrans();
                    // The read comes first: the write below needs a snapshot
                    // no other run's commit has made stale.
                    auto rs = cn->OpenRecordset("SELECT n FROM counter WHERE id = 1", CursorType::ForwardOnly,
                                                LockType::ReadOnly);
                    const long n = CLng(rs->Value("n"));
                    std::this_thread::yield();
                    cn->Execute("UPDATE counter SET n = " + std::to_string(n + 1) + " WHERE id = 1");
                    cn->CommitTrans();
                } catch (const ComError& e) {
                    if (cn->InTransaction()) cn->RollbackTrans();
                    if (!failureTaken.exchange(true)) firstFailure = e.Description();
                    ++failures;
                }
            }
        });
    }
    for (auto& t : runs) t.join();
    EXPECT_EQ(failures.load(), 0) << firstFailure;
    // No update was lost: each read saw the count the last commit left.
    auto cn = SqliteConnection::Open(path);
    auto rs = cn->OpenRecordset("SELECT n FROM counter WHERE id = 1", CursorType::ForwardOnly, LockType::ReadOnly);
    EXPECT_EQ(CLng(rs->Value("n")), kRuns * kRounds);
}
