// The exchange's note of the stamps this process recorded (core/stamp/StampedHere.h).
#include "core/stamp/StampedHere.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace fiscora {

namespace {
// Guards the two sets and the map below; each function holds it for its whole body, so batch
// threads may note and ask at once.
std::mutex gRecordedHereMutex;
// Pairs are (documentId, financialOperationId): through StampKey::Of, document 7 is (7, 0) and
// payment 7 is (0, 7), so they don't collide.
std::set<std::pair<int32_t, int32_t>> gRecordedHere;
std::set<std::pair<int32_t, int32_t>> gMadeByOwnRequest;
std::map<std::pair<int32_t, int32_t>, std::string> gFailureHere;
} // namespace

void NoteStampRecordedHere(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRecordedHereMutex);
    gRecordedHere.emplace(key.documentId, key.financialOperationId);
}

bool StampRecordedHere(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRecordedHereMutex);
    return gRecordedHere.count({key.documentId, key.financialOperationId}) > 0;
}

// Fills both sets under one lock, so a key made by its own request also counts as recorded here;
// repeating a key already noted changes nothing.
void NoteStampMadeByOwnRequest(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRecordedHereMutex);
    gRecordedHere.emplace(key.documentId, key.financialOperationId);
    gMadeByOwnRequest.emplace(key.documentId, key.financialOperationId);
}

bool StampMadeByOwnRequest(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRecordedHereMutex);
    return gMadeByOwnRequest.count({key.documentId, key.financialOperationId}) > 0;
}

// A later failure of the same key replaces the earlier text; noting a stamp does not erase it.
void NoteStampFailureHere(const StampKey& key, const std::string& text) {
    std::lock_guard<std::mutex> lock(gRecordedHereMutex);
    gFailureHere[{key.documentId, key.financialOperationId}] = text;
}

// Returns a copy made under the lock; empty when no failure was noted.
std::string StampFailureHere(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRecordedHereMutex);
    const auto found = gFailureHere.find({key.documentId, key.financialOperationId});
    return found == gFailureHere.end() ? std::string() : found->second;
}

void ForgetStampsRecordedHere() {
    std::lock_guard<std::mutex> lock(gRecordedHereMutex);
    gRecordedHere.clear();
    gMadeByOwnRequest.clear();
    gFailureHere.clear();
}

} // namespace fiscora
