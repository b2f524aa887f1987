#pragma once
// How a connection waits for the write lock another connection holds (the
// connection's busy handler).
//
// SQLite's own time-out gives up after a fixed time whoever holds the lock.
// Several runs of the command over one host take the lock in turns, each
// for a short transaction: with five at once a run could meet the lock held
// by one run after another, longer in all than the time-out, and its batch
// ended on "database is locked" though every holder was moving. Here a
// connection waits while others are committing (the write-ahead log
// changes), and gives up only when nobody committed for kStallMs (a holder
// that keeps the lock without writing: a host's own long transaction, a
// process stopped while it held it) or after kLongestMs in all; the
// statement then fails with "database is locked", as before, and the
// caller reports it.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace fiscora {

class WriteLockWait {
public:
    static constexpr int kStallMs = 5000;
    static constexpr int kLongestMs = 120000;

    // Where the wait reads the time: the steady clock, or one a test moves
    // so that its bounds are tried without waiting them out.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Waits on `db` (whose main database is the file at `path`); installs
    // itself as its busy handler. Keep it alive while the handle is open.
    WriteLockWait(sqlite3* db, const std::string& path, Clock clock = &std::chrono::steady_clock::now);
    WriteLockWait(const WriteLockWait&) = delete;
    WriteLockWait& operator=(const WriteLockWait&) = delete;

    // The time spent waiting since the last call (for the write trace).
    int64_t TakeWaitedNs();

private:
    static int Handler(void* self, int count);
    bool KeepWaiting(int count);

    // What the log file looks like: a commit by any connection changes it.
    struct LogLook {
        int64_t size = -1, changedNs = -1, inode = -1;
        bool operator==(const LogLook&) const = default;
    };
    LogLook Look() const;

    std::string logPath_;
    Clock clock_;
    std::chrono::steady_clock::time_point began_{}, lastProgress_{};
    LogLook lastLook_;
    int64_t waitedNs_ = 0;
};

} // namespace fiscora
