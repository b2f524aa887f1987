/*
 * Holds the faults set per key and hands them out call by call until their counts run out. Set
 * files a fault in one of two tables, and the three Take methods each look for their own sort, so
 * a call of the wrong sort uses up nothing. One mutex guards both tables.
 */
#include "sim/SimFaults.h"

namespace fiscora::sim {

namespace {
struct KindName { FaultKind kind; const char* name; };
// Read in both directions by the two functions below; a kind without a row cannot be parsed and is
// named "?".
constexpr KindName kFaultKinds[] = {
    {FaultKind::EmptyAnswer, "empty"}, {FaultKind::ErrorText, "error"},   {FaultKind::NonXml, "nonxml"},
    {FaultKind::Http500, "http500"},   {FaultKind::Refusal, "refuse"},    {FaultKind::Delay, "delay"},
    {FaultKind::LostAfterStamp, "lost"}, {FaultKind::RefusedResend, "refuseresend"}, {FaultKind::Stall, "stall"},
    {FaultKind::Echo, "echo"},         {FaultKind::Dropped, "dropped"}, {FaultKind::SkewedDate, "skewdate"},
    {FaultKind::SecretsEcho, "secrets"},
};
} // namespace

bool ParseFaultKind(const std::string& name, FaultKind& kind) {
    for (const auto& k : kFaultKinds)
        if (name == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

const char* FaultKindName(FaultKind kind) {
    for (const auto& k : kFaultKinds)
        if (k.kind == kind) return k.name;
    return "?";
}

void SimFaults::Set(const std::string& key, const SimFault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Within a table a new fault replaces the key's old one, so a resend fault displaces a delay,
    // but a secrets fault does not.
    auto& table = fault.kind == FaultKind::SecretsEcho ? echoes_ : faults_;
    if (fault.count <= 0) {
        table.erase(key);
        return;
    }
    table[key] = fault;
}

void SimFaults::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
    echoes_.clear();
}

std::optional<SimFault> SimFaults::Take(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = faults_.find(key);
    if (it == faults_.end() || it->second.kind == FaultKind::RefusedResend) return std::nullopt;
    // Copied before the countdown, because the erase invalidates `it`. With a count of 2, the
    // second call removes the entry.
    SimFault f = it->second;
    if (--it->second.count <= 0) faults_.erase(it);
    return f;
}

std::optional<SimFault> SimFaults::TakeForResend(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = faults_.find(key);
    if (it == faults_.end() || it->second.kind != FaultKind::RefusedResend) return std::nullopt;
    SimFault f = it->second;
    if (--it->second.count <= 0) faults_.erase(it);
    return f;
}

std::optional<SimFault> SimFaults::TakeSecretsEcho(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = echoes_.find(key);
    // The count under "*" is shared by all the keys that fall back to it.
    if (it == echoes_.end()) it = echoes_.find("*");
    if (it == echoes_.end()) return std::nullopt;
    SimFault f = it->second;
    if (--it->second.count <= 0) echoes_.erase(it);
    return f;
}

} // namespace fiscora::sim
