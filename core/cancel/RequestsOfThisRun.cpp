/*
 * Remembers, in process memory only, what the current run did with each document's cancellation
 * request, and gives it back as flags or Spanish words. Each note about a document is filed under
 * the pair of its document id and payment id, so later words for the same pair replace the earlier
 * ones. One mutex covers the sets, the maps and the pending callback, which lets notes and reads
 * come from different threads. ForgetRequestsOfThisRun empties everything, so it has to run before
 * a new command sets its callback.
 */
#include "core/cancel/RequestsOfThisRun.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace fiscora::cancel {

namespace {
// Not recursive: code holding it must not call another function here that locks, which is why
// RequestHeldElsewhere looks into gRequestsOut itself instead of asking RequestOutHere.
std::mutex gRequestsOfThisRunMutex;
std::set<std::pair<int32_t, int32_t>> gRequestsOut;
std::set<std::pair<int32_t, int32_t>> gRequestsHeldElsewhere;
std::pair<int32_t, int32_t> RequestKeyPair(const StampKey& key) { return {key.documentId, key.financialOperationId}; }
std::map<std::pair<int32_t, int32_t>, std::string> gReasonsNotSent;
std::map<std::pair<int32_t, int32_t>, std::string> gReasonsKeptByService;
std::map<std::pair<int32_t, int32_t>, std::string> gRequestsRefused;
std::function<void()> gTellReason;
} // namespace

void NoteRequestOutHere(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    gRequestsOut.insert(RequestKeyPair(key));
    // A document noted as held elsewhere and sent later by this run counts as sent.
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
    // The second test covers the other order, when the held note arrives after the request left.
    return gRequestsHeldElsewhere.count(RequestKeyPair(key)) > 0 && gRequestsOut.count(RequestKeyPair(key)) == 0;
}

void TellOnFirstReasonSent(std::function<void()> tell) {
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    gTellReason = std::move(tell);
}

void NoteReasonSent() {
    std::function<void()> tell;
    {
        std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
        // The swap leaves the stored callback empty, so of two threads arriving together one gets
        // it and the other finds nothing to call. It runs after the lock is released, so it may
        // call back into these functions without deadlock.
        tell.swap(gTellReason);
    }
    if (tell) tell();
}

void NoteReasonNotSent(const StampKey& key, const std::string& asked, const std::string& held, bool heldByService) {
    if (asked.empty()) return;
    std::string words = "no se envi\xC3\xB3 el motivo " + asked;
    // Asked 02 and held 01 gives words naming 01; asked and held both 02 says the request has the
    // same one; an empty held adds nothing after the first phrase.
    if (!held.empty() && held != asked)
        words += heldByService ? " (el servicio tiene la solicitud con motivo " + held + ")"
                               : " (la solicitud anterior, que puede seguir en curso, lleva el motivo " + held + ")";
    else if (!held.empty())
        words += heldByService ? " (el servicio ya tiene una solicitud con ese motivo)"
                               : " (la solicitud anterior, que puede seguir en curso, lleva el mismo)";
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    gReasonsNotSent[RequestKeyPair(key)] = std::move(words);
}

std::string ReasonNotSentWords(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    const auto found = gReasonsNotSent.find(RequestKeyPair(key));
    return found == gReasonsNotSent.end() ? std::string() : found->second;
}

void NoteReasonKeptByService(const StampKey& key, const std::string& asked, const std::string& held) {
    // Words are kept only for a real difference: with either reason unknown, or both equal, an
    // earlier note stays as it was.
    if (asked.empty() || held.empty() || held == asked) return;
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    gReasonsKeptByService[RequestKeyPair(key)] =
        "el servicio conserva el motivo " + held + " (no tom\xC3\xB3 el motivo " + asked + ")";
}

std::string ReasonKeptWords(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    const auto found = gReasonsKeptByService.find(RequestKeyPair(key));
    return found == gReasonsKeptByService.end() ? std::string() : found->second;
}

void NoteRequestRefused(const StampKey& key, const std::string& words) {
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    gRequestsRefused[RequestKeyPair(key)] = words;
}

std::string RequestRefusedWords(const StampKey& key) {
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    const auto found = gRequestsRefused.find(RequestKeyPair(key));
    return found == gRequestsRefused.end() ? std::string() : found->second;
}

void ForgetRequestsOfThisRun() {
    std::lock_guard<std::mutex> lock(gRequestsOfThisRunMutex);
    gRequestsRefused.clear();
    gReasonsKeptByService.clear();
    gRequestsOut.clear();
    gRequestsHeldElsewhere.clear();
    gReasonsNotSent.clear();
    gTellReason = nullptr;
}

} // namespace fiscora::cancel
