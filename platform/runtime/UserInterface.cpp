#include "platform/runtime/UserInterface.h"

#include "platform/runtime/ForeignText.h"
#include "platform/runtime/ScreenWriter.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/StopWords.h"
#include "platform/runtime/Strings.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iomanip>
#include <unordered_set>
#include <iostream>
#include <mutex>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fiscora {

MsgBoxRequest MsgBoxRequest::FromStyle(std::string_view prompt, int style, std::string_view title) {
    MsgBoxRequest r;
    r.prompt = std::string(prompt);
    r.buttons = style & 0x0F;
    r.icon = style & 0xF0;
    r.defaultButton = (style & 0xF00) >> 8;
    r.title = std::string(title);
    return r;
}

std::vector<int> AnswersFor(int buttons) {
    switch (buttons) {
    case vbOKCancel: return {vbOK, vbCancel};
    case vbAbortRetryIgnore: return {vbAbort, vbRetry, vbIgnore};
    case vbYesNoCancel: return {vbYes, vbNo, vbCancel};
    case vbYesNo: return {vbYes, vbNo};
    case vbRetryCancel: return {vbRetry, vbCancel};
    default: return {vbOK};
    }
}

int DefaultAnswer(const MsgBoxRequest& r) {
    auto answers = AnswersFor(r.buttons);
    size_t i = static_cast<size_t>(r.defaultButton);
    return i < answers.size() ? answers[i] : answers.front();
}

// ---------------------------------------------------------------------------

UserInterface::~UserInterface() = default;

void UserInterface::DoEvents() {
    if (doEvents_) doEvents_();
}

void UserInterface::NotAvailable(std::string_view window) const {
    RaiseError(vberr::ObjectDoesntSupport,
               "The window '" + std::string(window) + "' is not available in this user interface");
}

IProgressWindow::~IProgressWindow() = default;

std::shared_ptr<IProgressWindow> UserInterface::ProgressWindow() { return nullptr; }
std::shared_ptr<IResultListWindow> UserInterface::ResultListWindow() { NotAvailable("result list"); }
PrintFormatChoice UserInterface::ChoosePrintFormat(int32_t, const std::vector<PrintFormatOption>&) {
    NotAvailable("print format");
}
ConfirmationKeyAnswer UserInterface::AskConfirmationKey(const std::string&, const std::function<ForeignBytes()>&) {
    NotAvailable("confirmation key");
}
CancellationReasonAnswer UserInterface::ChooseCancellationReason(const std::vector<CancellationReasonOption>&) {
    NotAvailable("cancellation reason");
}
CancellationReasonAnswer UserInterface::AskCancellationReason(const CancellationReasonPrompt& prompt) {
    return ChooseCancellationReason(prompt.options);
}
ReplacementSearchAction UserInterface::ReplacementSearchStep(const ReplacementSearchState&) {
    NotAvailable("replacement search");
}

// ---------------------------------------------------------------------------
// Scripted

namespace {

// A row that names its document by its id ("Factura ID6083": the batch had
// no series and folio of it) while the host knows them is shown by them
// ("Factura B-2001"), so a person meets one name for a document; `folio` is
// emptied once it went into the name. Any other row stands as it is.
std::string RowName(const std::string& text, std::string& folio) {
    const std::size_t at = text.rfind(" ID");
    if (folio.empty() || at == std::string::npos || folio.rfind("ID", 0) == 0) return text;
    const std::string digits = text.substr(at + 3);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return text;
    std::string name = text.substr(0, at + 1) + folio;
    folio.clear();
    return name;
}
template <class T>
T TakeOr(std::deque<T>& q, T fallback) {
    if (q.empty()) return fallback;
    T v = std::move(q.front());
    q.pop_front();
    return v;
}
} // namespace

std::vector<ScriptedUserInterface::Call> ScriptedUserInterface::CallsOf(std::string_view kind) const {
    std::vector<Call> out;
    for (const auto& c : calls_)
        if (c.kind == kind) out.push_back(c);
    return out;
}

int ScriptedUserInterface::MsgBox(const MsgBoxRequest& r) {
    int answer = TakeOr(msgAnswers_, DefaultAnswer(r));
    calls_.push_back(Call{"MsgBox", r.prompt, r.title, r.buttons, r.icon, answer});
    return answer;
}

std::string ScriptedUserInterface::InputBox(const std::string& prompt, const std::string& title,
                                            const std::string& defaultText) {
    calls_.push_back(Call{"InputBox", prompt, title, 0, 0, 0});
    return TakeOr(inputAnswers_, defaultText);
}

class ScriptedUserInterface::RecordingProgress : public IProgressWindow {
public:
    void Draw(const ProgressState& state, Change change) override { draws.push_back({state, change}); }
    std::vector<ProgressDraw> draws;
};

void ScriptedUserInterface::DoEvents() {
    ++doEventsCount_;
    UserInterface::DoEvents();
    while (!stopAt_.empty() && stopAt_.front() <= doEventsCount_) {
        stopAt_.pop_front();
        calls_.push_back(Call{"PressStop", {}, {}, 0, 0, 0});
        if (progress_) progress_->PressStop();
    }
}

std::shared_ptr<IProgressWindow> ScriptedUserInterface::ProgressWindow() {
    if (!progress_) progress_ = std::make_shared<RecordingProgress>();
    return progress_;
}

const std::vector<ScriptedUserInterface::ProgressDraw>& ScriptedUserInterface::ProgressDraws() const {
    static const std::vector<ProgressDraw> none;
    return progress_ ? progress_->draws : none;
}

ProgressState ScriptedUserInterface::LastProgress() const {
    const auto& d = ProgressDraws();
    return d.empty() ? ProgressState{} : d.back().state;
}

PrintFormatChoice ScriptedUserInterface::ChoosePrintFormat(int32_t moduleId, const std::vector<PrintFormatOption>&) {
    calls_.push_back(Call{"ChoosePrintFormat", std::to_string(moduleId), {}, 0, 0, 0});
    return TakeOr(printFormats_, PrintFormatChoice{});
}

ConfirmationKeyAnswer ScriptedUserInterface::AskConfirmationKey(const std::string& url,
                                                                const std::function<ForeignBytes()>& loadPage) {
    calls_.push_back(Call{"AskConfirmationKey", url, {}, 0, 0, 0});
    ConfirmationKeyAnswer a = TakeOr(confirmationKeys_, ConfirmationKeyAnswer{});
    if (loadPage) {
        ForeignBytes page = loadPage();
        for (int i = 0; i < a.refreshes; ++i) page = loadPage();
        calls_.back().title = page.Shown(0).Shown();  // what the window showed last
    }
    return a;
}

CancellationReasonAnswer ScriptedUserInterface::ChooseCancellationReason(const std::vector<CancellationReasonOption>&) {
    calls_.push_back(Call{"ChooseCancellationReason", {}, {}, 0, 0, 0});
    return TakeOr(reasons_, CancellationReasonAnswer{});
}

CancellationReasonAnswer ScriptedUserInterface::AskCancellationReason(const CancellationReasonPrompt& prompt) {
    reasonPrompts_.push_back(prompt);
    const bool selected = prompt.selected >= 0 && static_cast<size_t>(prompt.selected) < prompt.options.size();
    calls_.push_back(Call{"ChooseCancellationReason",
                          selected ? prompt.options[static_cast<size_t>(prompt.selected)].code : std::string(),
                          prompt.replacementUuid, 0, 0, 0});
    return TakeOr(reasons_, CancellationReasonAnswer{});
}

ReplacementSearchAction ScriptedUserInterface::ReplacementSearchStep(const ReplacementSearchState& state) {
    searchDraws_.push_back(state);
    calls_.push_back(Call{"ReplacementSearchStep", {}, {}, 0, 0, 0});
    return TakeOr(replacements_, ReplacementSearchAction{});
}

// ---------------------------------------------------------------------------
// Console

namespace {
// The console's writes: the progress window's clock runs on a thread of its
// own while the main thread waits, so every write of the console is made
// under this lock.
std::recursive_mutex gConsoleWrites;
using ConsoleWrite = std::lock_guard<std::recursive_mutex>;

// The file descriptor the questions go to, for the interrupt handler's last
// line (-1: the output's).
std::atomic<int> gQuestionFd{-1};
} // namespace

ConsoleUserInterface::ConsoleUserInterface()
    : ConsoleUserInterface(std::cin, std::cout, ::isatty(STDIN_FILENO) != 0, ::isatty(STDOUT_FILENO) != 0) {}

ConsoleUserInterface::ConsoleUserInterface(std::istream& in, std::ostream& out, bool interactive)
    : ConsoleUserInterface(in, out, interactive, false) {}

ConsoleUserInterface::ConsoleUserInterface(std::istream& in, std::ostream& out, bool interactive, bool terminal)
    : in_(in), out_(out), ask_(&out), interactive_(interactive), terminal_(terminal) {
    // Asked on a terminal, answered there: with the process's output sent
    // elsewhere the questions go to the terminal, never into a file nobody
    // reads.
    if (&out == &std::cout && interactive_ && !terminal_ && ::isatty(STDOUT_FILENO) == 0) {
        // Where a question reaches the person when the output does not:
        // the terminal itself, else the error output when that is one.
        tty_ = OpenTerminalScreen();
        if (tty_) {
            ask_ = tty_.get();
            static const int ttyFd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
            if (ttyFd >= 0) gQuestionFd.store(ttyFd);
        } else if (::isatty(STDERR_FILENO) != 0) {
            ask_ = &std::cerr;
            gQuestionFd.store(STDERR_FILENO);
        }
    }
}

ConsoleUserInterface::ConsoleUserInterface(std::istream& in, std::ostream& out, std::ostream& questions,
                                           bool interactive, bool terminal)
    : in_(in), out_(out), ask_(&questions), interactive_(interactive), terminal_(terminal) {}

namespace {
const char* IconWord(int icon) {
    switch (icon) {
    case vbCritical: return "ERROR";
    case vbQuestion: return "PREGUNTA";
    case vbExclamation: return "AVISO";
    case vbInformation: return "INFO";
    default: return "MENSAJE";
    }
}

const char* AnswerWord(int a) {
    switch (a) {
    case vbOK: return "Aceptar";
    case vbCancel: return "Cancelar";
    case vbAbort: return "Anular";
    case vbRetry: return "Reintentar";
    case vbIgnore: return "Omitir";
    case vbYes: return "Sí";
    case vbNo: return "No";
    default: return "?";
    }
}

// The drivers' questions after the user pressed stop.
bool IsStopQuestion(const MsgBoxRequest& r) {
    return r.buttons == vbYesNo &&
           (r.prompt.find("parar el proceso?") != std::string::npos ||
            r.prompt.find("cancelar el proceso?") != std::string::npos);
}

std::string MessageLine(const MsgBoxRequest& r) {
    std::string line = std::string("[") + IconWord(r.icon) + "]";
    if (!r.title.empty()) line += " " + r.title + ":";
    // A message may quote host data or another side's words: no control
    // of theirs reaches the terminal.
    return ShownControls(line + " " + r.prompt, true);
}

// Set while the main thread waits for an answer: the progress window's
// clock then leaves the screen alone.
std::atomic<bool> gAsking{false};
} // namespace

bool ConsoleUserInterface::ReadAnswer(std::string& line) {
    gAsking.store(true);
    const bool read = static_cast<bool>(std::getline(in_, line));
    gAsking.store(false);
    if (!read && interactive_) {
        // Ctrl-D ends no line on the screen: what follows starts on its own.
        ConsoleWrite lock(gConsoleWrites);
        *ask_ << "\n";
        ask_->flush();
    }
    return read;
}

void ConsoleUserInterface::RecordAnswer(const std::string& question, const std::string& answer) {
    if (ask_ == &out_) return;
    ConsoleWrite lock(gConsoleWrites);
    out_ << question << " -> " << answer << "\n";
    out_.flush();
}

void ConsoleUserInterface::PrintMessage(const MsgBoxRequest& r) {
    ConsoleWrite lock(gConsoleWrites);
    out_ << MessageLine(r) << "\n";
    out_.flush();
}

void ConsoleUserInterface::HoldMessages(bool hold) {
    if (!hold) PrintHeldMessages();
    holding_ = hold;
}

std::vector<std::string> ConsoleUserInterface::TakeHeldMessages() {
    std::vector<std::string> texts;
    for (const auto& r : held_) texts.push_back(r.prompt);
    held_.clear();
    return texts;
}

void ConsoleUserInterface::DropHeldMessage(const std::string& text) {
    held_.erase(std::remove_if(held_.begin(), held_.end(), [&](const MsgBoxRequest& r) { return r.prompt == text; }),
                held_.end());
}

void ConsoleUserInterface::DropHeldMessagesSaidIn(const std::string& line) {
    // Too short a text is no proof the line says the same.
    constexpr std::size_t kShortestRepeat = 24;
    held_.erase(std::remove_if(held_.begin(), held_.end(),
                               [&](const MsgBoxRequest& r) {
                                   std::string said = r.prompt;
                                   // "<What happened>. El correo no se enviará.": the line says the first.
                                   if (const std::size_t stop = said.rfind(". "); stop != std::string::npos)
                                       said.erase(stop);
                                   else if (!said.empty() && said.back() == '.')
                                       said.pop_back();
                                   if (said.size() < kShortestRepeat) return false;
                                   if (line.find(said) != std::string::npos) return true;
                                   said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
                                   return line.find(said) != std::string::npos;
                               }),
                held_.end());
}

void ConsoleUserInterface::PrintHeldMessages() {
    std::vector<MsgBoxRequest> held;
    held.swap(held_);
    for (const auto& r : held) PrintMessage(r);
}

int ConsoleUserInterface::MsgBox(const MsgBoxRequest& r) {
    ClearBar();
    if (stopConfirmed_ && IsStopQuestion(r)) {
        // Asked and confirmed when Ctrl-C was pressed.
        stopConfirmed_ = false;
        return vbYes;
    }
    auto answers = AnswersFor(r.buttons);
    int def = DefaultAnswer(r);
    if (answers.size() == 1 && holding_) {
        held_.push_back(r);
        return def;
    }
    PrintHeldMessages();
    if (answers.size() == 1 || !interactive_) {
        ConsoleWrite lock(gConsoleWrites);
        out_ << MessageLine(r) << "\n";
        if (answers.size() > 1) out_ << "  -> " << AnswerWord(def) << " (respuesta predeterminada)\n";
        out_.flush();
        return def;
    }
    // Bounded: a closed input gives the default answer.
    int answer = def;
    {
        ConsoleWrite lock(gConsoleWrites);
        *ask_ << MessageLine(r) << "\n";
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        {
            ConsoleWrite lock(gConsoleWrites);
            *ask_ << "  ";
            for (size_t i = 0; i < answers.size(); ++i)
                *ask_ << (i ? " / " : "") << (i + 1) << "=" << AnswerWord(answers[i]);
            *ask_ << " [" << AnswerWord(def) << "]: ";
            ask_->flush();
        }
        std::string line;
        if (!ReadAnswer(line)) break;
        line = Trim(line);
        if (line.empty()) break;
        bool found = false;
        for (size_t i = 0; i < answers.size() && !found; ++i) {
            if (line == std::to_string(i + 1) || StrEquals(line, AnswerWord(answers[i]), vbTextCompare) ||
                StrEquals(Left(line, 1), Left(AnswerWord(answers[i]), 1), vbTextCompare)) {
                answer = answers[i];
                found = true;
            }
        }
        if (found) break;
    }
    RecordAnswer(MessageLine(r), AnswerWord(answer));
    return answer;
}

std::string ConsoleUserInterface::InputBox(const std::string& prompt, const std::string& title,
                                           const std::string& defaultText) {
    ClearBar();
    PrintHeldMessages();
    std::string question = "[ENTRADA]";
    if (!title.empty()) question += " " + title + ":";
    question += " " + prompt;
    if (!interactive_) {
        ConsoleWrite lock(gConsoleWrites);
        out_ << question << " -> \"" << defaultText << "\" (predeterminado)\n";
        out_.flush();
        return defaultText;
    }
    {
        ConsoleWrite lock(gConsoleWrites);
        *ask_ << question << " [" << defaultText << "]: ";
        ask_->flush();
    }
    std::string line;
    if (!ReadAnswer(line)) return "";
    const std::string answer = line.empty() ? defaultText : line;
    RecordAnswer(question, "\"" + answer + "\"");
    return answer;
}

PrintFormatChoice ConsoleUserInterface::ChoosePrintFormat(int32_t, const std::vector<PrintFormatOption>& options) {
    ClearBar();
    PrintHeldMessages();
    PrintFormatChoice c;
    if (options.empty()) return c;
    int def = -1;
    for (size_t i = 0; i < options.size(); ++i)
        if (options[i].isDefault) def = static_cast<int>(i);
    std::ostream& ask = interactive_ ? *ask_ : out_;
    {
        ConsoleWrite lock(gConsoleWrites);
        ask << "[PREGUNTA] Formato de impresión:\n";
        for (size_t i = 0; i < options.size(); ++i)
            ask << "  " << (i + 1) << "=" << options[i].name << (static_cast<int>(i) == def ? " *" : "") << "\n";
    }
    int chosen = def;
    if (interactive_) {
        {
            ConsoleWrite lock(gConsoleWrites);
            ask << "  0=Cancelar [" << (def >= 0 ? std::to_string(def + 1) : std::string("-")) << "]: ";
            ask.flush();
        }
        std::string line;
        if (!ReadAnswer(line)) return c;  // closed input: cancelled
        line = Trim(line);
        if (!line.empty()) {
            double n;
            if (!TryParseNumber(line, n) || n < 0 || n > static_cast<double>(options.size()) ||
                n != static_cast<double>(static_cast<long>(n))) {
                // An answer that names no format: confirmed without a choice.
                c.cancelled = false;
                RecordAnswer("[PREGUNTA] Formato de impresión:", "sin formato");
                return c;
            }
            if (n == 0) {
                RecordAnswer("[PREGUNTA] Formato de impresión:", "Cancelar");
                return c;
            }
            chosen = static_cast<int>(n) - 1;
        }
        RecordAnswer("[PREGUNTA] Formato de impresión:",
                     chosen >= 0 ? options[static_cast<size_t>(chosen)].name : std::string("sin formato"));
    } else {
        ConsoleWrite lock(gConsoleWrites);
        if (def < 0) {
            out_ << "  -> Cancelar (sin formato predeterminado)\n";
            out_.flush();
            return c;
        }
        out_ << "  -> " << options[def].name << " (predeterminado)\n";
    }
    out_.flush();
    c.cancelled = false;
    c.printFormatId = chosen >= 0 ? options[static_cast<size_t>(chosen)].printFormatId : 0;
    return c;
}

namespace {
// The page's text without its tags, in at most a few lines, past the seam.
std::string PageText(const ForeignBytes& page) {
    std::string out;
    bool inTag = false;
    for (char ch : page.BytesToParse()) {
        if (ch == '<') inTag = true;
        else if (ch == '>') { inTag = false; out += ' '; }
        else if (!inTag) out += ch;
    }
    std::string collapsed;
    bool space = false;
    for (char ch : out) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            space = true;
            continue;
        }
        if (space && !collapsed.empty()) collapsed += ' ';
        space = false;
        collapsed += ch;
    }
    return ForeignBytes::Received(collapsed).Shown(400).Shown();
}
} // namespace

ConfirmationKeyAnswer ConsoleUserInterface::AskConfirmationKey(const std::string& url,
                                                               const std::function<ForeignBytes()>& loadPage) {
    ClearBar();
    PrintHeldMessages();
    ConfirmationKeyAnswer a;
    std::ostream& ask = interactive_ ? *ask_ : out_;
    const auto tell = [&](const std::string& text) {
        ConsoleWrite lock(gConsoleWrites);
        ask << text;
        ask.flush();
    };
    tell("[CONFIRMACIÓN] Confirmación CFDI: " + url + "\n");
    auto show = [&] {
        if (!loadPage) return;
        std::string text = PageText(loadPage());
        if (!text.empty()) tell("  " + text + "\n");
    };
    show();
    if (!interactive_) {
        tell("  -> Cancelar (sin terminal)\n");
        return a;
    }
    // Bounded: a few refreshes, then the next answer counts.
    for (int attempt = 0; attempt < 10; ++attempt) {
        tell("  Capture el texto contenido en la imagen (? = recargar, vacío y Ctrl-D = cancelar): ");
        std::string line;
        if (!ReadAnswer(line)) return a;
        if (Trim(line) == "?") {
            show();
            continue;
        }
        a.cancelled = false;
        a.text = line;
        RecordAnswer("[CONFIRMACIÓN] Confirmación CFDI: " + url, "texto capturado");
        return a;
    }
    return a;
}

// ---- The progress window on a console ----------------------------------------------

namespace {
std::atomic<int> gInterrupts{0};
// The pending Ctrl-C was taken (asked about): another one ends the process.
std::atomic<bool> gInterruptTaken{false};
std::atomic<bool> gInterruptInstalled{false};
std::atomic<int> gInterruptDepth{0};
struct sigaction gPreviousInt {};
struct sigaction gPreviousTerm {};
// A SIGTERM came: the stop it asks for is not questioned.
std::atomic<bool> gTerminationAsked{false};

// A text the handler writes in the words of the signal that came: as set
// (for Ctrl-C), and as a SIGTERM says it, both made before any signal.
class StopSignalText {
public:
    void Set(const std::string& text) {
        ctrlC_.Set(text);
        sigterm_.Set(SigtermWording(text));
    }
    const SignalScreenText& For(int signal) const { return signal == SIGTERM ? sigterm_ : ctrlC_; }

private:
    SignalScreenText ctrlC_, sigterm_;
};

// What the first Ctrl-C writes at once where no window hears it, as the
// command set it.
StopSignalText gNotice;
// A left line the command set: the window's own does not replace it.
std::atomic<bool> gLeftLineOwned{false};
// The notice was written for the Ctrl-C pending.
std::atomic<bool> gNoticeShown{false};

// What a second Ctrl-C says before the process ends, as the window (or the
// command) set it.
StopSignalText gLeftLine;
// What the run as a whole has left (the main thread's).
ConsoleUserInterface::RunLeftSource gRunLeft;

// The left line of a run no window counts: "fiscora: terminado con Ctrl-C:
// 2 de 21 hechos, 19 sin terminar" and its tail.
std::string RunLeftLine(const ConsoleUserInterface::RunLeft& left) {
    if (left.total <= 0) return {};
    const long done = std::min(left.done, left.total);
    return "fiscora: terminado con Ctrl-C: " + std::to_string(done) + " de " + std::to_string(left.total) +
           " hechos, " + std::to_string(left.total - done) + " sin terminar" + left.tail + "\n";
}

// What a second Ctrl-C (or SIGTERM) says where nothing set a left line.
const SignalScreenText gEndedByCtrlC{"fiscora: terminado con Ctrl-C\n"};
const SignalScreenText gEndedBySigterm{"fiscora: terminado por SIGTERM (señal de terminación)\n"};

void OnInterrupt(int signal) {
    // The first Ctrl-C (or SIGTERM) is taken by the console; another one
    // ends the process at once, saying first what was left.
    if (signal == SIGTERM) gTerminationAsked.store(true);
    if (gInterrupts.fetch_add(1) == 0) {
        // Heard at once where no window will say so.
        const SignalScreenText& notice = gNotice.For(signal);
        if (!notice.Empty()) {
            gNoticeShown.store(true);
            const int fd = gQuestionFd.load();
            const int terminal = fd >= 0 ? fd : STDOUT_FILENO;
            if (::isatty(terminal)) ScreenWriter::DrawOnDescriptor(terminal, ScreenWriter::Drawing::ClearLine);
            notice.WriteTo(terminal);
        }
        return;
    }
    {
        const SignalScreenText& set = gLeftLine.For(signal);
        const SignalScreenText& line = !set.Empty() ? set : signal == SIGTERM ? gEndedBySigterm : gEndedByCtrlC;
        const int fd = gQuestionFd.load();
        const int terminal = fd >= 0 ? fd : STDOUT_FILENO;
        if (::isatty(terminal)) ScreenWriter::DrawOnDescriptor(terminal, ScreenWriter::Drawing::ClearLine);
        line.WriteTo(terminal);
        // The error output keeps it too when it is not that terminal (a log).
        if (::isatty(STDERR_FILENO) == 0) line.WriteTo(STDERR_FILENO);
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
}

// The columns of the terminal (80 when it does not say).
size_t TerminalWidth() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// The size of the terminal the questions are asked on (0 lines when unknown).
winsize QuestionTerminal() {
    winsize ws{};
    const int fd = gQuestionFd.load();
    if (::ioctl(fd >= 0 ? fd : STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws;
    if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws;
    return winsize{};
}

// The columns of the terminal the questions are asked on (80 when it does not say).
size_t QuestionWidth() {
    const winsize ws = QuestionTerminal();
    return ws.ws_col > 0 ? ws.ws_col : 80;
}

// A message broken between words into lines that fit the question terminal:
// a line the terminal wraps on its own leaves the bar's redraw on its tail.
std::string FitToTerminal(const std::string& text) {
    const long room = static_cast<long>(std::max<size_t>(QuestionWidth(), 21) - 1);
    std::string out, line;
    for (const std::string& word : Split(text, " ")) {
        if (!line.empty() && Len(line) + 1 + Len(word) > room) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

std::string Clock(long seconds) {
    std::ostringstream o;
    o << seconds / 60 << ":" << std::setw(2) << std::setfill('0') << seconds % 60;
    return o.str();
}

// The row image of a document a stop kept the run from.
constexpr int kImageNotProcessedWord = 7;

const char* ImageWord(int image) {
    switch (image) {
    case 1: return "ERROR";
    case 2: return "HECHO";
    case 3: return "CONFIRMAR";
    case 4: return "ESPERA";      // its text awaits the service's answer
    case 5: return "EN PROCESO";  // another run holds it
    case 6: return "VIGENTE";     // asked about, nothing was cancelled: the document stays live
    case kImageNotProcessedWord: return "NO PROCESADO";  // a stop kept the run from it: no error of its own
    default: return "";
    }
}

std::string PadRight(const std::string& text, long width) {
    long n = Len(text);
    return n >= width ? text : text + std::string(static_cast<size_t>(width - n), ' ');
}

// The most characters a padded column of a table on the screen shows of a
// cell: a row's document (a kind and its series and folio, or a UUID) and
// its folio fit with room to spare.
constexpr size_t kTableColumnLimit = 60;

constexpr const char* kStopAfterCurrent =
    "Ctrl-C: el proceso se detendrá al terminar el documento actual (otro Ctrl-C lo termina ya).";
} // namespace

ReplacementSearchAction ConsoleUserInterface::ReplacementSearchStep(const ReplacementSearchState& state) {
    ClearBar();
    PrintHeldMessages();
    ReplacementSearchAction a;
    a.dateFrom = state.dateFrom;
    a.dateTo = state.dateTo;
    a.serie = state.serie;
    a.folio = state.folio;
    a.uuid = state.uuid;
    std::ostream& screen = interactive_ ? *ask_ : out_;
    // A new list starts on its first page.
    if (state.rows != searchRows_) {
        searchRows_ = state.rows;
        searchPage_ = 0;
    }
    // The rows that fit the terminal under the filters and above the prompt;
    // a row wider than the terminal takes more than one line.
    constexpr size_t kRowWidth = 113, kPromptWidth = 100, kOtherLines = 5;
    const winsize terminal = interactive_ ? QuestionTerminal() : winsize{};
    const size_t height = terminal.ws_row, width = terminal.ws_col > 0 ? terminal.ws_col : 80;
    const size_t rowLines = (kRowWidth + width - 1) / width, promptLines = (kPromptWidth + width - 1) / width;
    const size_t reserved = kOtherLines + rowLines + promptLines;
    const size_t pageSize =
        height > 0 ? std::max<size_t>(1, height > reserved ? (height - reserved) / rowLines : 1) : state.rows.size();
    const size_t pages = state.rows.empty() || pageSize == 0 ? 1 : (state.rows.size() + pageSize - 1) / pageSize;
    for (int redraw = 0; redraw < 1000; ++redraw) {
        if (searchPage_ >= pages) searchPage_ = pages - 1;
        const size_t first = searchPage_ * pageSize, last = std::min(state.rows.size(), first + pageSize);
        {
            ConsoleWrite lock(gConsoleWrites);
            const auto shown = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
            screen << "CFDIs para sustitución\n";
            screen << "  Tipo Documento: "
                   << (state.selectedType >= 0 && static_cast<size_t>(state.selectedType) < state.types.size()
                           ? state.types[static_cast<size_t>(state.selectedType)].name
                           : std::string("-"))
                   << "\n";
            screen << "  Fecha de: " << shown(state.dateFrom) << "  Fecha a: " << shown(state.dateTo)
                   << "  Serie: " << shown(state.serie) << "  Folio: " << shown(state.folio)
                   << "  UUID: " << shown(state.uuid) << "\n";
            if (!state.problem.empty()) {
                screen << "  " << state.problem << "\n";
            } else if (state.noResults || state.rows.empty()) {
                screen << "  Busqueda sin resultados\n";
            } else {
                static const std::vector<std::pair<const char*, long>> kColumns = {
                    {"ID Documento", 12}, {"Tipo documento", 16}, {"Fecha", 10}, {"Serie", 6},
                    {"Folio", 8},         {"Total", 12},          {"UUID", 36}};
                screen << "   #  ";
                for (const auto& [heading, width] : kColumns) screen << PadRight(heading, width) << " ";
                screen << "\n";
                for (size_t i = first; i < last; ++i) {
                    std::string number = std::to_string(i + 1);
                    screen << std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') << number << ") ";
                    for (size_t c = 0; c < kColumns.size(); ++c) {
                        const std::string given = c < state.rows[i].size() ? state.rows[i][c] : std::string();
                        constexpr size_t kTotal = 5;
                        if (c == kTotal) {
                            // An amount, right-aligned, never cut.
                            const std::string cell = ShownControls(given);
                            screen << std::string(static_cast<size_t>(std::max(0L, kColumns[c].second - Len(cell))), ' ')
                                   << cell << " ";
                            continue;
                        }
                        // The host's text, cut to its column.
                        screen << ScreenCell(given, static_cast<size_t>(kColumns[c].second)) << " ";
                    }
                    screen << "\n";
                }
                if (pages > 1)
                    screen << "  Filas " << first + 1 << "-" << last << " de " << state.rows.size() << "\n";
            }
            if (!interactive_) {
                screen << "  -> Cancelar (sin terminal)\n";
                screen.flush();
                return a;
            }
            screen << " ";
            if (!state.rows.empty()) screen << " Fila a seleccionar (1-" << state.rows.size() << "),";
            if (searchPage_ + 1 < pages) screen << " s = siguientes,";
            if (searchPage_ > 0) screen << " a = anteriores,";
            screen << " b = buscar, t = tipo de documento, 0 = cancelar: ";
            screen.flush();
        }
        std::string line;
        if (!ReadAnswer(line)) return a;  // closed input: cancelled
        line = Trim(line);
        if ((line == "s" || line == "S") && searchPage_ + 1 < pages) {
            ++searchPage_;
            continue;
        }
        if ((line == "a" || line == "A") && searchPage_ > 0) {
            --searchPage_;
            continue;
        }
        const auto ask = [&](const char* label, std::string& value) {
            {
                ConsoleWrite lock(gConsoleWrites);
                screen << "  " << label << " [" << value << "] (- vacía): ";
                screen.flush();
            }
            std::string typed;
            if (!ReadAnswer(typed)) return false;
            typed = Trim(typed);
            if (typed == "-") value.clear();
            else if (!typed.empty()) value = typed;
            return true;
        };
        if (line == "b" || line == "B") {
            if (!ask("Fecha de (aaaa-mm-dd)", a.dateFrom) || !ask("Fecha a (aaaa-mm-dd)", a.dateTo) ||
                !ask("Serie", a.serie) || !ask("Folio", a.folio) || !ask("UUID", a.uuid))
                return ReplacementSearchAction{};
            a.kind = ReplacementSearchAction::Kind::Find;
            return a;
        }
        if (line == "t" || line == "T") {
            {
                ConsoleWrite lock(gConsoleWrites);
                for (size_t i = 0; i < state.types.size(); ++i)
                    screen << "    " << (i + 1) << "=" << state.types[i].name << "\n";
                screen << "  Tipo Documento: ";
                screen.flush();
            }
            std::string typed;
            if (!ReadAnswer(typed)) return ReplacementSearchAction{};
            double n = 0;
            if (!TryParseNumber(Trim(typed), n) || n < 1 || n > static_cast<double>(state.types.size()))
                a.typeIndex = state.selectedType;  // no change
            else
                a.typeIndex = static_cast<int>(n) - 1;
            a.kind = ReplacementSearchAction::Kind::ChangeType;
            return a;
        }
        if (line == "0") return a;
        a.kind = ReplacementSearchAction::Kind::Select;
        double n = 0;
        if (!line.empty() && TryParseNumber(line, n) && n >= 1 && n <= static_cast<double>(state.rows.size()) &&
            n == static_cast<double>(static_cast<long>(n)))
            a.row = static_cast<int>(n) - 1;
        return a;
    }
    return a;
}

class ConsoleUserInterface::ConsoleProgress : public IProgressWindow {
public:
    // `bar`: the terminal the bar is drawn on (the output's, or the one the
    // questions go to when the output is a file), null for none.
    ConsoleProgress(ConsoleUserInterface& owner, std::ostream& out, bool terminal, std::ostream* bar)
        : owner_(&owner), out_(out), terminal_(terminal), bar_(bar) {}
    ~ConsoleProgress() override { StopClock(); }

    // The user interface is gone: no more questions through it.
    void Detach() {
        StopClock();
        owner_ = nullptr;
    }

    void Draw(const ProgressState& s, Change change) override {
        // The clock's thread ends before the window's last lines are written.
        if (change == Change::Closed || (change == Change::Buttons && s.visible && s.closeVisible)) StopClock();
        // A window shown anew starts without a stop confirmed for an earlier one.
        if (change == Change::Shown && !last.visible && owner_) {
            // A Ctrl-C taken for an earlier window is done with; one not yet
            // taken (pressed before this window showed) is asked about here.
            if (gInterruptTaken.exchange(false)) gInterrupts.store(0);
            owner_->stopConfirmed_ = false;
            acknowledged_ = false;
            stopPressed = false;
        }
        {
            ConsoleWrite lock(gConsoleWrites);
            last = s;
            NoteStampInCourse(s);
            if (!gLeftLineOwned.load()) gLeftLine.Set(LeftLine(s));
        }
        // A Ctrl-C pressed during a document is asked about as the window
        // changes, not only between documents.
        if (owner_ && s.visible && change != Change::Closed && change != Change::Shown && gInterrupts.load() > 0)
            owner_->TakeInterrupt();
        ConsoleWrite lock(gConsoleWrites);
        switch (change) {
        case Change::Shown:
            start_ = std::chrono::steady_clock::now();
            printedRows_ = s.rows.size();
            tableDone_ = false;
            if (owner_) owner_->PrintHeldMessages();
            if (!s.caption.empty() && !terminal_) out_ << s.caption << "\n";
            DrawBar(s);
            StartClock();
            break;
        case Change::RowsCleared:
            printedRows_ = 0;
            tableDone_ = false;
            break;
        case Change::RowAdded:
            if (!s.visible) break;
            if (owner_) {
                // A message the new rows say again is said once, on its row.
                for (std::size_t row = printedRows_; row < s.rows.size(); ++row)
                    owner_->DropHeldMessagesSaidIn(s.rows[row].subItem);
                owner_->PrintHeldMessages();
            }
            if (!terminal_) {
                for (; printedRows_ < s.rows.size(); ++printedRows_) {
                    const ProgressRow r = owner_ && owner_->shown_ ? owner_->shown_(s.rows[printedRows_])
                                                                   : s.rows[printedRows_];
                    std::string folio = owner_ && owner_->folio_ ? owner_->folio_(r) : std::string();
                    const std::string name = RowName(r.text, folio);
                    out_ << "[" << (printedRows_ + 1) << "/" << s.max1 << "] " << ShownControls(name)
                         << (folio.empty() ? std::string() : " (" + ShownControls(folio) + ")") << ": "
                         << (r.image == 2 && !(owner_ && owner_->doneWordShown_)
                                 ? std::string()
                                 : std::string(ImageWord(r.image)) + " - ")
                         << ShownControls(r.subItem) << "\n";
                }
                out_.flush();
            } else {
                printedRows_ = s.rows.size();
            }
            DrawBar(s);
            break;
        case Change::Buttons:
            if (s.visible && s.closeVisible && !tableDone_) Finish(s, true);
            break;
        case Change::Closed:
            if (!tableDone_ && !s.rows.empty()) Finish(s, false);
            ClearBar();
            break;
        default:
            DrawBar(s);
            break;
        }
    }

    void ClearBar() {
        ConsoleWrite lock(gConsoleWrites);
        if (!barOnScreen || !bar_) return;
        ScreenWriter::Draw(*bar_, ScreenWriter::Drawing::ClearLine);
        bar_->flush();
        barOnScreen = false;
    }

    void WriteLines(std::ostream& out, const std::string& lines) {
        ConsoleWrite lock(gConsoleWrites);
        const bool redraw = barOnScreen && bar_ == &out;
        if (redraw) ClearBar();
        out << lines;
        out.flush();
        if (redraw) DrawBar(last);
    }

    // Says at once, on the terminal, that a Ctrl-C was heard (once per press
    // taken; the clock's thread calls it while the main thread waits).
    void Acknowledge() {
        ConsoleWrite lock(gConsoleWrites);
        if (acknowledged_ || !owner_) return;
        acknowledged_ = true;
        const bool redraw = barOnScreen;
        if (owner_->ask_ == bar_) ClearBar();
        *owner_->ask_ << FitToTerminal(StopWording(kStopAfterCurrent)) << "\n";
        owner_->ask_->flush();
        if (redraw) DrawBar(last);
    }
    void Reacknowledge() { acknowledged_ = false; }

    bool barOnScreen = false;
    bool stopPressed = false;
    ProgressState last;

private:
    // The document in hand, as the batch line names it ("Factura B-2001
    // (4/97)"): when it began, the window's stamped count then; a count that
    // moved since, with no row of it yet, says it is stamped and only its
    // files and mail were in course.
    void NoteStampInCourse(const ProgressState& s) {
        if (s.status1 == inCourse_) return;
        inCourse_ = s.status1;
        summaryAtStart_ = s.summary1;
        rowsAtStart_ = s.rows.size();
    }

    // "fiscora: terminado con Ctrl-C: 3 de 97 hechos, 94 sin terminar (Factura ID6102 estaba en curso)";
    // a document stamped whose row was not in yet counts as done, and is named so.
    std::string LeftLine(const ProgressState& s) const {
        const ConsoleUserInterface::RunLeft run = gRunLeft ? gRunLeft() : ConsoleUserInterface::RunLeft{};
        if (!s.visible) return RunLeftLine(run);
        // The window's documents, then the run's: those of the earlier
        // windows the window does not count (`run.done`) and of the windows
        // still to come included.
        const long windowTotal = std::max(s.max1, static_cast<long>(s.rows.size()));
        long done = static_cast<long>(s.rows.size());
        // The document in hand: the batch line names it with its place ("Factura B-2001 (4/97)").
        // Once its row is in (it was stamped, filed and mailed) the line
        // still names it until the next document begins: it is not in hand.
        std::string inHand;
        const size_t open = s.status1.rfind(" (");
        if (done < windowTotal && open != std::string::npos && !s.status1.empty() && s.status1.back() == ')') {
            const std::string place = s.status1.substr(open + 2, s.status1.size() - open - 3);
            const long position = std::atol(place.substr(0, place.find('/')).c_str());
            if (position > done) inHand = s.status1.substr(0, open);
        }
        const bool stampedInHand = !inHand.empty() && s.status1 == inCourse_ && s.rows.size() == rowsAtStart_ &&
                                   !s.summary1.empty() && s.summary1 != summaryAtStart_;
        if (stampedInHand) ++done;
        done += std::max(0L, run.done);
        const long total = std::max(windowTotal + std::max(0L, run.done), run.total);
        std::string line = "fiscora: terminado con Ctrl-C: " + std::to_string(done) + " de " + std::to_string(total) +
                           " hechos, " + std::to_string(total - done) + " sin terminar";
        if (stampedInHand)
            // Told without an agreement the kind would need ("Factura …
            // timbrada", "Recibo … timbrado").
            line += " (" + inHand + ": timbrado; lo que le faltaba lo completa otra corrida: fiscora mail "
                    "--pending envía su correo)";
        else if (!inHand.empty())
            line += " (" + inHand + " estaba en curso)";
        return line + run.tail + "\n";
    }

    std::string inCourse_, summaryAtStart_;
    std::size_t rowsAtStart_ = 0;

    void StartClock() {
        if (!gInterruptInstalled.load() || clock_.joinable()) return;
        stopClock_ = false;
        clock_ = std::thread([this] { RunClock(); });
    }
    void StopClock() {
        if (!clock_.joinable()) return;
        {
            std::lock_guard lk(clockMutex_);
            stopClock_ = true;
        }
        clockWake_.notify_all();
        clock_.join();
    }
    // While the main thread waits: a Ctrl-C acknowledged at once, the clock
    // and the time left redrawn each second.
    void RunClock() {
        auto lastDraw = std::chrono::steady_clock::now();
        std::unique_lock lk(clockMutex_);
        while (!clockWake_.wait_for(lk, std::chrono::milliseconds(200), [this] { return stopClock_; })) {
            if (gAsking.load()) continue;
            lk.unlock();
            if (gInterrupts.load() > 0) Acknowledge();
            const auto now = std::chrono::steady_clock::now();
            if (bar_ && now - lastDraw >= std::chrono::seconds(1)) {
                lastDraw = now;
                ConsoleWrite lock(gConsoleWrites);
                if (barOnScreen && last.visible && !tableDone_) DrawBar(last);
            }
            lk.lock();
        }
    }

    void DrawBar(const ProgressState& s) {
        if (!bar_ || !s.visible || tableDone_) return;
        const long max = s.max1 > 0 ? s.max1 : 1;
        const long done = std::min(std::max(s.value1, 0L), max);
        const size_t width = terminal_ ? TerminalWidth() : QuestionWidth();
        // The bar narrows with the terminal, and goes on a narrow one: a
        // line longer than the terminal would wrap and pile up.
        const size_t barWidth = width >= 100 ? 30 : width >= 60 ? 20 : width >= 40 ? 10 : 0;
        const size_t filled = barWidth * static_cast<size_t>(done) / static_cast<size_t>(max);
        std::string line = barWidth > 0 ? "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] "
                                        : std::string();
        line += std::to_string(done) + "/" + std::to_string(max);
        const long long elapsedMs = static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
        line += "  " + Clock(static_cast<long>(elapsedMs / 1000));
        // The time left once there is one worth showing: from the pace of
        // the documents done, and never "~0:00" while documents remain.
        if (done > 0 && done < max) {
            const long left = static_cast<long>(elapsedMs * (max - done) / done / 1000);
            if (left > 0) line += " (faltan ~" + Clock(left) + ")";
        }
        if (!s.status1.empty()) line += "  " + s.status1;
        if (!s.status2.empty()) line += " · " + s.status2;
        // Its text may quote the host's data (a series): shown with its
        // controls as escapes, cut to the terminal's width before a character.
        const size_t room = width > 1 ? width - 1 : 1;
        ScreenWriter::Draw(*bar_, ScreenWriter::Drawing::ClearLine);
        *bar_ << ShownWithin(line, room);
        bar_->flush();
        barOnScreen = true;
    }

    // The window's count puts the plural from two on ("0 documento
    // cancelado", its own wording, kept there); a person reads none in the
    // plural ("0 documentos cancelados").
    static std::string CountForAPerson(const std::string& line) {
        const std::string none = "0 documento ";
        if (line.rfind(none, 0) != 0 || line.find(' ', none.size()) != std::string::npos) return line;
        const std::string verb = line.substr(none.size());
        return "0 documentos " + verb + (verb.empty() || verb.back() == 's' ? "" : "s");
    }

    void Finish(const ProgressState& s, bool ranToEnd) {
        ClearBar();
        tableDone_ = true;
        // The status line, unless it only repeats the last row's document (the
        // cancellation windows leave the last UUID there) or names the
        // document a stop left untouched.
        if (!s.status1.empty() && (s.rows.empty() || s.status1 != s.rows.back().text) && (ranToEnd || !stopPressed))
            out_ << s.status1 << "\n";
        std::vector<ProgressRow> rows = s.rows;
        const std::size_t leftFrom = rows.size();
        if (owner_ && owner_->leftRows_) {
            // After them, the documents the run left that no row names.
            std::unordered_set<std::string> named;
            for (const ProgressRow& row : rows) named.insert(row.key);
            for (ProgressRow& row : owner_->leftRows_())
                if (named.insert(row.key).second) rows.push_back(std::move(row));
        }
        WriteResultTable(out_, rows, owner_ ? owner_->folio_ : RowFolio{}, owner_ ? owner_->shown_ : RowShown{},
                         leftFrom);
        if (!owner_ || owner_->windowSummaries_)
            for (const auto* line : {&s.summary1, &s.summary2})
                if (!line->empty()) out_ << CountForAPerson(*line) << "\n";
        out_.flush();
    }

    ConsoleUserInterface* owner_;
    std::ostream& out_;
    bool terminal_;
    std::ostream* bar_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    size_t printedRows_ = 0;
    bool tableDone_ = false;
    bool acknowledged_ = false;
    std::thread clock_;
    std::mutex clockMutex_;
    std::condition_variable clockWake_;
    bool stopClock_ = false;
};

namespace {
thread_local int tWritingResultTable = 0;
} // namespace

bool ConsoleUserInterface::WritingResultTable() { return tWritingResultTable > 0; }

void ConsoleUserInterface::WriteResultTable(std::ostream& out, const std::vector<ProgressRow>& given,
                                            const RowFolio& folio, const RowShown& shown, std::size_t leftFrom) {
    std::vector<ProgressRow> rows;
    // The documents left unreached that are still not processed: counted,
    // told in one line after the table.
    long notReached = 0;
    ++tWritingResultTable;
    try {
        for (std::size_t i = 0; i < given.size(); ++i) {
            ProgressRow r = shown ? shown(given[i]) : given[i];
            if (i >= leftFrom && r.image == kImageNotProcessedWord) ++notReached;
            else rows.push_back(std::move(r));
        }
    } catch (...) {
        --tWritingResultTable;
        throw;
    }
    --tWritingResultTable;
    std::vector<std::string> folios, names;
    bool anyFolio = false;
    // Host data (a series, a name) and another side's words may hold
    // controls or bad bytes: shown as visible escapes, so the terminal is
    // never driven and the columns hold.
    // A cell wider than its column's limit is cut (an ellipsis says so), so
    // one long series never pushes every row's columns across the screen.
    for (const auto& r : rows) {
        std::string rowFolio = folio ? folio(r) : std::string();
        const std::string name = RowName(r.text, rowFolio);
        folios.push_back(ShownWithin(rowFolio, kTableColumnLimit));
        names.push_back(ShownWithin(name, kTableColumnLimit));
        anyFolio = anyFolio || !folios.back().empty();
    }
    long w1 = Len(std::string("Documento")), w2 = Len(std::string("Resultado")), wf = Len(std::string("Folio"));
    for (size_t i = 0; i < rows.size(); ++i) {
        w1 = std::max(w1, Len(names[i]));
        w2 = std::max(w2, Len(std::string(ImageWord(rows[i].image))));
        wf = std::max(wf, Len(folios[i]));
    }
    const auto dashes = [](long n) { return std::string(static_cast<size_t>(n), '-'); };
    out << PadRight("Documento", w1) << "  " << (anyFolio ? PadRight("Folio", wf) + "  " : std::string())
        << PadRight("Resultado", w2) << "  Mensaje\n";
    out << dashes(w1) << "  " << (anyFolio ? dashes(wf) + "  " : std::string()) << dashes(w2) << "  " << dashes(7)
        << "\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        std::string message = ShownControls(Replace(Replace(r.subItem, "\r\n", " "), "\n", " "));
        out << PadRight(names[i], w1) << "  " << (anyFolio ? PadRight(folios[i], wf) + "  " : std::string())
            << PadRight(ImageWord(r.image), w2) << "  " << message << "\n";
    }
    if (notReached > 0)
        out << (rows.empty() ? "" : "y ") << notReached << (rows.empty() ? "" : " m\xC3\xA1s")
            << (notReached == 1 ? " no procesado" : " no procesados") << "\n";
}

void ConsoleUserInterface::SetRowFolio(RowFolio folio) { folio_ = std::move(folio); }

void ConsoleUserInterface::ClearBar() {
    if (progress_) progress_->ClearBar();
}

void ConsoleUserInterface::WriteLines(std::ostream& out, const std::string& given) {
    // Lines of host data or another side's words: their line breaks stay,
    // every other control is shown as a visible escape.
    const std::string lines = ShownControls(given, true);
    if (progress_) {
        progress_->WriteLines(out, lines);
        return;
    }
    ConsoleWrite lock(gConsoleWrites);
    out << lines;
    out.flush();
}

ConsoleUserInterface::~ConsoleUserInterface() {
    if (progress_) progress_->Detach();
    PrintHeldMessages();
}

namespace {
// Whether the process's output goes into a pipe (`fiscora demo | tee log`):
// what reads it shows its lines on the terminal as they come.
bool OutputIsPipe() {
    struct stat st {};
    return ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}
} // namespace

std::shared_ptr<IProgressWindow> ConsoleUserInterface::ProgressWindow() {
    // With the output in a file, the bar goes to the terminal the questions
    // are asked on: the person there sees the run move. With the output in
    // a pipe, its lines reach that terminal too (through `tee`, a pager): a
    // bar drawn there would be left among them, so there is none.
    const bool piped = &out_ == &std::cout && OutputIsPipe();
    std::ostream* bar = terminal_ ? &out_ : interactive_ && ask_ != &out_ && !piped ? ask_ : nullptr;
    if (!progress_) progress_ = std::make_shared<ConsoleProgress>(*this, out_, terminal_, bar);
    return progress_;
}

void ConsoleUserInterface::DoEvents() {
    UserInterface::DoEvents();
    TakeInterrupt();
}

void ConsoleUserInterface::TakeInterrupt() {
    if (gInterrupts.load() == 0 || gInterruptTaken.load()) return;
    // A Ctrl-C before the window shows waits for it.
    if (!progress_ || !progress_->last.visible) return;
    gInterruptTaken.store(true);
    progress_->Acknowledge();
    ClearBar();
    // The question first; the stop only once it is confirmed. A SIGTERM is
    // the system's word, not a key pressed by mistake: it stops unasked.
    const int answer = gTerminationAsked.load() ? vbYes : MsgBox(MsgBoxRequest::FromStyle("¿Está seguro de querer parar el proceso?",
                                                       vbQuestion + vbYesNo, "Ctrl-C"));
    if (answer != vbYes) {
        {
            ConsoleWrite lock(gConsoleWrites);
            *ask_ << "Ctrl-C: el proceso continúa.\n";
            ask_->flush();
        }
        // The next Ctrl-C is a first one again.
        gInterruptTaken.store(false);
        progress_->Reacknowledge();
        gInterrupts.store(0);
        return;
    }
    stopConfirmed_ = true;
    progress_->stopPressed = true;
    progress_->PressStop();
}

void ConsoleUserInterface::InstallInterruptHandler() {
    gInterruptDepth.fetch_add(1);
    if (gInterruptInstalled.exchange(true)) return;
    gInterrupts.store(0);
    gInterruptTaken.store(false);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &gPreviousInt);
    gTerminationAsked.store(false);
    ::sigaction(SIGTERM, &sa, &gPreviousTerm);
}

void ConsoleUserInterface::RemoveInterruptHandler() {
    if (gInterruptDepth.load() > 1) {
        gInterruptDepth.fetch_sub(1);
        return;
    }
    gInterruptDepth.store(0);
    if (!gInterruptInstalled.exchange(false)) return;
    gNotice.Set({});
    gLeftLine.Set({});
    gLeftLineOwned.store(false);
    gNoticeShown.store(false);
    ::sigaction(SIGINT, &gPreviousInt, nullptr);
    ::sigaction(SIGTERM, &gPreviousTerm, nullptr);
    gInterrupts.store(0);
    gInterruptTaken.store(false);
}

void ConsoleUserInterface::RaiseInterrupt() { gInterrupts.fetch_add(1); }

int ConsoleUserInterface::InterruptHandlerDepth() { return gInterruptDepth.load(); }

void ConsoleUserInterface::UnwindInterruptHandler(int depth) {
    while (gInterruptDepth.load() > std::max(depth, 0)) RemoveInterruptHandler();
}

void ConsoleUserInterface::SetInterruptNotice(const std::string& text) {
    gNotice.Set(text);
    // A Ctrl-C pressed before there was a notice to write hears it now.
    if (!text.empty() && InterruptPending() && !gNoticeShown.exchange(true)) {
        ConsoleWrite lock(gConsoleWrites);
        const int fd = gQuestionFd.load();
        const int terminal = fd >= 0 ? fd : STDOUT_FILENO;
        std::cout.flush();
        ScreenWriter::WriteOnDescriptor(terminal, StopWording(text));
    }
}

void ConsoleUserInterface::SetInterruptLeftLine(const std::string& text) {
    gLeftLineOwned.store(!text.empty());
    gLeftLine.Set(text);
}

void ConsoleUserInterface::SetRunLeft(RunLeftSource source) {
    gRunLeft = std::move(source);
    RefreshRunLeft();
}

void ConsoleUserInterface::RefreshRunLeft() {
    // Said from now on, until a window counts the run (or the command owns the line).
    if (gRunLeft && !gLeftLineOwned.load()) gLeftLine.Set(RunLeftLine(gRunLeft()));
}

bool ConsoleUserInterface::StopAsked() {
    if (!InterruptPending()) return false;
    gInterruptTaken.store(true);
    // A SIGTERM's stop is not questioned.
    const int answer = gTerminationAsked.load() ? vbYes
                                                : MsgBox(MsgBoxRequest::FromStyle("¿Está seguro de querer parar el proceso?",
                                                                                  vbQuestion + vbYesNo, "Ctrl-C"));
    gInterruptTaken.store(false);
    gInterrupts.store(0);
    gNoticeShown.store(false);
    if (answer == vbYes) return true;
    ConsoleWrite lock(gConsoleWrites);
    *ask_ << "Ctrl-C: el proceso continúa.\n";
    ask_->flush();
    return false;
}

bool ConsoleUserInterface::InterruptPending() { return gInterruptInstalled.load() && gInterrupts.load() > 0; }

bool ConsoleUserInterface::StopConfirmedDuringWait() {
    if (!InterruptPending()) return false;
    if (!progress_ || !progress_->last.visible) return true;
    TakeInterrupt();
    // (The driver's own stop question takes the confirmation; the window's
    // stop stays pressed.)
    return stopConfirmed_ || progress_->stopPressed;
}

bool ConsoleUserInterface::TerminationAsked() { return gInterruptInstalled.load() && gTerminationAsked.load(); }

// ---------------------------------------------------------------------------
// The current user interface

namespace {
std::mutex gUiMutex;
std::shared_ptr<UserInterface> gProcessUi;
thread_local std::shared_ptr<UserInterface> tThreadUi;
} // namespace

std::shared_ptr<UserInterface> CurrentUIPtr() {
    if (tThreadUi) return tThreadUi;
    std::lock_guard lk(gUiMutex);
    if (!gProcessUi) gProcessUi = std::make_shared<ConsoleUserInterface>();
    return gProcessUi;
}

UserInterface& CurrentUI() {
    if (tThreadUi) return *tThreadUi;
    return *CurrentUIPtr();
}

void SetProcessUserInterface(std::shared_ptr<UserInterface> ui) {
    std::lock_guard lk(gUiMutex);
    gProcessUi = std::move(ui);
}

void SetThreadUserInterface(std::shared_ptr<UserInterface> ui) { tThreadUi = std::move(ui); }

ScopedUserInterface::ScopedUserInterface(std::shared_ptr<UserInterface> ui) : previous_(tThreadUi) {
    tThreadUi = std::move(ui);
}

ScopedUserInterface::~ScopedUserInterface() { tThreadUi = std::move(previous_); }

int MsgBox(std::string_view prompt, int style, std::string_view title) {
    auto ui = CurrentUIPtr();  // kept alive for the call
    return ui->MsgBox(MsgBoxRequest::FromStyle(prompt, style, title));
}

std::string InputBox(std::string_view prompt, std::string_view title, std::string_view defaultText) {
    auto ui = CurrentUIPtr();
    return ui->InputBox(std::string(prompt), std::string(title), std::string(defaultText));
}

void DoEvents() { CurrentUIPtr()->DoEvents(); }

bool RunStopHeard() {
    if (!ConsoleUserInterface::InterruptPending()) return false;
    auto* console = dynamic_cast<ConsoleUserInterface*>(&CurrentUI());
    return !console || console->StopConfirmedDuringWait();
}

} // namespace fiscora
