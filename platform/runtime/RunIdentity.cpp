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

// The parts of the id, in order.
enum RunIdPart { kHost, kBoot, kPid, kStart, kMachine, kPidNamespace, kRunIdParts };

// A part without the separator; "?" when it cannot be read.
std::string RunIdText(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return "?";
    for (char& c : text)
        if (c == '|' || c == '#') c = '_';
    return text;
}

std::string RunIdFirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string RunIdHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "?";
    return RunIdText(name);
}

std::string RunIdMachine() {
    std::string id = RunIdFirstLine("/etc/machine-id");
    if (id.empty()) id = RunIdFirstLine("/var/lib/dbus/machine-id");
    return RunIdText(id);
}

std::string RunIdBoot() { return RunIdText(RunIdFirstLine("/proc/sys/kernel/random/boot_id")); }

// The pid namespace this process counts pids in ("pid:[4026531836]").
std::string RunIdPidNamespace() {
    char target[128] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
    return n > 0 ? RunIdText(std::string(target, static_cast<std::size_t>(n))) : std::string("?");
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

const std::vector<std::string>& ThisRunParts() {
    static const std::vector<std::string> parts = [] {
        const long pid = static_cast<long>(::getpid());
        std::vector<std::string> p(kRunIdParts);
        p[kHost] = RunIdHostName();
        p[kBoot] = RunIdBoot();
        p[kPid] = std::to_string(pid);
        p[kStart] = RunIdText(RunIdProcessStart(pid));
        p[kMachine] = RunIdMachine();
        p[kPidNamespace] = RunIdPidNamespace();
        return p;
    }();
    return parts;
}

} // namespace

std::string ThisRunId() {
    static const std::string id = [] {
        std::string text;
        for (const std::string& part : ThisRunParts()) text += (text.empty() ? "" : "|") + part;
        return text;
    }();
    return id;
}

bool RunIsProvablyHere(const std::string& runId) {
    const auto parts = RunIdParts(runId);
    if (parts.size() != kRunIdParts) return false;
    const auto& mine = ThisRunParts();
    for (const int part : {kHost, kMachine, kBoot, kPidNamespace})
        if (mine[part] == "?" || parts[part] != mine[part]) return false;
    // A process that can be named: its pid and start as this machine writes them.
    char* end = nullptr;
    const long pid = std::strtol(parts[kPid].c_str(), &end, 10);
    if (pid <= 0 || !end || *end || parts[kStart].empty() || parts[kStart] == "?") return false;
    return parts[kStart].find_first_not_of("0123456789") == std::string::npos;
}

bool RunIsGone(const std::string& runId) {
    if (!RunIsProvablyHere(runId)) return false;
    const auto parts = RunIdParts(runId);
    const long pid = std::strtol(parts[kPid].c_str(), nullptr, 10);
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    const std::string start = RunIdProcessStart(pid);
    // Another process took the pid (a zombie still shows its own start).
    return !start.empty() && start != parts[kStart];
}

} // namespace fiscora
