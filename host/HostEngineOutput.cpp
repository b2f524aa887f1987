#include "host/HostEngine.h"
#include "host/HostPdfRenderer.h"

#include "platform/db/Sql.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Format.h"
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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return BoundedRun::NotStarted;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return BoundedRun::Failed;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return BoundedRun::Failed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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

// A header value: plain ASCII as it stands, anything else as UTF-8 encoded
// words of at most 45 bytes each, never cutting a character apart.
std::string HeaderText(const std::string& s) {
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n') ascii = false;
    if (ascii) return s;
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
        if (!ok) RaiseError(kOutputError, "The mail address '" + NoNewlines(a) + "' is not valid");
        out.push_back(a);
    };
    for (char c : list) {
        if (c == ';' || c == ',') flush();
        else cur += c;
    }
    flush();
    return out;
}

std::string Joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& a : list) out += (out.empty() ? "" : ", ") + a;
    return out;
}

struct UploadState {
    const std::string* data;
    std::size_t pos;
};

// Ends a transfer when the person pressed Ctrl-C: the batch asks its stop
// question at once instead of after the server's time limit.
int StopOnInterrupt(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return ConsoleUserInterface::InterruptPending() ? 1 : 0;
}

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* st = static_cast<UploadState*>(user);
    std::size_t n = std::min(size * count, st->data->size() - st->pos);
    std::memcpy(buffer, st->data->data() + st->pos, n);
    st->pos += n;
    return n;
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

// Sends through SMTP (libcurl) when the host setting "SmtpServer" names a
// server ("SmtpPort", default 25; "SmtpStartTLS" 1 to require STARTTLS;
// "SmtpUser" and "SmtpPassword", the password enciphered by the host cipher;
// "SmtpFrom", else the company's address). Without a server the message goes
// to the outbox as an .eml file. A mail the server did not take raises an
// error with the server's reason.
Variant HostEngine::SendMailQD(Variant& to, Variant& subject, Variant& body, Variant& attachments, Variant& cc,
                               Variant& bcc, Variant&, Variant& documentId, Variant&, Variant&, Variant&) {
    CheckThread();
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
    if (fromList.size() != 1) RaiseError(kOutputError, "The sender address '" + NoNewlines(from) + "' is not valid");

    unsigned char rnd[8];
    RAND_bytes(rnd, sizeof rnd);
    char tag[40];
    std::snprintf(tag, sizeof tag, "%02x%02x%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
                  rnd[5], rnd[6], rnd[7]);
    const std::string boundary = std::string("=_fiscora_") + tag;
    const std::string domain = fromList[0].substr(fromList[0].find('@') + 1);

    std::string head;
    head += "From: " + fromList[0] + "\r\n";
    head += "To: " + Joined(toList) + "\r\n";
    if (!ccList.empty()) head += "Cc: " + Joined(ccList) + "\r\n";
    head += "Subject: " + HeaderText(NoNewlines(Str(subject))) + "\r\n";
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
        if (!FileExists(path)) RaiseError(kOutputError, "The attachment " + path + " cannot be read");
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
        std::string msg = head + (bccList.empty() ? "" : "Bcc: " + Joined(bccList) + "\r\n") + rest;
        std::filesystem::path outbox = OutboxFolder();
        std::filesystem::create_directories(outbox);
        char name[80];
        std::snprintf(name, sizeof name, "mail-%ld-%s.eml", static_cast<long>(GetValue(documentId)), tag);
        std::filesystem::path target = outbox / name;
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

    if (toList.empty() && ccList.empty() && bccList.empty()) RaiseError(kOutputError, "The mail has no recipient");
    const std::string msg = head + rest;
    double port = GetValue(GetDefaultValue("SmtpPort"));
    if (port <= 0) port = 25;
    const bool startTls = GetValue(GetDefaultValue("SmtpStartTLS")) != 0;

    const std::string user = SettingText("SmtpUser");
    const std::string storedPassword = SettingText("SmtpPassword");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) RaiseError(kOutputError, "The mail client cannot be started");
    const std::string url = "smtp://" + server + ":" + std::to_string(static_cast<long>(port));
    // A server that did not answer once in this run is not tried again: each
    // mail would cost the whole wait again.
    if (!smtpUnanswered_.empty() && smtpUnansweredServer_ == url)
        RaiseError(kOutputError, "El servidor de correo " + server + " no contestó antes en esta corrida (" +
                                     smtpUnanswered_ + "); no se le intenta de nuevo");
    const std::string mailFrom = "<" + fromList[0] + ">";
    curl_slist* rcpt = nullptr;
    for (const auto* l : {&toList, &ccList, &bccList})
        for (const auto& a : *l) rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcptGuard(rcpt, &curl_slist_free_all);
    UploadState upload{&msg, 0};
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    // The waits a person sits through: "SmtpConnectTimeout" (seconds, default
    // 10) to reach the server, and "SmtpTimeout" (default 30) that the server
    // may go without moving a byte or answering, at any step (after the
    // message too).
    auto seconds = [&](const char* key, long fallback) {
        const double value = GetValue(GetDefaultValue(key));
        return value > 0 ? static_cast<long>(std::ceil(value)) : fallback;
    };
    const long connectLimit = seconds("SmtpConnectTimeout", 10);
    const long stallLimit = seconds("SmtpTimeout", 30);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, connectLimit);
    curl_easy_setopt(curl.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT, stallLimit);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, stallLimit);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, StopOnInterrupt);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
    if (startTls) curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    std::string password;
    if (!user.empty()) {
        password = storedPassword.empty() ? std::string() : DecryptString(storedPassword);
        curl_easy_setopt(curl.get(), CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, password.c_str());
    }
    CURLcode rc = curl_easy_perform(curl.get());
    OPENSSL_cleanse(password.data(), password.size());
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        RaiseError(kOutputError, "El envío por " + server + " se interrumpió (Ctrl-C)");
    if (rc != CURLE_OK) {
        std::string reason = NoNewlines(errorText[0] ? errorText : curl_easy_strerror(rc));
        if (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
            rc == CURLE_GOT_NOTHING) {
            smtpUnansweredServer_ = url;
            smtpUnanswered_ = reason;
            RaiseError(kOutputError, "El servidor de correo " + server + " no contestó (" + reason +
                                         "); los correos siguientes de esta corrida no se le intentan");
        }
        RaiseError(kOutputError, "The mail could not be sent through " + server + ": " + reason);
    }
    return Variant(true);
}

} // namespace fiscora

#include "host/HostHtmlReport.h"

namespace fiscora {
namespace {
// The report component is creatable by name wherever the reference host is linked.
[[maybe_unused]] const bool kReportComponentRegistered = (RegisterHtmlReportComponent(), true);
} // namespace
} // namespace fiscora
