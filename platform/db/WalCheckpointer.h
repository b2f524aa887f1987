#pragma once
// Copies a database's write-ahead log into the database on a thread of its
// own, through a connection of its own, instead of inside the commit that
// crosses the log's bound.
//
// SQLite's own checkpoint runs in that commit, file syncs included: the
// thread that committed (a host's document, a service request) waited for
// the disk, 4 ms a time with eight hosts writing. Here the commit only
// counts the log and wakes the checkpoint thread. The copy is passive: the
// watched connection goes on reading and committing meanwhile. If the log
// still grows past kFramesMost (the thread cannot keep up, or cannot open
// its connection), the committing connection copies it itself, after the
// thread's copy under way if any, as SQLite's own checkpoint did: the log
// stays bounded.
//
// Destroy the checkpointer before closing the watched connection: that
// connection is then the last one to the file, and its close copies the rest
// of the log and removes it.
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace fiscora {

class WalCheckpointer {
public:
    static constexpr int kFrames = 1000;     // SQLite's own bound
    static constexpr int kFramesMost = 4000; // past it, inside the commit

    // Takes over the checkpoints of `db`'s main database (its wal hook). The
    // thread starts on the first checkpoint it is asked for.
    explicit WalCheckpointer(sqlite3* db);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Checkpoints that copied the whole log so far: on the thread, and inside
    // a commit.
    int CopiedOnThread() const { return copiedOnThread_.load(); }
    int CopiedInCommit() const { return copiedInCommit_.load(); }

private:
    static int Hook(void* self, sqlite3* db, const char* name, int frames);
    void AfterCommit(sqlite3* db, const char* name, int frames);
    void Run();
    void Settle(int rc, int logFrames, int copied, std::atomic<int>& copiedCount);

    sqlite3* watched_;
    std::string path_;
    sqlite3* own_ = nullptr;      // opened by the thread
    std::atomic<int> frames_{0};  // frames in the log after the last commit
    std::atomic<int> checkpointAt_{kFrames};
    std::atomic<int> copiedOnThread_{0};
    std::atomic<int> copiedInCommit_{0};
    std::mutex copyMutex_;        // one copy at a time
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool closing_ = false;
    std::thread thread_;          // started on the first wake
};

} // namespace fiscora
