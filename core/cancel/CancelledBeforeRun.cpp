/*
 * Keeps one process-wide, mutex-guarded set of UUIDs, trimmed and upper-cased both when noted and
 * when looked up, so " ab-1" is later found as "AB-1"; entries last until the process ends.
 */
#include "core/cancel/CancelledBeforeRun.h"

#include "platform/runtime/Strings.h"

#include <mutex>
#include <set>

namespace fiscora::cancel {

namespace {

struct Learnt {
    std::mutex mutex;
    std::set<std::string> uuids;
};

Learnt& LearntHere() {
    static Learnt learnt;
    return learnt;
}

} // namespace

void NoteCancelledBeforeThisRun(const std::string& uuid) {
    Learnt& l = LearntHere();
    std::lock_guard lock(l.mutex);
    l.uuids.insert(UCase(Trim(uuid)));
}

bool CancelledBeforeThisRun(const std::string& uuid) {
    Learnt& l = LearntHere();
    std::lock_guard lock(l.mutex);
    return l.uuids.count(UCase(Trim(uuid))) > 0;
}

} // namespace fiscora::cancel
