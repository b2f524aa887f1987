#include "platform/db/WriteLockWait.h"

#include "platform/db/WriteLockTrace.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

namespace fiscora {

WriteLockWait::WriteLockWait(sqlite3* db, const std::string& path, Clock clock)
    : logPath_(path + "-wal"), clock_(std::move(clock)) {
    sqlite3_busy_handler(db, &WriteLockWait::Handler, this);
}

int64_t WriteLockWait::TakeWaitedNs() {
    const int64_t waited = waitedNs_;
    waitedNs_ = 0;
    return waited;
}

int WriteLockWait::Handler(void* self, int count) {
    return static_cast<WriteLockWait*>(self)->KeepWaiting(count) ? 1 : 0;
}

WriteLockWait::LogLook WriteLockWait::Look() const {
    struct stat st {};
    if (::stat(logPath_.c_str(), &st) != 0) return {};
    LogLook look;
    look.size = static_cast<int64_t>(st.st_size);
    look.changedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    look.inode = static_cast<int64_t>(st.st_ino);
    return look;
}

bool WriteLockWait::KeepWaiting(int count) {
    using TimePoint = std::chrono::steady_clock::time_point;
    const TimePoint now = clock_();
    const LogLook look = Look();
    if (count == 0) {
        began_ = lastProgress_ = now;
        lastLook_ = look;
        WriteLockTrace::Note("wait");
    } else if (!(look == lastLook_)) {
        lastLook_ = look;
        lastProgress_ = now;
    }
    const auto since = [&](TimePoint from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
    };
    if (since(lastProgress_) >= kStallMs || since(began_) >= kLongestMs) {
        // The figures the wait went by: how long nobody committed, and in all.
        WriteLockTrace::Note("gave up", " still_ms=" + std::to_string(since(lastProgress_)) +
                                            " waited_ms=" + std::to_string(since(began_)));
        return false;
    }
    // Short sleeps: the lock is taken by whoever asks first once it is free,
    // and a waiter that sleeps long loses every turn to those that do not.
    const auto pause = std::chrono::milliseconds(std::min(1 + count, 10));
    std::this_thread::sleep_for(pause);
    waitedNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(clock_() - now).count();
    return true;
}

} // namespace fiscora
