#include "platform/runtime/UserInterface.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

#include <iostream>
#include <mutex>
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

std::shared_ptr<IProgressWindow> UserInterface::ProgressWindow() { NotAvailable("progress"); }
std::shared_ptr<IResultListWindow> UserInterface::ResultListWindow() { NotAvailable("result list"); }
PrintFormatChoice UserInterface::ChoosePrintFormat(int32_t, const std::vector<PrintFormatOption>&) {
    NotAvailable("print format");
}
ConfirmationKeyAnswer UserInterface::AskConfirmationKey(const std::string&) { NotAvailable("confirmation key"); }
CancellationReasonAnswer UserInterface::ChooseCancellationReason(const std::vector<CancellationReasonOption>&) {
    NotAvailable("cancellation reason");
}
ReplacementSearchAnswer UserInterface::SearchReplacementDocument(int32_t) { NotAvailable("replacement search"); }

// ---------------------------------------------------------------------------
// Scripted

namespace {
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

void ScriptedUserInterface::DoEvents() {
    ++doEventsCount_;
    UserInterface::DoEvents();
}

PrintFormatChoice ScriptedUserInterface::ChoosePrintFormat(int32_t moduleId, const std::vector<PrintFormatOption>&) {
    calls_.push_back(Call{"ChoosePrintFormat", std::to_string(moduleId), {}, 0, 0, 0});
    return TakeOr(printFormats_, PrintFormatChoice{});
}

ConfirmationKeyAnswer ScriptedUserInterface::AskConfirmationKey(const std::string& url) {
    calls_.push_back(Call{"AskConfirmationKey", url, {}, 0, 0, 0});
    return TakeOr(confirmationKeys_, ConfirmationKeyAnswer{});
}

CancellationReasonAnswer ScriptedUserInterface::ChooseCancellationReason(const std::vector<CancellationReasonOption>&) {
    calls_.push_back(Call{"ChooseCancellationReason", {}, {}, 0, 0, 0});
    return TakeOr(reasons_, CancellationReasonAnswer{});
}

ReplacementSearchAnswer ScriptedUserInterface::SearchReplacementDocument(int32_t businessEntityId) {
    calls_.push_back(Call{"SearchReplacementDocument", std::to_string(businessEntityId), {}, 0, 0, 0});
    return TakeOr(replacements_, ReplacementSearchAnswer{});
}

// ---------------------------------------------------------------------------
// Console

ConsoleUserInterface::ConsoleUserInterface()
    : ConsoleUserInterface(std::cin, std::cout, ::isatty(STDIN_FILENO) != 0) {}

ConsoleUserInterface::ConsoleUserInterface(std::istream& in, std::ostream& out, bool interactive)
    : in_(in), out_(out), interactive_(interactive) {}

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
} // namespace

int ConsoleUserInterface::MsgBox(const MsgBoxRequest& r) {
    out_ << "[" << IconWord(r.icon) << "]";
    if (!r.title.empty()) out_ << " " << r.title << ":";
    out_ << " " << r.prompt << "\n";
    auto answers = AnswersFor(r.buttons);
    int def = DefaultAnswer(r);
    if (answers.size() == 1 || !interactive_) {
        if (answers.size() > 1) out_ << "  -> " << AnswerWord(def) << " (respuesta predeterminada)\n";
        out_.flush();
        return def;
    }
    // Bounded: a closed input gives the default answer.
    for (int attempt = 0; attempt < 5; ++attempt) {
        out_ << "  ";
        for (size_t i = 0; i < answers.size(); ++i) out_ << (i ? " / " : "") << (i + 1) << "=" << AnswerWord(answers[i]);
        out_ << " [" << AnswerWord(def) << "]: ";
        out_.flush();
        std::string line;
        if (!std::getline(in_, line)) break;
        line = Trim(line);
        if (line.empty()) return def;
        for (size_t i = 0; i < answers.size(); ++i) {
            if (line == std::to_string(i + 1) || StrEquals(line, AnswerWord(answers[i]), vbTextCompare) ||
                StrEquals(Left(line, 1), Left(AnswerWord(answers[i]), 1), vbTextCompare))
                return answers[i];
        }
    }
    return def;
}

std::string ConsoleUserInterface::InputBox(const std::string& prompt, const std::string& title,
                                           const std::string& defaultText) {
    out_ << "[ENTRADA]";
    if (!title.empty()) out_ << " " << title << ":";
    out_ << " " << prompt;
    if (!interactive_) {
        out_ << " -> \"" << defaultText << "\" (predeterminado)\n";
        out_.flush();
        return defaultText;
    }
    out_ << " [" << defaultText << "]: ";
    out_.flush();
    std::string line;
    if (!std::getline(in_, line)) return "";
    return line.empty() ? defaultText : line;
}

PrintFormatChoice ConsoleUserInterface::ChoosePrintFormat(int32_t, const std::vector<PrintFormatOption>& options) {
    PrintFormatChoice c;
    if (options.empty()) return c;
    size_t def = 0;
    for (size_t i = 0; i < options.size(); ++i)
        if (options[i].isDefault) def = i;
    out_ << "[PREGUNTA] Formato de impresión:\n";
    for (size_t i = 0; i < options.size(); ++i)
        out_ << "  " << (i + 1) << "=" << options[i].name << (i == def ? " *" : "") << "\n";
    size_t chosen = def;
    if (interactive_) {
        out_ << "  [" << (def + 1) << "]: ";
        out_.flush();
        std::string line;
        if (!std::getline(in_, line)) return c;  // closed input: no choice
        line = Trim(line);
        if (!line.empty()) {
            double n;
            if (!TryParseNumber(line, n) || n < 1 || n > static_cast<double>(options.size())) return c;
            chosen = static_cast<size_t>(n) - 1;
        }
    } else {
        out_ << "  -> " << options[def].name << " (predeterminado)\n";
    }
    out_.flush();
    c.cancelled = false;
    c.printFormatId = options[chosen].printFormatId;
    return c;
}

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

} // namespace fiscora
