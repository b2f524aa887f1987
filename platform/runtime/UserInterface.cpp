#include "platform/runtime/UserInterface.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <sys/ioctl.h>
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
ConfirmationKeyAnswer UserInterface::AskConfirmationKey(const std::string&, const std::function<std::string()>&) {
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
                                                                const std::function<std::string()>& loadPage) {
    calls_.push_back(Call{"AskConfirmationKey", url, {}, 0, 0, 0});
    ConfirmationKeyAnswer a = TakeOr(confirmationKeys_, ConfirmationKeyAnswer{});
    if (loadPage) {
        std::string page = loadPage();
        for (int i = 0; i < a.refreshes; ++i) page = loadPage();
        calls_.back().title = page;  // what the window showed last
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

ConsoleUserInterface::ConsoleUserInterface()
    : ConsoleUserInterface(std::cin, std::cout, ::isatty(STDIN_FILENO) != 0, ::isatty(STDOUT_FILENO) != 0) {}

ConsoleUserInterface::ConsoleUserInterface(std::istream& in, std::ostream& out, bool interactive)
    : ConsoleUserInterface(in, out, interactive, false) {}

ConsoleUserInterface::ConsoleUserInterface(std::istream& in, std::ostream& out, bool interactive, bool terminal)
    : in_(in), out_(out), interactive_(interactive), terminal_(terminal) {}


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

namespace {
// The drivers' questions after the user pressed stop.
bool IsStopQuestion(const MsgBoxRequest& r) {
    return r.buttons == vbYesNo &&
           (r.prompt.find("parar el proceso?") != std::string::npos ||
            r.prompt.find("cancelar el proceso?") != std::string::npos);
}
} // namespace

int ConsoleUserInterface::MsgBox(const MsgBoxRequest& r) {
    ClearBar();
    if (stopConfirmed_ && IsStopQuestion(r)) {
        // Asked and confirmed when Ctrl-C was pressed.
        stopConfirmed_ = false;
        return vbYes;
    }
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
    ClearBar();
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
    ClearBar();
    PrintFormatChoice c;
    if (options.empty()) return c;
    int def = -1;
    for (size_t i = 0; i < options.size(); ++i)
        if (options[i].isDefault) def = static_cast<int>(i);
    out_ << "[PREGUNTA] Formato de impresión:\n";
    for (size_t i = 0; i < options.size(); ++i)
        out_ << "  " << (i + 1) << "=" << options[i].name << (static_cast<int>(i) == def ? " *" : "") << "\n";
    int chosen = def;
    if (interactive_) {
        out_ << "  0=Cancelar [" << (def >= 0 ? std::to_string(def + 1) : std::string("-")) << "]: ";
        out_.flush();
        std::string line;
        if (!std::getline(in_, line)) return c;  // closed input: cancelled
        line = Trim(line);
        if (!line.empty()) {
            double n;
            if (!TryParseNumber(line, n) || n < 0 || n > static_cast<double>(options.size()) ||
                n != static_cast<double>(static_cast<long>(n))) {
                // An answer that names no format: confirmed without a choice.
                c.cancelled = false;
                return c;
            }
            if (n == 0) return c;
            chosen = static_cast<int>(n) - 1;
        }
    } else {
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
// The page's text without its tags, in at most a few lines.
std::string PageText(const std::string& html) {
    std::string out;
    bool inTag = false;
    for (char ch : html) {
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
    return Left(collapsed, 400);
}
} // namespace

ConfirmationKeyAnswer ConsoleUserInterface::AskConfirmationKey(const std::string& url,
                                                               const std::function<std::string()>& loadPage) {
    ClearBar();
    ConfirmationKeyAnswer a;
    out_ << "[CONFIRMACIÓN] Confirmación CFDI: " << url << "\n";
    auto show = [&] {
        if (!loadPage) return;
        std::string text = PageText(loadPage());
        if (!text.empty()) out_ << "  " << text << "\n";
    };
    show();
    if (!interactive_) {
        out_ << "  -> Cancelar (sin terminal)\n";
        out_.flush();
        return a;
    }
    // Bounded: a few refreshes, then the next answer counts.
    for (int attempt = 0; attempt < 10; ++attempt) {
        out_ << "  Capture el texto contenido en la imagen (? = recargar, vacío y Ctrl-D = cancelar): ";
        out_.flush();
        std::string line;
        if (!std::getline(in_, line)) return a;
        if (Trim(line) == "?") {
            show();
            continue;
        }
        a.cancelled = false;
        a.text = line;
        return a;
    }
    return a;
}

// ---- The progress window on a console ----------------------------------------------

namespace {
std::atomic<int> gInterrupts{0};
std::atomic<bool> gInterruptInstalled{false};
struct sigaction gPreviousInt {};

void OnInterrupt(int) {
    // A second Ctrl-C before the first was taken ends the process as usual.
    if (gInterrupts.fetch_add(1) >= 1) {
        ::signal(SIGINT, SIG_DFL);
        ::raise(SIGINT);
    }
}

size_t TerminalWidth() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
    return 80;
}

std::string Clock(long seconds) {
    std::ostringstream o;
    o << seconds / 60 << ":" << std::setw(2) << std::setfill('0') << seconds % 60;
    return o.str();
}

const char* ImageWord(int image) {
    switch (image) {
    case 1: return "ERROR";
    case 2: return "HECHO";
    case 3: return "CONFIRMAR";
    default: return "";
    }
}

std::string PadRight(const std::string& text, long width) {
    long n = Len(text);
    return n >= width ? text : text + std::string(static_cast<size_t>(width - n), ' ');
}
} // namespace

ReplacementSearchAction ConsoleUserInterface::ReplacementSearchStep(const ReplacementSearchState& state) {
    ClearBar();
    ReplacementSearchAction a;
    a.dateFrom = state.dateFrom;
    a.dateTo = state.dateTo;
    a.serie = state.serie;
    a.folio = state.folio;
    a.uuid = state.uuid;
    const auto shown = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    out_ << "CFDIs para sustitución\n";
    out_ << "  Tipo Documento: "
         << (state.selectedType >= 0 && static_cast<size_t>(state.selectedType) < state.types.size()
                 ? state.types[static_cast<size_t>(state.selectedType)].name
                 : std::string("-"))
         << "\n";
    out_ << "  Fecha de: " << shown(state.dateFrom) << "  Fecha a: " << shown(state.dateTo)
         << "  Serie: " << shown(state.serie) << "  Folio: " << shown(state.folio) << "  UUID: " << shown(state.uuid)
         << "\n";
    if (state.noResults || state.rows.empty()) {
        out_ << "  Busqueda sin resultados\n";
    } else {
        static const std::vector<std::pair<const char*, long>> kColumns = {
            {"ID Documento", 12}, {"Tipo documento", 16}, {"Fecha", 10}, {"Serie", 6},
            {"Folio", 8},         {"Total", 12},          {"UUID", 36}};
        out_ << "   #  ";
        for (const auto& [heading, width] : kColumns) out_ << PadRight(heading, width) << " ";
        out_ << "\n";
        for (size_t i = 0; i < state.rows.size(); ++i) {
            std::string number = std::to_string(i + 1);
            out_ << std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') << number << ") ";
            for (size_t c = 0; c < kColumns.size(); ++c) {
                const std::string cell = c < state.rows[i].size() ? state.rows[i][c] : std::string();
                out_ << (c == 5 ? std::string(static_cast<size_t>(std::max(0L, kColumns[c].second - Len(cell))), ' ') + cell
                                : PadRight(cell, kColumns[c].second))
                     << " ";
            }
            out_ << "\n";
        }
    }
    if (!interactive_) {
        out_ << "  -> Cancelar (sin terminal)\n";
        out_.flush();
        return a;
    }
    out_ << "  Fila a seleccionar (1-" << state.rows.size()
         << "), b = buscar, t = tipo de documento, Enter = &Seleccionar, 0 = &Cancelar: ";
    out_.flush();
    std::string line;
    if (!std::getline(in_, line)) return a;  // closed input: cancelled
    line = Trim(line);
    const auto ask = [&](const char* label, std::string& value) {
        out_ << "  " << label << " [" << value << "] (- vacía): ";
        out_.flush();
        std::string typed;
        if (!std::getline(in_, typed)) return false;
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
        for (size_t i = 0; i < state.types.size(); ++i) out_ << "    " << (i + 1) << "=" << state.types[i].name << "\n";
        out_ << "  Tipo Documento: ";
        out_.flush();
        std::string typed;
        if (!std::getline(in_, typed)) return ReplacementSearchAction{};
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

class ConsoleUserInterface::ConsoleProgress : public IProgressWindow {
public:
    ConsoleProgress(ConsoleUserInterface& owner, std::ostream& out, bool terminal)
        : owner_(&owner), out_(out), terminal_(terminal) {}

    // The user interface is gone: no more questions through it.
    void Detach() { owner_ = nullptr; }

    void Draw(const ProgressState& s, Change change) override {
        // A window shown anew starts without a stop confirmed for an earlier one.
        if (change == Change::Shown && !last.visible && owner_) owner_->stopConfirmed_ = false;
        last = s;
        // A Ctrl-C pressed during a document is asked about as the window
        // changes, not only between documents.
        if (owner_ && s.visible && change != Change::Closed && change != Change::Shown && gInterrupts.load() > 0)
            owner_->TakeInterrupt();
        switch (change) {
        case Change::Shown:
            start_ = std::chrono::steady_clock::now();
            printedRows_ = s.rows.size();
            tableDone_ = false;
            if (!s.caption.empty() && !terminal_) out_ << s.caption << "\n";
            DrawBar(s);
            break;
        case Change::RowsCleared:
            printedRows_ = 0;
            tableDone_ = false;
            break;
        case Change::RowAdded:
            if (!s.visible) break;
            if (!terminal_) {
                for (; printedRows_ < s.rows.size(); ++printedRows_) {
                    const auto& r = s.rows[printedRows_];
                    const std::string folio = owner_ && owner_->folio_ ? owner_->folio_(r) : std::string();
                    out_ << "[" << (printedRows_ + 1) << "/" << s.max1 << "] " << r.text
                         << (folio.empty() ? std::string() : " (" + folio + ")") << ": "
                         << (r.image == 2 ? std::string() : std::string(ImageWord(r.image)) + " - ") << r.subItem
                         << "\n";
                }
                out_.flush();
            } else {
                printedRows_ = s.rows.size();
                DrawBar(s);
            }
            break;
        case Change::Buttons:
            if (s.visible && s.closeVisible && !tableDone_) Finish(s);
            break;
        case Change::Closed:
            if (!tableDone_ && !s.rows.empty()) Finish(s);
            ClearBar();
            break;
        default:
            DrawBar(s);
            break;
        }
    }

    void ClearBar() {
        if (!barOnScreen) return;
        out_ << "\r\x1b[K";
        out_.flush();
        barOnScreen = false;
    }

    bool barOnScreen = false;
    ProgressState last;

private:
    void DrawBar(const ProgressState& s) {
        if (!terminal_ || !s.visible || tableDone_) return;
        const long max = s.max1 > 0 ? s.max1 : 1;
        const long done = std::min(std::max(s.value1, 0L), max);
        const size_t width = TerminalWidth();
        const size_t barWidth = width >= 100 ? 30 : 20;
        const size_t filled = static_cast<size_t>(barWidth * done / max);
        std::string line = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] " +
                           std::to_string(done) + "/" + std::to_string(max);
        const long elapsed = static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count());
        line += "  " + Clock(elapsed);
        if (done > 0 && done < max) line += " (faltan ~" + Clock(elapsed * (max - done) / done) + ")";
        if (!s.status1.empty()) line += "  " + s.status1;
        if (!s.status2.empty()) line += " · " + s.status2;
        if (static_cast<size_t>(Len(line)) > width - 1) line = Left(line, static_cast<long>(width - 1));
        out_ << "\r\x1b[K" << line;
        out_.flush();
        barOnScreen = true;
    }

    void Finish(const ProgressState& s) {
        ClearBar();
        tableDone_ = true;
        // The status line, unless it only repeats the last row's document (the
        // cancellation windows leave the last UUID there): the table names it.
        if (!s.status1.empty() && (s.rows.empty() || s.status1 != s.rows.back().text)) out_ << s.status1 << "\n";
        WriteResultTable(out_, s.rows, owner_ ? owner_->folio_ : RowFolio{});
        for (const auto* line : {&s.summary1, &s.summary2})
            if (!line->empty()) out_ << *line << "\n";
        out_.flush();
    }

    ConsoleUserInterface* owner_;
    std::ostream& out_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    size_t printedRows_ = 0;
    bool tableDone_ = false;
};

void ConsoleUserInterface::WriteResultTable(std::ostream& out, const std::vector<ProgressRow>& rows,
                                            const RowFolio& folio) {
    std::vector<std::string> folios;
    bool anyFolio = false;
    for (const auto& r : rows) {
        folios.push_back(folio ? folio(r) : std::string());
        anyFolio = anyFolio || !folios.back().empty();
    }
    long w1 = Len(std::string("Documento")), w2 = Len(std::string("Resultado")), wf = Len(std::string("Folio"));
    for (size_t i = 0; i < rows.size(); ++i) {
        w1 = std::max(w1, Len(rows[i].text));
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
        std::string message = Replace(Replace(r.subItem, "\r\n", " "), "\n", " ");
        out << PadRight(r.text, w1) << "  " << (anyFolio ? PadRight(folios[i], wf) + "  " : std::string())
            << PadRight(ImageWord(r.image), w2) << "  " << message << "\n";
    }
}

void ConsoleUserInterface::SetRowFolio(RowFolio folio) { folio_ = std::move(folio); }

void ConsoleUserInterface::ClearBar() {
    if (progress_) progress_->ClearBar();
}

ConsoleUserInterface::~ConsoleUserInterface() {
    if (progress_) progress_->Detach();
}

std::shared_ptr<IProgressWindow> ConsoleUserInterface::ProgressWindow() {
    if (!progress_) progress_ = std::make_shared<ConsoleProgress>(*this, out_, terminal_);
    return progress_;
}

void ConsoleUserInterface::DoEvents() {
    UserInterface::DoEvents();
    TakeInterrupt();
}

void ConsoleUserInterface::TakeInterrupt() {
    if (gInterrupts.load() == 0 || stopConfirmed_) return;
    gInterrupts.store(0);
    if (!progress_ || !progress_->last.visible) return;
    ClearBar();
    // The question first; the stop only once it is confirmed.
    const int answer = MsgBox(MsgBoxRequest::FromStyle("¿Esta seguro de querer parar el proceso?",
                                                       vbQuestion + vbYesNo, "Ctrl-C"));
    if (answer != vbYes) {
        out_ << "Ctrl-C: el proceso continúa.\n";
        out_.flush();
        return;
    }
    out_ << "Ctrl-C: se detendrá al terminar el documento actual.\n";
    out_.flush();
    stopConfirmed_ = true;
    progress_->PressStop();
}

void ConsoleUserInterface::InstallInterruptHandler() {
    if (gInterruptInstalled.exchange(true)) return;
    gInterrupts.store(0);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &gPreviousInt);
}

void ConsoleUserInterface::RemoveInterruptHandler() {
    if (!gInterruptInstalled.exchange(false)) return;
    ::sigaction(SIGINT, &gPreviousInt, nullptr);
    gInterrupts.store(0);
}

void ConsoleUserInterface::RaiseInterrupt() { gInterrupts.fetch_add(1); }

bool ConsoleUserInterface::InterruptPending() { return gInterruptInstalled.load() && gInterrupts.load() > 0; }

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
