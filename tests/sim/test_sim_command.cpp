// `fiscora sim` as a process: its first line names the address, it serves,
// and SIGTERM stops it cleanly (exit code 0).
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fiscora::test {
namespace {

// Reads one line from the descriptor (at most 200 characters).
std::string ReadLine(int fd) {
    std::string line;
    char c;
    for (;;) {
        // Reading a single byte at a time leaves everything after the newline in the pipe, so the
        // next call starts at the next line.
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error ends the line as a newline does, so an empty result can also
        // mean a closed pipe. When 200 characters are already held, the byte just read is dropped.
        if (n != 1 || c == '\n' || line.size() >= 200) break;
        line += c;
    }
    return line;
}

TEST(SimCommandTest, FirstLineNamesTheAddressAndSigtermStopsIt) {
    auto binary = BuildDir() / "cli" / "fiscora";
    if (!std::filesystem::exists(binary)) GTEST_SKIP() << "the fiscora command is not built";
    TempDir data;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        // Port 0 lets the system pick a free port, which the test then learns from the first line.
        // If execl fails, _exit leaves the forked copy without running the test process's exit
        // handlers.
        std::string dir = (data.path() / "sim").string();
        ::execl(binary.c_str(), "fiscora", "sim", "--port", "0", "--data", dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own write end by now; otherwise a child that died early would
    // leave this read waiting instead of giving end of file.
    std::string first = ReadLine(out[0]);
    const std::string prefix = "escuchando en http://127.0.0.1:";
    // This has to stop the test on a mismatch, because substr and stoi below throw when the prefix
    // or the number is absent.
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    int port = std::stoi(first.substr(prefix.size()));
    // stoi stops at the first character that is not a digit, so rebuilding the whole line checks
    // that only "/" follows the port.
    EXPECT_EQ(first, prefix + std::to_string(port) + "/");

    httplib::Client c("127.0.0.1", port);
    auto token = c.Get("/token?rfc=EKU9003173C9");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->status, 200);
    // The log line must be taken before the stop message is read, since both come through the same
    // pipe in order.
    std::string logged = ReadLine(out[0]);
    EXPECT_NE(logged.find("GET token"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(token->body), std::string::npos) << "no token in the log";

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(ReadLine(out[0]), "detenido (SIGTERM)");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(out[0]);
    // A process killed by the signal's default action would not count as exited, so this tells a
    // handled SIGTERM from an unhandled one.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::exists(data.path() / "sim" / "sim-stamp.cer"));
}

// A port another program holds: the command says so in Spanish, naming the
// address, and ends with 1.
TEST(SimCommandTest, APortInUseIsToldInSpanish) {
    auto binary = BuildDir() / "cli" / "fiscora";
    if (!std::filesystem::exists(binary)) GTEST_SKIP() << "the fiscora command is not built";
    TempDir data;
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    // The port stays zero, so bind picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::string command = binary.string() + " sim --port " + port + " --data " + (data.path() / "sim").string() +
                                " </dev/null 2>&1";
    std::string said;
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512];
    // Output is drained to its end before pclose, so the command cannot block on a full pipe.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) said.append(buffer, n);
    const int status = ::pclose(p);
    ::close(holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
    EXPECT_NE(said.find("fiscora sim: El simulador no puede escuchar en 127.0.0.1:" + port), std::string::npos) << said;
    EXPECT_EQ(said.find("The simulator"), std::string::npos) << said;
}

} // namespace
} // namespace fiscora::test
