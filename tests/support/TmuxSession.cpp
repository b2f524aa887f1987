/*
 * Drives a terminal program through tmux commands run in a shell. Each object addresses its own
 * server by socket name, so starting, typing, reading the screen and ending all reach the same
 * session. Waiting is done by reading the whole screen again every 50 ms until it shows what is
 * sought or time runs out.
 */
#include "tests/support/TmuxSession.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include <unistd.h>

namespace fiscora::test {

namespace {
std::atomic<int> gSessions{0};
}

// For example "fiscora-menu-4211-0"; the counter keeps two sessions of the same name in one
// process apart.
TmuxSession::TmuxSession(const std::string& name)
    : socket_("fiscora-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(gSessions++)) {}

TmuxSession::~TmuxSession() { Shell("tmux -L " + socket_ + " kill-server 2>/dev/null"); }

bool TmuxSession::Available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// The exit code is dropped, and a command that cannot be started gives an empty text, just like
// one that prints nothing.
std::string TmuxSession::Shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

void TmuxSession::Start(const std::string& command, int width, int height) {
    // The sleep keeps the window open after the command ends; without it the session would close
    // before the exit code could be read from the screen.
    Shell("tmux -L " + socket_ + " new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) +
          " '" + command + "; echo EXIT:$?; sleep 60'");
}

void TmuxSession::StartRecorded(const std::string& command, const std::string& record, int width, int height) {
    const std::string begin = record + ".begin";
    // The window waits for the ".begin" file, which is made only after the pipe is attached, so
    // the first bytes are recorded too. A file left from an earlier run would end that wait at
    // once.
    Start("until [ -e " + begin + " ]; do sleep 0.05; done; " + command, width, height);
    Shell("tmux -L " + socket_ + " pipe-pane -t 0 \"cat >> " + record + "\"");
    Shell("touch " + begin);
}

std::string TmuxSession::Screen() const { return Shell("tmux -L " + socket_ + " capture-pane -p -S -200"); }

bool TmuxSession::WaitFor(const std::string& text, int seconds,
                          const std::function<void(const std::string&)>& onScreen) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        const std::string s = Screen();
        // Called before the search, so it also sees the screen that ends the wait.
        if (onScreen) onScreen(s);
        if (s.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool TmuxSession::WaitUntil(const std::function<bool(const std::string&)>& seen, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (seen(Screen())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::pair<long, long> TmuxSession::LastBar(const std::string& screen) {
    static const std::regex bar("\\] ([0-9]+)/([0-9]+)");
    std::pair<long, long> last{-1, -1};
    // Later matches replace earlier ones: "] 3/97" followed by "] 4/97" gives {4, 97}.
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), bar); it != std::sregex_iterator(); ++it)
        last = {std::stol((*it)[1]), std::stol((*it)[2])};
    return last;
}

void TmuxSession::Type(const std::string& text) { Shell("tmux -L " + socket_ + " send-keys '" + text + "' Enter"); }

// Left unquoted so that the shell splits it: "C-c Enter" sends two keys.
void TmuxSession::SendKeys(const std::string& keys) { Shell("tmux -L " + socket_ + " send-keys " + keys); }

} // namespace fiscora::test
