#include "host/HostEngine.h"
#include "host/HostPdfRenderer.h"

#include "platform/db/Sql.h"
#include "platform/db/WriteLockTrace.h"
#include "platform/runtime/ChildProcess.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/ForeignBytes.h"
#include "platform/runtime/ForeignText.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/StopWords.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace fiscora {

namespace {

constexpr long kOutputError = vberr::ObjectErrorBase + 0x1301;

std::string ReadAll(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// How a program run by RunBounded ended.
enum class BoundedRun { Done, Failed, NotStarted };

// Runs a program with its standard output and error discarded: Done when it
// ended by itself with status 0 within `limit`, NotStarted when it could not
// be run at all (not found, not executable: the shell's 126 and 127 too). It
// runs in a process group of its own, so the Ctrl-C a terminal sends to the
// command's group (answered "continue") never ends it; still running at the
// limit, it is killed with its group.
BoundedRun RunBounded(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    const pid_t pid = SpawnInOwnGroup(args);
    if (pid < 0) return BoundedRun::NotStarted;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    if (!WaitChild(pid, deadline, status)) return BoundedRun::Failed;
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) return BoundedRun::NotStarted;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? BoundedRun::Done : BoundedRun::Failed;
}

// The time a renderer run once per document has to tell its version.
constexpr std::chrono::seconds kRendererProbeLimit{20};

std::string OutputB64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    std::string wrapped;
    for (std::size_t i = 0; i < out.size(); i += 76) wrapped += out.substr(i, 76) + "\r\n";
    return wrapped;
}

// A header value as UTF-8 encoded words of at most 45 bytes each, one a
// line, never cutting a character apart.
std::string EncodedWords(const std::string& s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t end = std::min(s.size(), i + 45);
        while (end < s.size() && end > i && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
        std::string b = OutputB64(s.substr(i, end - i));
        std::string flat;
        for (char c : b)
            if (c != '\r' && c != '\n') flat += c;
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + flat + "?=";
        i = end;
    }
    return out;
}

// A header value: plain ASCII as it stands, anything else as encoded words.
std::string HeaderText(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n') return EncodedWords(s);
    return s;
}

std::string NoNewlines(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

// The parameters of an attachment's file name: the plain form for ASCII
// names, the RFC 2231 form (and an encoded word for old readers) otherwise.
std::string FileNameParameter(const char* key, const std::string& name) {
    bool ascii = true;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '"' || c == '\\') ascii = false;
    if (ascii) return std::string(key) + "=\"" + name + "\"";
    std::string pct;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') pct += static_cast<char>(c);
        else {
            pct += '%';
            pct += hex[c >> 4];
            pct += hex[c & 15];
        }
    }
    return std::string(key) + "*=UTF-8''" + pct;
}

std::string ContentTypeOf(const std::string& file) {
    std::string ext = std::filesystem::path(file).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".xml") return "application/xml";
    if (ext == ".pdf") return "application/pdf";
    if (ext == ".html" || ext == ".htm") return "text/html; charset=UTF-8";
    if (ext == ".txt") return "text/plain; charset=UTF-8";
    return "application/octet-stream";
}

// The addresses of a list joined by ";" or ",", trimmed. An address that could
// break the message or the SMTP dialogue is refused.
std::vector<std::string> Addresses(const std::string& list) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        std::size_t b = cur.find_first_not_of(" \t");
        std::size_t e = cur.find_last_not_of(" \t");
        std::string a = b == std::string::npos ? std::string() : cur.substr(b, e - b + 1);
        cur.clear();
        if (a.empty()) return;
        bool ok = a.find('@') != std::string::npos && a.front() != '@' && a.back() != '@';
        for (unsigned char c : a)
            if (c < 33 || c == '<' || c == '>' || c == '"' || c == '(' || c == ')' || c == 127) ok = false;
        if (!ok) RaiseError(kOutputError, "La dirección de correo '" + NoNewlines(a) + "' no es válida");
        out.push_back(a);
    };
    for (char c : list) {
        if (c == ';' || c == ',') flush();
        else cur += c;
    }
    flush();
    return out;
}

// An address header folded between addresses: each line well under 78
// characters where the addresses allow it, never one over 998 (an address
// is checked above and much shorter).
std::string FoldedAddressHeader(const std::string& name, const std::vector<std::string>& list) {
    std::string out = name + ": ";
    std::size_t line = out.size();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string item = list[i] + (i + 1 < list.size() ? "," : "");
        if (i > 0) {
            if (line + 1 + item.size() > 76) {
                out += "\r\n";
                line = 0;
            }
            out += " ";
            ++line;
        }
        out += item;
        line += item.size();
    }
    return out + "\r\n";
}

// The subject line: encoded words (folded) for a text that is not plain
// ASCII, else folded at its blanks the same way; a word that would still
// make a line over 998 characters sends the subject as encoded words.
std::string FoldedSubject(const std::string& subject) {
    const std::string text = HeaderText(subject);
    if (text != subject) return "Subject: " + text + "\r\n";
    std::string out = "Subject:";
    std::size_t line = out.size();
    for (const std::string& word : Split(subject, " ")) {
        if (word.size() > 900) return "Subject: " + EncodedWords(subject) + "\r\n";
        if (line + 1 + word.size() > 76 && line > 8) {
            out += "\r\n";
            line = 0;
        }
        out += " " + word;
        line += 1 + word.size();
    }
    return out + "\r\n";
}

// One SMTP exchange as the callbacks see it: the message handed to curl,
// the connection opened by this host (so its wait is the connection's own
// and the socket can be closed without a word after a stop), and the
// dialogue's last command and reply, which name the reason of a failure.
struct SmtpExchange {
    const std::string* message = nullptr;
    std::size_t sent = 0;
    curl_socket_t socket = CURL_SOCKET_BAD;
    bool interrupted = false;
    std::string command;   // the last command: its verb, with the address for MAIL and RCPT
    // The server's words are another side's bytes to the line that tells them
    // (ForeignBytes.h): `replyLines` is only the reply as it is being read.
    std::string replyLines;
    ForeignBytes reply;    // the server's last reply, its lines joined
    bool replyDone = true; // the reply's last line came ("250 ..." rather than "250-...")
    bool quitting = false; // curl said goodbye: what follows is no reason
    std::string refusedCommand;  // the first command the server refused
    ForeignBytes refusal;        // and its reply
    // The whole message went to curl: what follows is the final dot and the
    // server's answer, which a stop waits for (bounded by "SmtpTimeout"),
    // since a message the server took must not count as unsent.
    bool HandedOver() const { return message && sent >= message->size(); }
    // Whether bytes of the message still wait on this side of the
    // connection: the server has not taken all of it (it stopped reading).
    // None waiting does not say it read them: the server's side may hold
    // them unread, so a silence after that leaves the mail's fate unknown.
    bool MessageStillHere() const {
        int waiting = 0;
        return socket != CURL_SOCKET_BAD && ::ioctl(socket, SIOCOUTQ, &waiting) == 0 && waiting > 0;
    }
};

// Ends a transfer when the person pressed Ctrl-C, unless the message is all
// out and only the server's answer is awaited: that answer is waited for.
int StopSmtpOnInterrupt(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<SmtpExchange*>(user);
    if (!ConsoleUserInterface::InterruptPending() || x->HandedOver()) return 0;
    x->interrupted = true;
    return 1;
}

size_t ReadSmtpMessage(char* buffer, size_t size, size_t count, void* user) {
    auto* x = static_cast<SmtpExchange*>(user);
    std::size_t n = std::min(size * count, x->message->size() - x->sent);
    std::memcpy(buffer, x->message->data() + x->sent, n);
    x->sent += n;
    return n;
}

// The commands and replies of the dialogue, kept for the failure's reason.
// Only the verbs of commands are kept (with the address of MAIL and RCPT): a
// login's lines are never held.
// A later line of a multi-line reply without the reply code ("535-",
// "535 ") and the enhanced status code ("5.7.8 ") every line repeats.
std::string SmtpContinuationText(const std::string& line) {
    std::size_t at = 0;
    if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
        (line[3] == '-' || line[3] == ' '))
        at = 4;
    std::size_t end = at, dots = 0;
    while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '.')) {
        dots += line[end] == '.';
        ++end;
    }
    if (dots == 2 && end > at && end < line.size() && line[end] == ' ') at = end + 1;
    return line.substr(at);
}

// What is shown of the server's answer to the login, the one reply to a
// command that carried the password: its reply code and enhanced code alone
// (": 535 5.7.8"), never its text, which a careless server fills with the
// login it was given in whatever form.
std::string LoginRefusalShown(const ForeignBytes& answer) {
    // Read for its codes alone.
    const std::string_view reply = answer.BytesToParse();
    std::size_t end = 0;
    while (end < reply.size() && end < 3 && std::isdigit(static_cast<unsigned char>(reply[end]))) ++end;
    if (end < 3) return reply.empty() ? std::string() : " (su respuesta no se muestra)";
    std::string codes(reply.substr(0, 3));
    const std::string rest(reply.size() > 4 ? reply.substr(4) : std::string_view());
    std::size_t enhanced = 0, dots = 0;
    while (enhanced < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[enhanced])) || rest[enhanced] == '.'))
        dots += rest[enhanced++] == '.';
    if (dots == 2 && enhanced < rest.size() && rest[enhanced] == ' ') codes += " " + rest.substr(0, enhanced);
    return ": " + codes + " (el texto de la respuesta al acceso no se muestra)";
}

int NoteSmtpDialogue(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* x = static_cast<SmtpExchange*>(user);
    std::string text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (type == CURLINFO_HEADER_OUT) {
        std::string verb = text.substr(0, text.find(' '));
        for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        static const char* const known[] = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "QUIT", "RSET", "NOOP"};
        bool isCommand = false;
        for (const char* k : known) isCommand = isCommand || verb == k;
        if (!isCommand) return 0;  // a login's continuation lines
        if (verb == "QUIT") {
            x->quitting = true;
            return 0;
        }
        x->command = verb == "MAIL" || verb == "RCPT" ? NoNewlines(text) : verb;
        x->replyLines.clear();
        x->reply = {};
        x->replyDone = true;
    } else if (type == CURLINFO_HEADER_IN && !x->quitting) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            while (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            if (x->replyDone) x->replyLines.clear();
            // Kept as the server wrote it, its lines joined (a later line
            // without the code and enhanced code it repeats): the whole reply
            // passes the seam where it is told, so a login quoted across the
            // lines of a "535-" reply is one text there.
            x->replyLines += x->replyLines.empty() ? line : " " + SmtpContinuationText(line);
            x->reply = ForeignBytes::Received(x->replyLines);
            x->replyDone = !(line.size() > 3 && line[3] == '-');
            if (x->replyDone && x->refusal.Empty() && (line[0] == '4' || line[0] == '5')) {
                x->refusedCommand = x->command;
                x->refusal = x->reply;
            }
        }
    }
    return 0;
}

// The socket this host connected itself is the one curl talks over.
curl_socket_t HandSmtpSocket(void* user, curlsocktype, curl_sockaddr*) {
    auto* x = static_cast<SmtpExchange*>(user);
    return ::fcntl(x->socket, F_DUPFD_CLOEXEC, 0);
}

int SmtpSocketIsConnected(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

// The Spanish words of a connection's error.
std::string ConnectionErrorText(int error) { return SystemErrorWords(error); }

// Opens the connection to the server within `limit` (the connection alone:
// the greeting and every later reply have "SmtpTimeout" each), trying each of
// the server's addresses; a pending Ctrl-C ends the wait. Returns the socket
// and the numeric address it reached, or raises with the reason.
int OpenSmtpConnection(const std::string& server, long port, std::chrono::milliseconds limit, std::string& address,
                       bool& interrupted, bool& unanswered) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    std::string host = server;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        unanswered = true;
        RaiseError(kOutputError, "No se encontró el servidor de correo " + server);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int lastError = ETIMEDOUT;
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno != EINPROGRESS) {
            lastError = errno;
            ::close(fd);
            continue;
        }
        bool timedOut = false;
        while (rc != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timedOut = true;
                break;
            }
            if (ConsoleUserInterface::InterruptPending()) {
                ::close(fd);
                interrupted = true;
                RaiseError(kOutputError, StopWording("El envío por " + server + " se interrumpió (Ctrl-C)"));
            }
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            if (ready < 0 && errno != EINTR) {
                lastError = errno;
                break;
            }
            if (ready > 0) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == 0) rc = 0;
                else {
                    lastError = error;
                    break;
                }
            }
        }
        if (rc == 0) {
            char numeric[NI_MAXHOST] = {0};
            ::getnameinfo(a->ai_addr, a->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST);
            address = a->ai_family == AF_INET6 ? "[" + std::string(numeric) + "]" : std::string(numeric);
            return fd;
        }
        ::close(fd);
        if (timedOut) {
            lastError = ETIMEDOUT;
            break;
        }
    }
    unanswered = true;
    RaiseError(kOutputError, "No se pudo conectar con el servidor de correo " + server + " (puerto " + service +
                                 "): " + ConnectionErrorText(lastError));
}

} // namespace

// ---- Progress windows ------------------------------------------------------------------------

void HostEngine::ShowFrmStatusActivity(const std::string& title, const std::string& caption, long max, bool) {
    CheckThread();
    progress_ = HostProgress{true, title, caption, max, 0, {}, 0};
}

void HostEngine::UpdateStatusActivity(const std::string& text, long value, bool& cancel) {
    CheckThread();
    progress_.text = text;
    progress_.position = value;
    ++progress_.updates;
    if (cancelRequested_) {
        cancel = true;
        cancelRequested_ = false;
    }
}

void HostEngine::CloseFrmStatusActivity() {
    CheckThread();
    progress_.visible = false;
}

void HostEngine::ShowFrmStatusActivity2(const std::string& title, bool, const std::string& caption, long max, bool) {
    CheckThread();
    progress2_ = HostProgress{true, title, caption, max, 0, {}, 0};
}

void HostEngine::UpdateStatusActivity2(std::string& text, bool, Variant& position, bool& cancel) {
    CheckThread();
    progress2_.text = text;
    progress2_.position = position.IsEmpty() || position.IsNull() ? 0 : static_cast<long>(GetValue(position));
    ++progress2_.updates;
    if (cancelRequested_) {
        cancel = true;
        cancelRequested_ = false;
    }
}

void HostEngine::CloseFrmStatusActivity2() {
    CheckThread();
    progress2_.visible = false;
}

// ---- PDF -----------------------------------------------------------------------------------------

// The HTML is rendered by the host setting "PdfRenderer" (one program, or
// several separated by ";" tried in that order), by default Debian's headless
// shell when installed, then `chromium` when it is on PATH, then WeasyPrint. A
// Chromium browser (a program whose name holds "chrom") is kept running for
// this host and driven over its DevTools pipe; any other program is run once
// per document with WeasyPrint's arguments, in a process group of its own. A
// renderer that cannot start (not found, not executable, a browser that ends
// before it answers, a program that cannot even tell its version) gives way to
// the next for that document and the rest of the run, which the host says
// once; one document's error (a page it refuses, a time-out, a PDF that
// cannot be put in place) fails that document only, and the renderer keeps
// its place, as one that printed before always does. "PdfRenderTimeout"
// (seconds, default 120) bounds each render; a renderer that runs over it is
// ended. The PDF is written beside the target and renamed, so a failed or
// killed render leaves no PDF behind.
bool HostEngine::CreatePDF(const std::string& htmlPath, const std::string& pdfPath) {
    CheckThread();
    WriteLockTrace::Outside("pdf");
    const std::string html = ResolvePath(htmlPath);
    if (htmlPath.empty() || !std::filesystem::is_regular_file(html)) return false;
    const std::filesystem::path target = NativePath(pdfPath);
    std::error_code ec;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    const std::string tmp = PartFileName(target.string());

    const std::string setting = SettingText("PdfRenderer");
    if (setting != pdfRendererSetting_ || pdfRenderers_.empty()) {
        pdfRendererSetting_ = setting;
        pdfRenderers_.clear();
        for (const std::string& item : Split(setting, ";"))
            if (!Trim(item).empty()) pdfRenderers_.push_back(Trim(item));
        if (pdfRenderers_.empty()) pdfRenderers_ = DefaultPdfRenderers();
        pdfRendererIndex_ = 0;
        pdfRendererProven_ = false;
    }
    double seconds = GetValue(GetDefaultValue("PdfRenderTimeout"));
    if (seconds <= 0) seconds = 120;
    const auto limit = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));

    bool ok = false;
    while (!ok) {
        const std::string& program = pdfRenderers_[pdfRendererIndex_];
        std::string error;
        bool cannotStart = false;
        ok = RenderPdfWith(program, html, tmp, limit, error, cannotStart);
        if (ok) {
            // The document's own file: a failure here is this document's.
            std::filesystem::rename(tmp, target, ec);
            ok = !ec;
        }
        if (!ok) std::filesystem::remove(tmp, ec);
        if (ok) {
            pdfRendererProven_ = true;
            break;
        }
        if (!cannotStart || pdfRendererProven_ || pdfRendererIndex_ + 1 >= pdfRenderers_.size()) break;
        // Installed but not running: the next renderer takes over.
        ++pdfRendererIndex_;
        if (pdfRenderer_) pdfRenderer_.reset();
        MsgBox("El programa de PDF '" + program + "' no arranca" + (error.empty() ? std::string() : " (" + error + ")") +
                   "; los PDF se hacen con '" + pdfRenderers_[pdfRendererIndex_] + "'.",
               vbInformation, "CreatePDF");
    }
    return ok;
}

bool HostEngine::RenderPdfWith(const std::string& program, const std::string& html, const std::string& tmp,
                               std::chrono::milliseconds limit, std::string& error, bool& cannotStart) {
    std::error_code ec;
    cannotStart = false;
    if (HostPdfRenderer::IsChromium(program)) {
        if (!pdfRenderer_ || pdfRendererProgram_ != program) {
            pdfRenderer_ = std::make_unique<HostPdfRenderer>(program);
            pdfRendererProgram_ = program;
        }
        std::string pdf;
        if (!pdfRenderer_->Render(html, limit, pdf, error)) {
            cannotStart = pdfRenderer_->CouldNotStart();
            return false;
        }
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
        out.close();
        if (!out) error = "el PDF no se pudo escribir en " + tmp;
        return static_cast<bool>(out);
    }
    std::vector<std::string> argv{program, "--quiet", "--encoding", "utf-8", html, tmp};
    const BoundedRun run = RunBounded(argv, limit);
    if (run != BoundedRun::Done || !std::filesystem::is_regular_file(tmp, ec)) {
        error = run == BoundedRun::NotStarted ? "no se pudo ejecutar" : "terminó sin PDF";
        // A program that ran and failed this document is asked for its
        // version: one that cannot tell it (a broken installation) cannot
        // start; one that can failed the document.
        cannotStart = run == BoundedRun::NotStarted ||
                      (!pdfRendererProven_ && RunBounded({program, "--version"}, kRendererProbeLimit) != BoundedRun::Done);
        return false;
    }
    bool readable = false;
    const bool pdf = ReadAll(tmp, readable).substr(0, 5) == "%PDF-";
    if (!readable || !pdf) error = "lo que escribió no es un PDF";
    return readable && pdf;
}

std::vector<std::string> HostEngine::DefaultPdfRenderers() {
    // Debian's headless shell prints a PDF inside the page's own process;
    // the full browser starts a print process for every PDF (about half of a
    // PDF's work) and keeps some ten processes of its own beside the page's.
    // It is named by the file the package installs: the
    // /usr/bin/chromium-headless-shell script runs it as a child instead of
    // becoming it, so the script would be the process the renderer watches
    // and ends.
    static const std::vector<std::string> chosen = [] {
        std::vector<std::string> list;
        const std::string shell = "/usr/lib/chromium/chromium-headless-shell";
        if (::access(shell.c_str(), X_OK) == 0) list.push_back(shell);
        if (!HostPdfRenderer::FindProgram("chromium").empty()) list.push_back("chromium");
        list.push_back("weasyprint");
        return list;
    }();
    return chosen;
}

std::string HostEngine::DefaultPdfRenderer() { return DefaultPdfRenderers().front(); }

void HostEngine::EndPdfRenderer() { pdfRenderer_.reset(); }

bool HostEngine::SDKCreatePDF(const std::string& htmlPath, const std::string& pdfPath, const std::string&) {
    return CreatePDF(htmlPath, pdfPath);
}

// ---- Mail ------------------------------------------------------------------------------------------

Variant HostEngine::GetEmailTemplateID(Variant& moduleId, Variant& customerId) {
    int32_t module = static_cast<int32_t>(GetValue(moduleId));
    int32_t customer = static_cast<int32_t>(GetValue(customerId));
    mailModule_ = module;
    auto rs = data_->GetRecordset("SELECT EmailTemplateID FROM engEmailTemplate WHERE ModuleID = " +
                                  std::to_string(module) + " AND BusinessEntityID IN (" + std::to_string(customer) +
                                  ", 0) ORDER BY BusinessEntityID DESC, EmailTemplateID");
    if (rs->Eof()) return Variant(int32_t{0});
    return rs->Value(std::size_t{0});
}

std::shared_ptr<EmailTemplate> HostEngine::GetEmailTemplateParams(Variant& templateId) {
    int32_t id = static_cast<int32_t>(GetValue(templateId));
    if (id <= 0) return nullptr;
    auto rs = data_->GetRecordset("SELECT * FROM engEmailTemplate WHERE EmailTemplateID = " + std::to_string(id));
    if (rs->Eof()) return nullptr;
    auto t = std::make_shared<EmailTemplate>();
    t->MailSubject = Str(rs->Value("MailSubject"));
    t->MailBody = Str(rs->Value("MailBody"));
    t->MailCC = Str(rs->Value("MailCC"));
    t->MailBCC = Str(rs->Value("MailBCC"));
    Variant p = rs->Value("MailBodyPreview");
    t->MailBodyPreview = !p.IsNull() && CBool(p);
    return t;
}

std::string HostEngine::ReplaceReferenceDictionaryKeysWithValues(std::string& text, Variant& recordId) {
    int32_t id = static_cast<int32_t>(GetValue(recordId));
    // The same number can be a document and a payment: the module of the mail
    // being prepared says which one the id is.
    const bool payment =
        mailModule_ > 0 &&
        CLng(Variant(GetValue(DLookup("DocumentTypeID", "engModule", "ModuleID = " + std::to_string(mailModule_))))) == 31;
    auto rs = data_->GetRecordset(payment ? "SELECT * FROM docFinancialOperation WHERE FinancialOperationID = " +
                                                std::to_string(id)
                                          : "SELECT * FROM docDocument WHERE DocumentID = " + std::to_string(id));
    std::string out = text;
    if (rs->Eof()) return out;
    for (auto& f : rs->GetFields()->All()) {
        std::string key = "[" + f->Name() + "]";
        Variant v = f->Value();
        std::string value = v.IsDate() ? Format(v, "yyyy-mm-dd") : Str(v);
        for (std::size_t p = out.find(key); p != std::string::npos; p = out.find(key, p + value.size()))
            out.replace(p, key.size(), value);
    }
    return out;
}

// A mail's subject as a piece of a file name in the outbox: letters and
// digits of ASCII (Spanish accented letters without their accent), "-" and
// "_" stay, each other run of characters becomes one "_"; at most 60 bytes,
// never empty ("Recibo de Nómina N-1 de …" gives "Recibo_de_Nomina_N-1_de_…").
static std::string OutboxName(const std::string& subject) {
    static const std::pair<unsigned char, char> kPlain[] = {
        {0xA1, 'a'}, {0xA9, 'e'}, {0xAD, 'i'}, {0xB3, 'o'}, {0xBA, 'u'}, {0xBC, 'u'}, {0xB1, 'n'},
        {0x81, 'A'}, {0x89, 'E'}, {0x8D, 'I'}, {0x93, 'O'}, {0x9A, 'U'}, {0x9C, 'U'}, {0x91, 'N'}};
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < subject.size() && out.size() < 60; ++i) {
        unsigned char c = static_cast<unsigned char>(subject[i]);
        if (c == 0xC3 && i + 1 < subject.size()) {
            const unsigned char next = static_cast<unsigned char>(subject[i + 1]);
            for (const auto& [byte, plain] : kPlain)
                if (byte == next) c = static_cast<unsigned char>(plain);
            if (c != 0xC3) ++i;
        }
        const bool keep = (c < 0x80 && std::isalnum(c)) || c == '-' || c == '_';
        if (!keep) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += '_';
        gap = false;
        out += static_cast<char>(c);
    }
    while (!out.empty() && (out.back() == '_' || out.back() == '-')) out.pop_back();
    return out.empty() ? "correo" : out;
}

// Sends through SMTP (libcurl) when the host setting "SmtpServer" names a
// server ("SmtpPort", default 25; "SmtpStartTLS" 1 to require STARTTLS;
// "SmtpUser" and "SmtpPassword", the password enciphered by the host cipher;
// "SmtpFrom", else the company's address). Without a server the message goes
// to the outbox as an .eml file. A mail the server did not take raises an
// error with the server's reason.
Variant HostEngine::SendMailQD(Variant& to, Variant& subject, Variant& body, Variant& attachments, Variant& cc,
                               Variant& bcc, Variant&, Variant& documentId, Variant&, Variant&, Variant&) {
    CheckThread();
    WriteLockTrace::Outside("mail");
    mailModule_ = 0;
    const std::vector<std::string> toList = Addresses(Str(to));
    const std::vector<std::string> ccList = Addresses(Str(cc));
    const std::vector<std::string> bccList = Addresses(Str(bcc));
    std::string from = SettingText("SmtpFrom");
    if (from.empty())
        from = Str(DLookup("BusinessEntityEmail", "orgBusinessEntityMainInfo",
                           "BusinessEntityID=" + std::to_string(OwnedBusinessEntityID())));
    if (from.empty()) from = "facturacion@localhost";
    const std::vector<std::string> fromList = Addresses(from);
    if (fromList.size() != 1)
        RaiseError(kOutputError, "La dirección del remitente '" + NoNewlines(from) + "' no es válida");

    unsigned char rnd[8];
    RAND_bytes(rnd, sizeof rnd);
    char tag[40];
    std::snprintf(tag, sizeof tag, "%02x%02x%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
                  rnd[5], rnd[6], rnd[7]);
    const std::string boundary = std::string("=_fiscora_") + tag;
    const std::string domain = fromList[0].substr(fromList[0].find('@') + 1);

    std::string head;
    head += "From: " + fromList[0] + "\r\n";
    head += FoldedAddressHeader("To", toList);
    if (!ccList.empty()) head += FoldedAddressHeader("Cc", ccList);
    head += FoldedSubject(NoNewlines(Str(subject)));
    {
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char date[64];
        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
        head += std::string("Date: ") + date + "\r\n";
    }
    head += "Message-ID: <" + std::string(tag) + "@" + domain + ">\r\n";
    std::string rest;
    rest += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    rest += "--" + boundary + "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            OutputB64(Str(body));
    std::string list = Str(attachments);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t semi = list.find(';', start);
        std::string path = list.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        start = semi == std::string::npos ? list.size() + 1 : semi + 1;
        if (path.empty()) continue;
        if (!FileExists(path)) RaiseError(kOutputError, "No se puede leer el archivo adjunto " + path);
        std::string bytes = ReadFileBytes(path);
        std::string file = NoNewlines(std::filesystem::path(NativePath(path)).filename().string());
        rest += "--" + boundary + "\r\nContent-Type: " + ContentTypeOf(file) + "; " + FileNameParameter("name", file) +
                "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; " +
                FileNameParameter("filename", file) + "\r\n\r\n" + OutputB64(bytes);
    }
    rest += "--" + boundary + "--\r\n";

    const std::string server = SettingText("SmtpServer");
    if (server.empty()) {
        // The outbox keeps the blind copies in the message, as a mail program's
        // unsent mail does.
        std::string msg = head + (bccList.empty() ? "" : FoldedAddressHeader("Bcc", bccList)) + rest;
        std::filesystem::path outbox = OutboxFolder();
        std::filesystem::create_directories(outbox);
        // Named after what it carries, as its subject names it ("mail-Cobro_Cliente_P-6811_de_…"):
        // the id beside it may be the invoice a payment receipt pays.
        (void)documentId;
        std::filesystem::path target = outbox / ("mail-" + OutboxName(Str(subject)) + "-" + tag + ".eml");
        std::string tmp = PartFileName(target.string());
        // The mail counts as written only once all of it is on the disk: the
        // stream is judged after it is closed (a full disk shows there), and
        // a part file that failed never becomes the mail.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(msg.data(), static_cast<std::streamsize>(msg.size()));
        out.close();
        std::error_code ec;
        if (out) std::filesystem::rename(tmp, target, ec);
        if (!out || ec) {
            std::filesystem::remove(tmp, ec);
            RaiseError(kOutputError, "El correo no se pudo escribir en " + outbox.string());
        }
        return Variant(true);
    }

    if (toList.empty() && ccList.empty() && bccList.empty()) RaiseError(kOutputError, "El correo no tiene destinatario");
    const std::string msg = head + rest;
    double port = GetValue(GetDefaultValue("SmtpPort"));
    if (port <= 0) port = 25;
    const bool startTls = GetValue(GetDefaultValue("SmtpStartTLS")) != 0;

    const std::string user = SettingText("SmtpUser");
    const std::string storedPassword = SettingText("SmtpPassword");

    const std::string url = "smtp://" + server + ":" + std::to_string(static_cast<long>(port));
    // A server that did not answer once in this run is not tried again: each
    // mail would cost the whole wait again.
    if (!smtpUnanswered_.empty() && smtpUnansweredServer_ == url)
        RaiseError(kOutputError, "El servidor de correo " + server + " no contestó antes en esta corrida (" +
                                     smtpUnanswered_ + "); no se le intenta de nuevo");
    // The waits a person sits through: "SmtpConnectTimeout" (seconds, default
    // 10) for the connection to open, and "SmtpTimeout" (default 30) that the
    // server may take for each reply (the greeting and the reply to the
    // message too) or go without moving a byte of the message.
    auto seconds = [&](const char* key, double fallback) {
        const double value = GetValue(GetDefaultValue(key));
        return std::chrono::milliseconds(static_cast<long long>((value > 0 ? value : fallback) * 1000));
    };
    const auto connectLimit = seconds("SmtpConnectTimeout", 10);
    const auto replyLimit = seconds("SmtpTimeout", 30);
    const long replySeconds = static_cast<long>(std::ceil(replyLimit.count() / 1000.0));
    auto unanswered = [&](const std::string& reason) {
        smtpUnansweredServer_ = url;
        smtpUnanswered_ = reason;
        RaiseError(kOutputError, "El servidor de correo " + server + " no contestó (" + reason +
                                     "); los correos siguientes de esta corrida no se le intentan");
    };

    SmtpExchange x;
    x.message = &msg;
    std::string address;
    {
        bool interrupted = false, noAnswer = false;
        try {
            x.socket = OpenSmtpConnection(server, static_cast<long>(port), connectLimit, address, interrupted, noAnswer);
        } catch (const ComError& e) {
            if (noAnswer) unanswered(e.Description());
            throw;
        }
    }
    // The connection is this host's: closed here, after curl let go of its
    // copy. After a stop or a time-out it is shut first, so that nothing
    // (curl's QUIT on its way out) waits for the server again.
    struct SmtpSocketGuard {
        int fd;
        ~SmtpSocketGuard() { ::close(fd); }
    } socketGuard{x.socket};

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) RaiseError(kOutputError, "No se pudo iniciar el cliente de correo");
    const std::string mailFrom = "<" + fromList[0] + ">";
    curl_slist* rcpt = nullptr;
    for (const auto* l : {&toList, &ccList, &bccList})
        for (const auto& a : *l) rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcptGuard(rcpt, &curl_slist_free_all);
    // The name keeps its TLS check; the address is the one reached.
    std::string host = server;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    curl_slist* resolve = curl_slist_append(nullptr, (host + ":" + std::to_string(static_cast<long>(port)) + ":" + address).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolveGuard(resolve, &curl_slist_free_all);
    char errorText[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, HandSmtpSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &x);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, SmtpSocketIsConnected);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadSmtpMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &x);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // The connection is open already: curl's own connect phase is the
    // greeting and the login, each reply with its own limit.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(replyLimit.count() * 8));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, replySeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, replySeconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, StopSmtpOnInterrupt);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, NoteSmtpDialogue);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &x);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    if (startTls) curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    std::string password;
    if (!user.empty()) {
        password = storedPassword.empty() ? std::string() : DecryptString(storedPassword);
        // As the login travels: the password alone (AUTH LOGIN) and the
        // whole login in one (AUTH PLAIN, with and without its own identity).
        RegisterSecret(password);
        if (!password.empty()) {
            RegisterSecret(std::string(1, '\0') + user + std::string(1, '\0') + password);
            RegisterSecret(user + std::string(1, '\0') + user + std::string(1, '\0') + password);
        }
        curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    }
    const CURLcode rc = curl_easy_perform(c);
    OPENSSL_cleanse(password.data(), password.size());
    if (rc == CURLE_OK) {
        // The server took the message. A plain connection says goodbye
        // without waiting for the answer; a server that never gives it costs
        // nothing.
        if (!startTls) (void)::send(x.socket, "QUIT\r\n", 6, MSG_NOSIGNAL);
        ::shutdown(x.socket, SHUT_RDWR);
        return Variant(true);
    }
    // Read before the shutdown, whose own closing byte waits in the queue.
    const bool messageOut = x.HandedOver() && !x.MessageStillHere();
    ::shutdown(x.socket, SHUT_RDWR);
    if (rc == CURLE_ABORTED_BY_CALLBACK || x.interrupted)
        RaiseError(kOutputError, StopWording("El envío por " + server + " se interrumpió (Ctrl-C)"));
    // The server's reply, another side's text: one line through the seam.
    const std::string reply = x.reply.Empty() ? std::string() : ": " + x.reply.Shown().Shown();
    const std::string named = "El servidor de correo " + server;
    auto addressOf = [](const std::string& command) {
        const std::size_t lt = command.find('<'), gt = command.rfind('>');
        return lt != std::string::npos && gt != std::string::npos && gt > lt ? command.substr(lt, gt - lt + 1)
                                                                              : command;
    };
    if (!x.refusal.Empty()) {
        const std::string refused = ": " + x.refusal.Shown().Shown();
        const std::string step = x.refusedCommand.substr(0, x.refusedCommand.find(' '));
        if (step == "RCPT")
            RaiseError(kOutputError, named + " rechazó al destinatario " + addressOf(x.refusedCommand) + refused);
        if (step == "MAIL")
            RaiseError(kOutputError, named + " rechazó al remitente " + addressOf(x.refusedCommand) + refused);
        if (step == "DATA") RaiseError(kOutputError, named + " no aceptó el mensaje" + refused);
        if (step == "AUTH")
            RaiseError(kOutputError, named + " no aceptó el usuario '" + NoNewlines(user) + "'" + LoginRefusalShown(x.refusal));
        if (step == "STARTTLS")
            RaiseError(kOutputError, named + " no ofrece la conexión cifrada (STARTTLS) que piden las opciones" + refused);
        RaiseError(kOutputError, named + " contestó" + (step.empty() ? std::string() : " a " + step) + refused);
    }
    const std::string verb = x.command.substr(0, x.command.find(' '));
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        const bool out = verb == "DATA" && messageOut;
        const std::string after = x.command.empty() ? "sin saludo"
                                  : out             ? "con el mensaje ya en la conexión; " +
                                                          std::string(kMailDeliveryUnknown)
                                  : verb == "DATA"  ? "durante el mensaje"
                                                    : "tras " + verb;
        unanswered("nada en " + std::to_string(replySeconds) + " s, " + after);
    }
    if (rc == CURLE_LOGIN_DENIED)
        RaiseError(kOutputError, named + " no aceptó el usuario '" + NoNewlines(user) + "'" + LoginRefusalShown(x.reply));
    if (rc == CURLE_USE_SSL_FAILED)
        RaiseError(kOutputError, named + " no ofrece la conexión cifrada (STARTTLS) que piden las opciones" + reply);
    if (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING || rc == CURLE_PARTIAL_FILE) {
        if (x.command.empty()) unanswered("cerró la conexión sin saludar");
        // A message that was out may have been stored before the server
        // dropped the connection: that is not known, and the mail stays owed.
        const bool out = verb == "DATA" && messageOut;
        RaiseError(kOutputError, named + " cortó la conexión" +
                                     (out              ? " antes de contestar al mensaje; " +
                                                             std::string(kMailDeliveryUnknown) +
                                                             " (el correo queda pendiente y puede llegar dos veces)"
                                      : verb == "DATA" ? " a mitad del mensaje; el correo no se envió"
                                                       : " tras " + verb + "; el correo no se envió"));
    }
    RaiseError(kOutputError, "El correo no se pudo enviar por " + server + ": " +
                                 (errorText[0] ? ForeignBytes::Received(errorText).Shown().Shown()
                                               : std::string(curl_easy_strerror(rc))));
}

} // namespace fiscora

#include "host/HostHtmlReport.h"

namespace fiscora {
namespace {
// The report component is creatable by name wherever the reference host is linked.
[[maybe_unused]] const bool kReportComponentRegistered = (RegisterHtmlReportComponent(), true);
} // namespace
} // namespace fiscora
