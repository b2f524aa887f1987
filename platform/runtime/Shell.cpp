#include "platform/runtime/Shell.h"

#include "platform/runtime/ComError.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace fiscora {

namespace {

std::mutex gShellMutex;
std::shared_ptr<IShell> gShell;

// The full path of an executable found on PATH, or "".
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

bool LooksLikeAddress(const std::string& file) {
    const size_t colon = file.find("://");
    return colon != std::string::npos && colon > 1;
}

// What the opener's watcher reports on its pipe.
constexpr int kOpenerStillRunning = -1;
constexpr int kOpenerKilled = -2;
constexpr int kOpenerNotStarted = -3;

// An unlinked file for the opener's output: it never reaches the terminal,
// and nothing is left behind.
int OpenerOutputFile() {
    char name[] = "/tmp/fiscora-opener-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) {
        ::unlink(name);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
}

// The last line the opener wrote, at most 300 bytes of it.
std::string LastOpenerLine(int fd) {
    std::string text;
    char buffer[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0 && text.size() < 65536; at += n)
        text.append(buffer, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const size_t newline = text.find_last_of('\n');
    std::string line = newline == std::string::npos ? text : text.substr(newline + 1);
    if (line.size() > 300) line = line.substr(0, 300) + "...";
    return line;
}

} // namespace

XdgOpenShell::XdgOpenShell(std::string program, std::chrono::milliseconds wait)
    : program_(std::move(program)), wait_(wait) {}

void XdgOpenShell::Execute(const std::string& /*operation*/, const std::string& file, const std::string& /*parameters*/,
                           const std::string& directory, int /*showCommand*/) {
    const std::string program = program_.find('/') != std::string::npos ? program_ : FindOnPath(program_);
    if (program.empty() || ::access(program.c_str(), X_OK) != 0)
        RaiseError(vberr::FileNotFound,
                   "No se puede abrir '" + file + "' con su programa: " + program_ + " no está instalado en este equipo");

    const std::string name = std::filesystem::path(program_).filename().string();
    std::string target = file;
    if (!LooksLikeAddress(file) && !directory.empty() && !std::filesystem::path(file).is_absolute())
        target = (std::filesystem::path(directory) / file).string();

    // The opener runs in a grandchild, in a session of its own, its output
    // kept in a file of ours. The child between waits a bounded time for the
    // opener's answer, writes it on a pipe and ends: an opener still running
    // then (a program that keeps the file open in the foreground) is left to
    // itself and is never a child of this process.
    const int output = OpenerOutputFile();
    const int nullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int answerPipe[2] = {-1, -1};
    if (output < 0 || nullInput < 0 || ::pipe2(answerPipe, O_CLOEXEC) != 0) {
        for (int fd : {output, nullInput}) if (fd >= 0) ::close(fd);
        RaiseError(vberr::FileNotFound, "No se puede iniciar " + name + " para abrir '" + file + "'");
    }
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
    const long waitMs = static_cast<long>(wait_.count());
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after fork in a threaded process from here on.
        ::setsid();
        int answer = kOpenerNotStarted;
        const pid_t opener = ::fork();
        if (opener == 0) {
            ::dup2(nullInput, 0);
            ::dup2(output, 1);
            ::dup2(output, 2);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        if (opener > 0) {
            answer = kOpenerStillRunning;
            const timespec step{0, 10 * 1000 * 1000};
            for (long waited = 0; waited <= waitMs; waited += 10) {
                int status = 0;
                const pid_t done = ::waitpid(opener, &status, WNOHANG);
                if (done == opener) {
                    answer = WIFEXITED(status) ? WEXITSTATUS(status) : kOpenerKilled;
                    break;
                }
                if (done < 0 && errno != EINTR) break;
                ::nanosleep(&step, nullptr);
            }
        }
        [[maybe_unused]] const ssize_t written = ::write(answerPipe[1], &answer, sizeof answer);
        ::_exit(0);
    }
    ::close(answerPipe[1]);
    ::close(nullInput);
    int answer = kOpenerNotStarted;
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (::read(answerPipe[0], &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer))
            answer = kOpenerNotStarted;
    }
    ::close(answerPipe[0]);
    const std::string said = answer > 0 ? LastOpenerLine(output) : std::string();
    ::close(output);
    // Answered 0, or still running the program it opened the file with: opened.
    if (answer == 0 || answer == kOpenerStillRunning) return;
    // The opener's documented answers are said in the command's words; its
    // own line (in English, naming the file again) only for an answer that
    // has none.
    std::string why;
    if (answer == kOpenerNotStarted || answer == 127)
        why = name + " no se pudo iniciar";
    else if (answer == kOpenerKilled)
        why = name + " terminó por una señal";
    else if (answer == 2)
        why = "el archivo no existe (" + name + ", código 2)";
    else if (answer == 3)
        why = "este equipo no tiene un programa del escritorio para abrirlo (" + name + ", código 3)";
    else if (answer == 4)
        why = "el programa del escritorio no pudo abrirlo (" + name + ", código 4)";
    else
        why = name + " terminó con el código " + std::to_string(answer) + (said.empty() ? "" : ": " + said);
    RaiseError(vberr::FileNotFound, "No se pudo abrir '" + target + "': " + why);
}

std::shared_ptr<IShell> CurrentShell() {
    std::lock_guard lock(gShellMutex);
    if (!gShell) gShell = std::make_shared<XdgOpenShell>();
    return gShell;
}

void SetShell(std::shared_ptr<IShell> shell) {
    std::lock_guard lock(gShellMutex);
    gShell = std::move(shell);
}

} // namespace fiscora
