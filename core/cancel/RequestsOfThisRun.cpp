#include "core/cancel/RequestsOfThisRun.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace fiscora::cancel {

namespace {
std::mutex gRequestsOfThisRunMutex;
std::set<std::pair<int32_t, int32_t>> gRequestsOut;
std::set<std::pair<int32_t, int32_t>> gRequestsHeldElsewhere;
std::pair<int32_t, int32_t> RequestKeyPair(const StampKey& key) { return {key.documentId, key.financialOperationId}; }
} // namespace

void NoteRequestOutHere(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    gRequestsOut.insert(RequestKeyPair(key));
    gRequestsHeldElsewhere.erase(RequestKeyPair(key));
}

bool RequestOutHere(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    return gRequestsOut.count(RequestKeyPair(key)) > 0;
}

void NoteRequestHeldElsewhere(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    gRequestsHeldElsewhere.insert(RequestKeyPair(key));
}

bool RequestHeldElsewhere(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    return gRequestsHeldElsewhere.count(RequestKeyPair(key)) > 0 && gRequestsOut.count(RequestKeyPair(key)) == 0;
}

void ForgetRequestsOfThisRun() {
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    gRequestsOut.clear();
    gRequestsHeldElsewhere.clear();
}

} // namespace fiscora::cancel
