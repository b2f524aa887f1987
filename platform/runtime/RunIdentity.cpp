#include "platform/runtime/RunIdentity.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace fiscora {

namespace {

std::string RunIdMachineName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "?";
    std::string text(name);
    for (char& c : text)
        if (c == '|') c = '_';
    return text;
}

std::string RunIdBoot() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string boot;
    std::getline(in, boot);
    return boot.empty() ? std::string("?") : boot;
}

// The start of a process in clock ticks since boot ("" when it is gone or cannot be read).
std::string RunIdProcessStart(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name may hold blanks and parentheses: the fields after it
    // are counted from its last ")".
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // State is field 3; start time is field 22.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return {};
    return field;
}

std::vector<std::string> RunIdParts(const std::string& runId) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = runId.find('|', start);
        parts.push_back(runId.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return parts;
}

} // namespace

std::string ThisRunId() {
    static const std::string id = [] {
        const long pid = static_cast<long>(::getpid());
        return RunIdMachineName() + "|" + RunIdBoot() + "|" + std::to_string(pid) + "|" + RunIdProcessStart(pid);
    }();
    return id;
}

bool RunIsGone(const std::string& runId) {
    const auto parts = RunIdParts(runId);
    if (parts.size() != 4 || parts[0] != RunIdMachineName()) return false;
    // The machine booted since: every process of that boot is over.
    if (parts[1] != RunIdBoot()) return true;
    char* end = nullptr;
    const long pid = std::strtol(parts[2].c_str(), &end, 10);
    if (pid <= 0 || !end || *end) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    const std::string start = RunIdProcessStart(pid);
    // Another process took the pid (a zombie still shows its own start).
    return !start.empty() && start != parts[3];
}

} // namespace fiscora
