#include "platform/db/WalCheckpointer.h"

#include <algorithm>

namespace fiscora {

WalCheckpointer::WalCheckpointer(sqlite3* db) : watched_(db) {
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    // A database in memory or in a temporary file has no log to copy.
    if (!file || !*file) return;
    path_ = file;
    sqlite3_wal_hook(watched_, &WalCheckpointer::Hook, this);
}

WalCheckpointer::~WalCheckpointer() {
    if (!path_.empty()) sqlite3_wal_hook(watched_, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    if (own_) sqlite3_close_v2(own_);
}

int WalCheckpointer::Hook(void* self, sqlite3* db, const char* name, int frames) {
    static_cast<WalCheckpointer*>(self)->AfterCommit(db, name, frames);
    return SQLITE_OK;
}

void WalCheckpointer::AfterCommit(sqlite3* db, const char* name, int frames) {
    const int before = frames_.exchange(frames);
    // Fewer frames than after the last commit: the log started again from its
    // beginning, its earlier frames all copied.
    if (frames < before) checkpointAt_.store(kFrames);
    if (frames >= kFramesMost) {
        // After the thread's copy, if one is under way (a passive checkpoint
        // would find it busy and copy nothing).
        std::lock_guard<std::mutex> one(copyMutex_);
        int logFrames = 0, copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
        Settle(rc, logFrames, copied, copiedInCommit_);
        return;
    }
    if (frames < checkpointAt_.load()) return;
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        if (closing_) return;
        wanted_ = true;
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
}

void WalCheckpointer::Run() {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    for (;;) {
        wake_.wait(lock, [this] { return wanted_ || closing_; });
        if (closing_) return;
        wanted_ = false;
        lock.unlock();
        // A new connection knows the database is in WAL mode only once it has
        // read its header: until then its checkpoints copy nothing.
        if (!own_) {
            if (sqlite3_open_v2(path_.c_str(), &own_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
                SQLITE_OK)
                sqlite3_busy_timeout(own_, 1000);
            if (!own_ || sqlite3_exec(own_, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_close_v2(own_);
                own_ = nullptr;
            }
        }
        if (own_) {
            std::lock_guard<std::mutex> one(copyMutex_);
            int logFrames = 0, copied = 0;
            const int rc = sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
            Settle(rc, logFrames, copied, copiedOnThread_);
        } else {
            // No connection of its own this time: tried again a bound later,
            // the commits past the outer bound copying the log meanwhile.
            checkpointAt_.store(frames_.load() + kFrames);
        }
        lock.lock();
    }
}

void WalCheckpointer::Settle(int rc, int logFrames, int copied, std::atomic<int>& copiedCount) {
    if (rc == SQLITE_OK && logFrames >= 0 && copied >= logFrames) ++copiedCount;
    // The next copy when another bound's worth of frames has come. A log
    // copied whole starts again at the next commit (when no reader still
    // holds its frames), which lowers the bound again (AfterCommit).
    checkpointAt_.store(std::max(logFrames, frames_.load()) + kFrames);
}

} // namespace fiscora
