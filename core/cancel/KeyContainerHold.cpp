/*
 * Counts, per container text and across the whole process, how many holds are using it, and drives
 * the scrubber from that count.
 */
#include "core/cancel/KeyContainerHold.h"

#include "core/cancel/CancellationExchange.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/signing/OpenSsl.h"

#include <mutex>
#include <unordered_map>

namespace fiscora::cancel {

namespace {
// How many exchanges hold each container (two documents' exchanges may be
// given the same one): it is forgotten when the count reaches nothing.
std::mutex gHeldContainersMutex;
std::unordered_map<std::string, int>& HeldContainerCounts() {
    static std::unordered_map<std::string, int> counts;
    return counts;
}
} // namespace

bool KeyContainerHold::IsKeyContainer(const std::string& answer) {
    if (answer.empty() || answer.size() > kLongestKeyContainer || IsContainerFailure(answer)) return false;
    std::string der;
    return signing::Base64Decode(answer, der) && signing::IsPkcs12Structure(der);
}

void KeyContainerHold::Hold(const std::string& container) {
    // Must come before the lock below: Release takes the same mutex, which is not recursive.
    Release();
    if (!IsKeyContainer(container)) return;
    std::lock_guard<std::mutex> lock(gHeldContainersMutex);
    ++HeldContainerCounts()[container];
    // Registered inside the lock, so another thread's last release cannot forget the container
    // between the count and this call.
    RegisterSecret(container);
    held_ = container;
}

void KeyContainerHold::Release() {
    if (held_.empty()) return;
    std::lock_guard<std::mutex> lock(gHeldContainersMutex);
    auto& counts = HeldContainerCounts();
    const auto it = counts.find(held_);
    // Two holds on one container count 2: the first release leaves 1 and the secret stays, the
    // second reaches 0 and forgets it.
    if (it != counts.end() && --it->second <= 0) {
        counts.erase(it);
        ForgetSecret(held_);
    }
    held_.clear();
}

KeyContainerHold::~KeyContainerHold() { Release(); }

} // namespace fiscora::cancel
