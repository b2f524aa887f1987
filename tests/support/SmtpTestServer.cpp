/*
 * Runs a Python SMTP server as a child process and reads back what it leaves on disk. Each
 * constructor turns its argument into command-line options for Start, which spawns the script on a
 * temporary folder and waits for it to print its port. From then on the two sides share just that
 * folder: the counting methods and Messages list its files by extension at each call, so results
 * grow as mail arrives. ClosedPort is separate and holds a port without a listener.
 */
#include "tests/support/SmtpTestServer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fiscora::test {

namespace fs = std::filesystem;

SmtpTestServer::SmtpTestServer(const std::string& user, const std::string& password) {
    std::vector<std::string> args;
    // A password given without a user is dropped, and the server starts with no options.
    if (!user.empty()) args = {user, password};
    Start(std::move(args));
}

SmtpTestServer::SmtpTestServer(StallAfterData) { Start({"--stall"}); }

SmtpTestServer::SmtpTestServer(const QuotePassword& quote) { Start({"--quote-password-" + quote.form, "0"}); }

SmtpTestServer::SmtpTestServer(const SaySecrets& say) {
    // The secrets travel in a file, one per line, closed before Start so that the new process
    // finds them complete.
    std::ofstream file(dir_.path() / "secrets", std::ios::binary);
    for (const std::string& s : say.secrets) file << s << "\n";
    file.close();
    Start({"--say-secrets-" + say.step, "0"});
}

SmtpTestServer::SmtpTestServer(Mode mode, double delaySeconds) {
    const char* flag = "";
    switch (mode) {
    case Mode::Refuse: flag = "--refuse"; break;
    case Mode::CloseMidData: flag = "--close-mid-data"; break;
    case Mode::StallAfterConnect: flag = "--stall-connect"; break;
    case Mode::StallMidData: flag = "--stall-mid-data"; break;
    case Mode::Slow: flag = "--slow"; break;
    case Mode::StallOnQuit: flag = "--quit-stall"; break;
    case Mode::DropAfterData: flag = "--drop-after-data"; break;
    case Mode::QuoteLoginPlain: flag = "--quote-login-plain"; break;
    case Mode::QuoteLoginLogin: flag = "--quote-login-login"; break;
    }
    // The delay is passed as decimal text: 0.5 becomes "0.500000".
    Start({flag, std::to_string(delaySeconds)});
}

int SmtpTestServer::Connections() const {
    int count = 0;
    for (auto& e : fs::directory_iterator(dir_.path())) count += e.path().extension() == ".conn" ? 1 : 0;
    return count;
}

int SmtpTestServer::StalledMessages() const {
    int count = 0;
    for (auto& e : fs::directory_iterator(dir_.path())) count += e.path().extension() == ".stalled" ? 1 : 0;
    return count;
}

void SmtpTestServer::Start(std::vector<std::string> options) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string script = (SourceDir() / "tests" / "support" / "smtp_sink.py").string();
    const std::string folder = dir_.path().string();
    std::vector<std::string> args{"/usr/bin/python3", script, folder};
    args.insert(args.end(), options.begin(), options.end());
    // These pointers lead into the strings of args, so args must stay unchanged until the spawn is
    // done.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, where Start reads the port.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, a child that dies early ends the read below with 0 instead of
    // leaving it to wait for the time-out.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("the SMTP test server cannot be started");
    }
    // The first line is the port; the server gets at most 30 s to start.
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        int ready = poll(&p, 1, 30000);
        if (ready <= 0) break;
        char buf[64];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    // Text such as "40123\n" gives 40123; an empty line, after a time-out or an early exit, gives
    // 0 and fails below.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        // A constructor that throws gets no destructor call, so the child is killed and reaped
        // here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the SMTP test server did not start");
    }
}

SmtpTestServer::~SmtpTestServer() {
    // A pid of -1 must not reach kill, which would take it as every process it may signal.
    if (pid_ <= 0) return;
    // The server gets 10 s to stop on its own; then it is killed, so a server
    // that hangs on its way out never holds a test until its time-out.
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        pid_t r = waitpid(pid_, nullptr, WNOHANG);
        // An error other than an interruption means there is no child left to wait for.
        if (r == pid_ || (r < 0 && errno != EINTR)) return;
        usleep(50000);
    }
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

ClosedPort::ClosedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is 0, so the system picks a free one and getsockname reads back
    // which.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd_);
        throw std::runtime_error("no loopback port could be bound");
    }
    port_ = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0) close(fd_);
}

std::vector<ReceivedMail> SmtpTestServer::Messages() const {
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(dir_.path()))
        if (e.path().extension() == ".eml") files.push_back(e.path());
    // Directory order is unspecified, so the order of the messages is that of their file names.
    std::sort(files.begin(), files.end());
    std::vector<ReceivedMail> out;
    for (auto& f : files) {
        ReceivedMail m;
        m.data = ReadFileBytes(f);
        // The envelope lies beside the message under the same stem: the sender on the first line,
        // then one recipient per line.
        std::ifstream env(fs::path(f).replace_extension(".env"));
        std::getline(env, m.from);
        for (std::string r; std::getline(env, r);)
            if (!r.empty()) m.rcpt.push_back(r);
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace fiscora::test
