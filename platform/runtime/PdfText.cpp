/*
 * Runs pdftotext as a child process, collects what it writes to a pipe and returns it as one
 * string. A single deadline covers both the reading and the child's exit, and each failure raises
 * kPdfTextError with a message in Spanish. Text already read is given up when the child fails.
 */
#include "platform/runtime/PdfText.h"

#include "platform/runtime/ChildProcess.h"
#include "platform/runtime/ComError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fiscora {

namespace {

constexpr long kPdfTextError = vberr::ObjectErrorBase + 0x1311;

} // namespace

std::string PdfTextOf(const std::string& path, std::chrono::milliseconds limit) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) RaiseError(kPdfTextError, "No se pudo leer el texto del PDF " + path);
    const pid_t pid = SpawnInOwnGroup({"pdftotext", "-q", "-layout", "-enc", "UTF-8", path, "-"}, out[1]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        RaiseError(kPdfTextError, "No se pudo ejecutar pdftotext (poppler-utils) para leer el PDF " + path);
    }
    // The parent's write end has to be closed by now: while it stayed open, read would never
    // report the end of the output.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::close(out[0]);
            EndChildGroup(pid);
            RaiseError(kPdfTextError, "pdftotext no termin\xC3\xB3 de leer el PDF " + path + " a tiempo");
        }
        pollfd p{out[0], POLLIN, 0};
        // Waits a second at most, so the deadline is looked at again and the value fits an int.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (!WaitChild(pid, deadline, status))
        RaiseError(kPdfTextError, "pdftotext no termin\xC3\xB3 de leer el PDF " + path + " a tiempo");
    // A child ended by a signal has no exit code to read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        RaiseError(kPdfTextError, "pdftotext no pudo leer el PDF " + path);
    return text;
}

} // namespace fiscora
