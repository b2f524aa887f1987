#include "host/HostPdfRenderer.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fiscora {

namespace {

using Clock = std::chrono::steady_clock;

// The browser is sent commands on its descriptor 3 and answers on 4, each
// message a JSON text ended by a NUL byte.
constexpr int kBrowserReads = 3;
constexpr int kBrowserWrites = 4;
// A message larger than this (a PDF of some hundred pages) is refused.
constexpr std::size_t kPdfRendererMaxMessage = 256u << 20;

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > 60'000 ? 60'000 : static_cast<int>(left);
}

// A "file://" address of a local file: everything but unreserved characters
// and "/" percent-encoded, so it also stands in a JSON string as it is.
std::string PdfRendererFileUrl(const std::string& path) {
    std::string abs = std::filesystem::absolute(path).lexically_normal().string();
    std::string url = "file://";
    for (unsigned char c : abs) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            url += hex;
        }
    }
    return url;
}

// The string value of `"key":"..."` in a message, escapes left as they are
// (the values read here, ids and Base64, hold none). Empty when absent.
std::string PdfRendererField(const std::string& message, const std::string& key) {
    const std::string marker = "\"" + key + "\":\"";
    std::size_t p = message.find(marker);
    if (p == std::string::npos) return {};
    p += marker.size();
    std::size_t end = message.find('"', p);
    if (end == std::string::npos) return {};
    return message.substr(p, end - p);
}

// The command id a message answers (the browser writes it first), or -1 for
// an event.
long PdfRendererAnswerId(const std::string& message) {
    static const std::string head = "{\"id\":";
    if (message.compare(0, head.size(), head) != 0) return -1;
    return std::strtol(message.c_str() + head.size(), nullptr, 10);
}

bool PdfRendererIsError(const std::string& message) {
    std::size_t comma = message.find(',');
    return comma != std::string::npos && message.compare(comma, 9, ",\"error\":") == 0;
}

// CPU seconds of the processes of group `group` (user and system), each with
// the children it has reaped. Read from /proc; 0 where it cannot be read.
double PdfRendererGroupCpuSeconds(pid_t group) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    unsigned long long ticks = 0;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;  // ended meanwhile
        // After the command name in parentheses (which may hold anything):
        // state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt,
        // majflt, cmajflt, utime, stime, cutime, cstime.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<unsigned long long> fields;
        const char* p = line.c_str() + close + 1;
        while (*p == ' ') ++p;
        ++p;  // the state letter
        for (int i = 0; i < 14 && *p; ++i) {
            char* end = nullptr;
            fields.push_back(std::strtoull(p, &end, 10));
            if (end == p) break;
            p = end;
        }
        if (fields.size() < 14 || static_cast<pid_t>(fields[1]) != group) continue;
        ticks += fields[10] + fields[11] + fields[12] + fields[13];
    }
    ::closedir(proc);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    return perSecond > 0 ? static_cast<double>(ticks) / static_cast<double>(perSecond) : 0;
}

} // namespace

HostPdfRenderer::HostPdfRenderer(std::string program) : program_(std::move(program)) {}

HostPdfRenderer::~HostPdfRenderer() { Stop(); }

std::string HostPdfRenderer::FindProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        start = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
        if (dir.empty()) dir = ".";
        std::string full = dir + "/" + program;
        if (::access(full.c_str(), X_OK) == 0) return full;
    }
    return {};
}

bool HostPdfRenderer::IsChromium(const std::string& program) {
    return std::filesystem::path(program).filename().string().find("chrom") != std::string::npos;
}

bool HostPdfRenderer::Start(Clock::time_point deadline, std::string& error) {
    const std::string exe = FindProgram(program_);
    if (exe.empty()) {
        error = "No se encontr\xC3\xB3 el programa que hace los PDF '" + program_ + "'";
        return false;
    }
    char folder[] = "/tmp/fiscora-pdf-XXXXXX";
    if (!::mkdtemp(folder)) {
        error = std::string("No hay carpeta de perfil para el programa que hace los PDF: ") + SystemErrorWords(errno);
        return false;
    }
    profile_ = folder;
    int commands[2], answers[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) {
        error = std::string("No hay conexi\xC3\xB3n con el programa que hace los PDF: ") + SystemErrorWords(errno);
        Stop();
        return false;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers) != 0) {
        error = std::string("No hay conexi\xC3\xB3n con el programa que hace los PDF: ") + SystemErrorWords(errno);
        ::close(commands[0]);
        ::close(commands[1]);
        Stop();
        return false;
    }
    std::vector<std::string> args{exe,
                                  "--headless",
                                  "--remote-debugging-pipe",
                                  "--user-data-dir=" + profile_,
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-extensions",
                                  "--disable-background-networking",
                                  "--disable-sync",
                                  "--disable-component-update",
                                  "--mute-audio",
                                  "--hide-scrollbars",
                                  // Each page is printed once and never gone back to: no
                                  // back-forward cache, and a navigation keeps the tab's
                                  // frame instead of building a new one (about a sixth
                                  // of a PDF's work).
                                  "--disable-features=BackForwardCache,RenderDocument",
                                  // The page is printed, never shown: the compositor
                                  // draws no frame until one is asked for (none is),
                                  // where it drew the page for a screen after every
                                  // navigation (about a fifth of the browser's work in
                                  // a printed batch). The printed pages are the same.
                                  "--enable-begin-frame-control",
                                  // Not "--single-process": it would spare each PDF's
                                  // print process (about a tenth of a PDF's work), but
                                  // a browser run that way ended itself by a trap now
                                  // and then between pages on a loaded machine (about
                                  // one start in five with eight hosts printing at once).
                                  // The page is the host's data: it never runs a script.
                                  "--blink-settings=scriptEnabled=false"};
    // The browser refuses to run as root inside its sandbox.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The browser makes folders of its own under TMPDIR (org.chromium.Chromium.*)
    // and, ended by a kill, never removes them: a batch left thousands in /tmp.
    // Its temporary folder lives inside the profile, removed with it.
    const std::string browserTemp = profile_ + "/tmp";
    std::error_code tempError;
    std::filesystem::create_directory(browserTemp, tempError);
    std::vector<std::string> envTexts;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) != 0) envTexts.emplace_back(*e);
    }
    envTexts.push_back("TMPDIR=" + browserTemp);
    std::vector<char*> envp;
    for (auto& e : envTexts) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls safe after fork in a threaded process.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        int in = ::fcntl(commands[1], F_DUPFD, 10);
        int out = ::fcntl(answers[1], F_DUPFD, 10);
        if (in < 0 || out < 0 || ::dup2(in, kBrowserReads) < 0 || ::dup2(out, kBrowserWrites) < 0) ::_exit(127);
        ::close_range(kBrowserWrites + 1, ~0U, 0);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (devNull >= 0) ::close(devNull);
    ::close(commands[1]);
    ::close(answers[1]);
    if (pid < 0) {
        error = std::string("No se pudo iniciar el programa que hace los PDF: ") + SystemErrorWords(errno);
        ::close(commands[0]);
        ::close(answers[0]);
        Stop();
        return false;
    }
    // Set on both sides, so the group exists whichever runs first.
    ::setpgid(pid, pid);
    pid_ = pid;
    toBrowser_ = commands[0];
    fromBrowser_ = answers[0];
    buffer_.clear();
    events_.clear();
    session_.clear();
    ++starts_;

    std::string answer;
    long id = Send("Target.createTarget", "{\"url\":\"about:blank\"}", false);
    if (Answer(id, deadline, answer, error) != Outcome::Done) return false;
    const std::string target = PdfRendererField(answer, "targetId");
    id = Send("Target.attachToTarget", "{\"targetId\":\"" + target + "\",\"flatten\":true}", false);
    if (Answer(id, deadline, answer, error) != Outcome::Done) return false;
    session_ = PdfRendererField(answer, "sessionId");
    if (target.empty() || session_.empty()) {
        error = "El programa que hace los PDF no abri\xC3\xB3 ninguna p\xC3\xA1gina";
        Stop();
        return false;
    }
    id = Send("Page.enable", "{}", true);
    return Answer(id, deadline, answer, error) == Outcome::Done;
}

HostPdfRenderer::Usage HostPdfRenderer::Used() const {
    Usage u = used_;
    if (pid_ > 0) u.cpuSeconds += PdfRendererGroupCpuSeconds(pid_);
    return u;
}

void HostPdfRenderer::Stop() {
    if (toBrowser_ >= 0) ::close(toBrowser_);
    if (fromBrowser_ >= 0) ::close(fromBrowser_);
    toBrowser_ = fromBrowser_ = -1;
    if (pid_ > 0) {
        // Read before the kill: the browser's processes, once ended with
        // it, are nobody's children that this process could count.
        used_.cpuSeconds += PdfRendererGroupCpuSeconds(pid_);
        // The browser and every process it started (they share its group).
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }
    if (!profile_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(profile_, ec);
        profile_.clear();
    }
    session_.clear();
    buffer_.clear();
    events_.clear();
}

long HostPdfRenderer::Send(const std::string& method, const std::string& params, bool inSession) {
    const long id = ++nextId_;
    std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
    if (inSession) message += ",\"sessionId\":\"" + session_ + "\"";
    message += "}";
    message.push_back('\0');
    std::size_t sent = 0;
    while (sent < message.size() && toBrowser_ >= 0) {
        ssize_t n = ::send(toBrowser_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a dead browser: the answer's read reports it
        sent += static_cast<std::size_t>(n);
    }
    return id;
}

HostPdfRenderer::Outcome HostPdfRenderer::ReadMessage(Clock::time_point deadline, std::string& message,
                                                      std::string& error) {
    // Only the bytes read since the last look are searched for the end of
    // a message (a PDF's answer comes in many pieces).
    std::size_t searched = 0;
    for (;;) {
        std::size_t end = buffer_.find('\0', searched);
        if (end != std::string::npos) {
            message = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return Outcome::Done;
        }
        searched = buffer_.size();
        if (buffer_.size() > kPdfRendererMaxMessage) {
            error = "La respuesta del programa que hace los PDF es demasiado grande";
            Stop();
            return Outcome::Failed;
        }
        if (fromBrowser_ < 0) {
            error = "El programa que hace los PDF termin\xC3\xB3";
            return Outcome::Died;
        }
        pollfd p{fromBrowser_, POLLIN, 0};
        int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && Clock::now() >= deadline) {
            error = "El programa que hace los PDF no termin\xC3\xB3 a tiempo";
            Stop();
            return Outcome::Failed;
        }
        if (ready <= 0) continue;
        char chunk[1 << 16];
        ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "El programa que hace los PDF termin\xC3\xB3";
            Stop();
            return Outcome::Died;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

HostPdfRenderer::Outcome HostPdfRenderer::Answer(long id, Clock::time_point deadline, std::string& message,
                                                 std::string& error) {
    for (;;) {
        Outcome o = ReadMessage(deadline, message, error);
        if (o != Outcome::Done) return o;
        const long answered = PdfRendererAnswerId(message);
        if (answered < 0) {
            const std::string method = PdfRendererField(message, "method");
            if (!method.empty()) events_ += method + "\n";
            continue;
        }
        if (answered != id) continue;  // an answer to a command of an ended render
        if (PdfRendererIsError(message)) {
            error = "El programa que hace los PDF rechaz\xC3\xB3 la p\xC3\xA1gina: " + message.substr(0, 300);
            return Outcome::Failed;
        }
        return Outcome::Done;
    }
}

HostPdfRenderer::Outcome HostPdfRenderer::WaitForEvent(const std::string& method, Clock::time_point deadline,
                                                       std::string& error) {
    const std::string line = method + "\n";
    std::string message;
    while (events_.find(line) == std::string::npos) {
        Outcome o = ReadMessage(deadline, message, error);
        if (o != Outcome::Done) return o;
        if (PdfRendererAnswerId(message) < 0) {
            const std::string seen = PdfRendererField(message, "method");
            if (!seen.empty()) events_ += seen + "\n";
        }
    }
    return Outcome::Done;
}

HostPdfRenderer::Outcome HostPdfRenderer::RenderOnce(const std::string& url, Clock::time_point deadline,
                                                     std::string& pdf, std::string& error) {
    if (pid_ <= 0) {
        const auto began = Clock::now();
        const bool started = Start(deadline, error);
        used_.startTime += Clock::now() - began;
        if (!started) {
            Stop();
            couldNotStart_ = Clock::now() < deadline;
            return couldNotStart_ ? Outcome::Died : Outcome::Failed;
        }
        couldNotStart_ = false;
    }
    std::string answer;
    events_.clear();
    long id = Send("Page.navigate", "{\"url\":\"" + url + "\"}", true);
    Outcome o = Answer(id, deadline, answer, error);
    if (o != Outcome::Done) return o;
    const std::string failed = PdfRendererField(answer, "errorText");
    if (!failed.empty()) {
        error = "El programa que hace los PDF no pudo abrir la p\xC3\xA1gina: " + failed;
        return Outcome::Failed;
    }
    o = WaitForEvent("Page.loadEventFired", deadline, error);
    if (o != Outcome::Done) return o;
    // The page's own size and margins (@page), its backgrounds and colours.
    // Untagged: the structure tree for assistive readers took about a quarter
    // of the print's work and doubled the file; the pages and their text
    // (pdftotext) are the same either way.
    id = Send("Page.printToPDF", "{\"printBackground\":true,\"preferCSSPageSize\":true,\"generateTaggedPDF\":false}",
              true);
    o = Answer(id, deadline, answer, error);
    if (o != Outcome::Done) return o;
    Bytes bytes;
    if (!Base64TryDecode(PdfRendererField(answer, "data"), bytes) || bytes.size() < 5) {
        error = "El programa que hace los PDF no dio ning\xC3\xBAn PDF";
        Stop();
        return Outcome::Failed;
    }
    pdf.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (pdf.compare(0, 5, "%PDF-") != 0) {
        error = "El programa que hace los PDF no dio ning\xC3\xBAn PDF";
        return Outcome::Failed;
    }
    return Outcome::Done;
}

bool HostPdfRenderer::Render(const std::string& htmlPath, std::chrono::milliseconds limit, std::string& pdf,
                             std::string& error) {
    const auto began = Clock::now();
    const auto startedBefore = used_.startTime;
    const auto deadline = began + limit;
    const std::string url = PdfRendererFileUrl(htmlPath);
    pdf.clear();
    couldNotStart_ = false;
    Outcome o = RenderOnce(url, deadline, pdf, error);
    // A browser that had ended (crashed, or was ended from outside) is
    // started again once for this page.
    if (o == Outcome::Died && Clock::now() < deadline) {
        Stop();
        o = RenderOnce(url, deadline, pdf, error);
    }
    if (o != Outcome::Done) {
        if (o == Outcome::Died) Stop();
        pdf.clear();
        return false;
    }
    ++used_.renders;
    used_.renderTime += (Clock::now() - began) - (used_.startTime - startedBefore);
    return true;
}

} // namespace fiscora
