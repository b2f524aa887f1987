#pragma once
// The seam between the component and whoever answers it: message boxes,
// input boxes, the yield to the host's message loop, and the component's own
// windows. System code calls the free functions MsgBox / InputBox / DoEvents,
// which go to the current user interface of the thread.
//
// Implementations: ScriptedUserInterface (tests: queued answers, every call
// recorded) and ConsoleUserInterface (the command line: prints, asks on a
// terminal, takes default answers otherwise). A host embeds its own.
#include "platform/runtime/ForeignBytes.h"
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fiscora {

// ---- VB message-box constants ---------------------------------------------------
inline constexpr int vbOKOnly = 0;
inline constexpr int vbOKCancel = 1;
inline constexpr int vbAbortRetryIgnore = 2;
inline constexpr int vbYesNoCancel = 3;
inline constexpr int vbYesNo = 4;
inline constexpr int vbRetryCancel = 5;
inline constexpr int vbCritical = 16;
inline constexpr int vbQuestion = 32;
inline constexpr int vbExclamation = 48;
inline constexpr int vbInformation = 64;
inline constexpr int vbDefaultButton1 = 0;
inline constexpr int vbDefaultButton2 = 256;
inline constexpr int vbDefaultButton3 = 512;
// Answers.
inline constexpr int vbOK = 1;
inline constexpr int vbCancel = 2;
inline constexpr int vbAbort = 3;
inline constexpr int vbRetry = 4;
inline constexpr int vbIgnore = 5;
inline constexpr int vbYes = 6;
inline constexpr int vbNo = 7;

struct MsgBoxRequest {
    std::string prompt;
    int buttons = vbOKOnly;      // vbOKOnly .. vbRetryCancel
    int icon = 0;                // 0, vbCritical, vbQuestion, vbExclamation, vbInformation
    int defaultButton = 0;       // 0-based index of the default button
    std::string title;
    // Splits a VB style value (buttons + icon + default button).
    static MsgBoxRequest FromStyle(std::string_view prompt, int style, std::string_view title);
};
// The answers a button set offers, in order; the default answer of a request.
std::vector<int> AnswersFor(int buttons);
int DefaultAnswer(const MsgBoxRequest& r);

// ---- The windows of the batch roads ------------------------------------------
class IResultListWindow;  // the result list of the cancellation and status roads

// What the batch progress and result window shows. The window itself (its
// controls, handlers and the rules the drivers follow) is the component's
// (entry/forms/frmProgress); a user interface only draws this state and hands
// the stop button back.
struct ProgressRow {
    std::string key;      // "ID1250" / "FO77"
    std::string text;     // "Factura ID1250"
    int image = 0;        // 1 failed, 2 done, 3 confirmation asked
    std::string subItem;  // outcome or error text
    std::string tag;      // the confirmation page of a refused stamp
    std::string toolTip;  // the error text
};
struct ProgressState {
    std::string caption;
    std::string status1;  // batch line
    std::string status2;  // step line
    long max1 = 100, value1 = 0;
    long max2 = 100, value2 = 0;  // a value above the maximum is drawn full
    std::vector<ProgressRow> rows;
    std::string summary1, summary2;
    bool cancelVisible = true;
    bool closeVisible = false;
    bool confirmVisible = false;
    bool visible = false;
};

class IProgressWindow {
public:
    enum class Change { Shown, Labels, Bars, RowsCleared, RowAdded, Buttons, Front, Closed };
    virtual ~IProgressWindow();
    // The state after a change of the given kind.
    virtual void Draw(const ProgressState& state, Change change) = 0;
    // What the stop button does; the user interface calls it when the user
    // presses stop (on the console: Ctrl-C), from its DoEvents.
    void SetStopHandler(std::function<void()> handler) { stop_ = std::move(handler); }
    void PressStop() {
        if (stop_) stop_();
    }

private:
    std::function<void()> stop_;
};

struct PrintFormatOption {
    int32_t printFormatId = 0;
    std::string name;
    bool isDefault = false;
};
struct PrintFormatChoice {
    bool cancelled = true;
    int32_t printFormatId = 0;
};
struct ConfirmationKeyAnswer {
    bool cancelled = true;
    std::string text;
    int refreshes = 0;  // scripted: times the user pressed the refresh button first
};
struct CancellationReasonOption {
    std::string code;          // "01".."04"
    std::string description;
};
struct CancellationReasonAnswer {
    bool cancelled = true;
    std::string reasonId;         // the two-character code
    std::string replacementUuid;  // for "01"
    // The user pressed "&Añadir Folio Fiscal" with `reasonId` chosen: the
    // window searches the host's documents and asks again.
    bool searchReplacement = false;
};
// What the reason window shows when it asks: its reasons, the entry selected
// (the reason chosen last; -1 none) and the replacement box's text.
struct CancellationReasonPrompt {
    std::vector<CancellationReasonOption> options;
    int selected = -1;
    std::string replacementUuid;
};

// The replacement document search window: what it shows, and what the user
// does next. The window (entry/forms/frmCFDIsParaSustitucion) builds the
// search and checks the choice; a user interface draws the state and hands
// back the controls' contents with the button pressed.
struct DocumentTypeOption {
    std::string code;  // "5", "31", ...
    std::string name;
};
struct ReplacementSearchState {
    std::vector<DocumentTypeOption> types;
    int selectedType = -1;
    std::string dateFrom, dateTo;        // "yyyy-mm-dd"; "" unchecked (no bound)
    std::string serie, folio, uuid;      // the text filters as typed
    std::vector<std::vector<std::string>> rows;  // the list: ID, type, date, series, folio, total, UUID
    bool noResults = false;              // the panel "Busqueda sin resultados"
    std::string problem;                 // why the last search found nothing (a date that is none), "" none
};
struct ReplacementSearchAction {
    enum class Kind { Find, ChangeType, Select, Cancel };
    Kind kind = Kind::Cancel;
    // The controls as they stand when the button is pressed.
    std::string dateFrom, dateTo, serie, folio, uuid;
    int typeIndex = -1;  // ChangeType: the entry chosen
    int row = -1;        // Select: the row selected in the list (-1 none)
};

class UserInterface {
public:
    virtual ~UserInterface();

    virtual int MsgBox(const MsgBoxRequest& request) = 0;
    // The text typed, or "" when the user cancelled.
    virtual std::string InputBox(const std::string& prompt, const std::string& title,
                                 const std::string& defaultText) = 0;
    // Yields to the host's message loop: runs the hook the host or test set.
    virtual void DoEvents();
    void SetDoEventsHook(std::function<void()> hook) { doEvents_ = std::move(hook); }

    // How this interface draws the progress window; nullptr (the default): the
    // window keeps its state for the caller but draws nothing.
    virtual std::shared_ptr<IProgressWindow> ProgressWindow();
    // Windows of later roads. The defaults raise a clear error: a user
    // interface that cannot show them says so instead of guessing an answer.
    virtual std::shared_ptr<IResultListWindow> ResultListWindow();
    // The print format of a module, chosen among its formats.
    virtual PrintFormatChoice ChoosePrintFormat(int32_t moduleId, const std::vector<PrintFormatOption>& options);
    // The text of a confirmation page the stamping service asked for.
    // `loadPage` gives the page's content (the service's bytes: shown only
    // past the seam); it is called when the window loads and again for each
    // refresh.
    virtual ConfirmationKeyAnswer AskConfirmationKey(const std::string& url,
                                                     const std::function<ForeignBytes()>& loadPage = {});
    virtual CancellationReasonAnswer ChooseCancellationReason(const std::vector<CancellationReasonOption>& options);
    // The reason window with its selection and replacement box; by default
    // the choice among the options above.
    virtual CancellationReasonAnswer AskCancellationReason(const CancellationReasonPrompt& prompt);
    // One step of the replacement search window: draws the state, returns
    // what the user did. The default raises, as for the windows above.
    virtual ReplacementSearchAction ReplacementSearchStep(const ReplacementSearchState& state);

    // The clipboard (a text kept by the interface; a desktop host puts it on
    // the system clipboard).
    virtual void SetClipboardText(const std::string& text) { clipboard_ = text; }
    const std::string& ClipboardText() const { return clipboard_; }

protected:
    [[noreturn]] void NotAvailable(std::string_view window) const;
    std::function<void()> doEvents_;
    std::string clipboard_;
};

// ---- Scripted (tests) --------------------------------------------------------------
class ScriptedUserInterface : public UserInterface {
public:
    struct Call {
        std::string kind;  // "MsgBox", "InputBox", "ChoosePrintFormat", ...
        std::string text;  // prompt / url
        std::string title;
        int buttons = 0;
        int icon = 0;
        int answer = 0;    // MsgBox answer
    };

    // Queued answers, used in order; when a queue is empty the default
    // answer is taken (the default button; the InputBox default text; a
    // cancelled window).
    void QueueMsgBoxAnswer(int answer) { msgAnswers_.push_back(answer); }
    void QueueInputBoxAnswer(std::string text) { inputAnswers_.push_back(std::move(text)); }
    void QueuePrintFormat(PrintFormatChoice c) { printFormats_.push_back(c); }
    void QueueConfirmationKey(ConfirmationKeyAnswer a) { confirmationKeys_.push_back(std::move(a)); }
    void QueueCancellationReason(CancellationReasonAnswer a) { reasons_.push_back(std::move(a)); }
    // The steps of the replacement search window, in order; with none left
    // the window is cancelled.
    void QueueReplacementSearch(ReplacementSearchAction a) { replacements_.push_back(std::move(a)); }
    // Every state the search window showed, and every prompt of the reason window.
    const std::vector<ReplacementSearchState>& ReplacementSearchDraws() const { return searchDraws_; }
    const std::vector<CancellationReasonPrompt>& ReasonPrompts() const { return reasonPrompts_; }

    // The progress window: every state drawn is kept; PressStopAtDoEvents(n)
    // presses the stop button during the n-th yield from now (1 = the next).
    struct ProgressDraw {
        ProgressState state;
        IProgressWindow::Change change;
    };
    void PressStopAtDoEvents(int n) { stopAt_.push_back(doEventsCount_ + n); }
    const std::vector<ProgressDraw>& ProgressDraws() const;
    // The last state drawn (an empty state when none).
    ProgressState LastProgress() const;

    const std::vector<Call>& Calls() const { return calls_; }
    std::vector<Call> CallsOf(std::string_view kind) const;
    int DoEventsCount() const { return doEventsCount_; }
    void ClearCalls() { calls_.clear(); }

    int MsgBox(const MsgBoxRequest& request) override;
    std::string InputBox(const std::string& prompt, const std::string& title, const std::string& defaultText) override;
    void DoEvents() override;
    std::shared_ptr<IProgressWindow> ProgressWindow() override;
    PrintFormatChoice ChoosePrintFormat(int32_t moduleId, const std::vector<PrintFormatOption>& options) override;
    ConfirmationKeyAnswer AskConfirmationKey(const std::string& url,
                                             const std::function<ForeignBytes()>& loadPage = {}) override;
    CancellationReasonAnswer ChooseCancellationReason(const std::vector<CancellationReasonOption>& options) override;
    CancellationReasonAnswer AskCancellationReason(const CancellationReasonPrompt& prompt) override;
    ReplacementSearchAction ReplacementSearchStep(const ReplacementSearchState& state) override;

private:
    class RecordingProgress;
    std::shared_ptr<RecordingProgress> progress_;
    std::deque<int> stopAt_;
    std::vector<Call> calls_;
    std::deque<int> msgAnswers_;
    std::deque<std::string> inputAnswers_;
    std::deque<PrintFormatChoice> printFormats_;
    std::deque<ConfirmationKeyAnswer> confirmationKeys_;
    std::deque<CancellationReasonAnswer> reasons_;
    std::deque<ReplacementSearchAction> replacements_;
    std::vector<ReplacementSearchState> searchDraws_;
    std::vector<CancellationReasonPrompt> reasonPrompts_;
    int doEventsCount_ = 0;
};

// ---- Console (the command line) ------------------------------------------------------
class ConsoleUserInterface : public UserInterface {
public:
    // Prints to `out`; asks on `in` only when `interactive` (by default: when
    // standard input is a terminal). Otherwise takes the default answers.
    // By default the questions are written where the person answering sees
    // them: the output when it is a terminal, else the terminal itself
    // (/dev/tty, else the error output when that is one); the output then
    // keeps a line with each question and the answer given.
    ConsoleUserInterface();
    ConsoleUserInterface(std::istream& in, std::ostream& out, bool interactive);

    // `terminal`: the output is a terminal, so the progress bar redraws in
    // place; otherwise the progress window prints one line per document.
    // On the process's own output (std::cout) the questions go where the
    // default console puts them.
    ConsoleUserInterface(std::istream& in, std::ostream& out, bool interactive, bool terminal);
    // The questions on `questions` (the terminal) rather than on `out`.
    ConsoleUserInterface(std::istream& in, std::ostream& out, std::ostream& questions, bool interactive, bool terminal);
    ~ConsoleUserInterface() override;

    int MsgBox(const MsgBoxRequest& request) override;
    std::string InputBox(const std::string& prompt, const std::string& title, const std::string& defaultText) override;
    // Runs the hook, then a stop the user asked for (Ctrl-C) while a progress
    // window is shown: the stop question is asked at once and, answered yes,
    // the window's stop is pressed ("se detendrá al terminar el documento
    // actual"); the driver's own stop question after the document is then
    // answered yes without asking again. The window's drawing takes a pending
    // Ctrl-C the same way, so a stop asked during a document is asked then.
    // While the main thread waits (a slow service call) the window says at
    // once that the run stops after the current document, and keeps its clock
    // going; a second Ctrl-C ends the process with a line saying what was
    // left.
    void DoEvents() override;
    std::shared_ptr<IProgressWindow> ProgressWindow() override;
    // Numbered choices: Enter takes the default, 0 or a closed input cancels.
    PrintFormatChoice ChoosePrintFormat(int32_t moduleId, const std::vector<PrintFormatOption>& options) override;
    // Shows the address of the page and asks for its text; a closed input (or
    // a non-interactive console) cancels.
    ConfirmationKeyAnswer AskConfirmationKey(const std::string& url,
                                             const std::function<ForeignBytes()>& loadPage = {}) override;
    // The search window as a screen of text: the filters, the numbered rows a
    // page at a time (or "Busqueda sin resultados"), then a command: a row's
    // number selects it, "s"/"a" show the next or the previous page, "b"
    // asks the filters and searches, "t" changes the document type, Enter
    // selects nothing, 0 or a closed input cancels. A console that is not
    // interactive draws once and cancels.
    ReplacementSearchAction ReplacementSearchStep(const ReplacementSearchState& state) override;

    // Ctrl-C (and SIGTERM) presses the stop button of the shown progress
    // window instead of ending the process (a second one ends it, with a line
    // that says what was left). Installed by the command for the length of a
    // batch; installs nest (a demo keeps it between its batches), the
    // outermost removal ends it.
    static void InstallInterruptHandler();
    static void RemoveInterruptHandler();
    // How many installs are in force; removes those above `depth` (a command
    // that ended on an error skips its own removals).
    static int InterruptHandlerDepth();
    static void UnwindInterruptHandler(int depth);
    // Where no progress window hears a Ctrl-C (a mail in course, a demo
    // between its batches): the line the first Ctrl-C writes at once, and
    // the line a second one writes before the process ends ("" for none,
    // the window's own then). Both kept until set again or the handler goes.
    static void SetInterruptNotice(const std::string& text);
    static void SetInterruptLeftLine(const std::string& text);
    // What a run as a whole has left, for the line a second Ctrl-C writes
    // when the run goes over more than one window (or none): every document
    // of the run (`total`, those of the windows still to come included), the
    // ones done that the window shown does not count (`done`: the earlier
    // windows', or all where no window is shown), and what the line adds
    // after the count (`tail`: the command that asks about texts sent without
    // an answer, the steps the run will not reach). Asked on the main thread
    // as the window changes, and once as it is set; none set again with {}.
    struct RunLeft {
        long total = 0;
        long done = 0;
        std::string tail;
    };
    using RunLeftSource = std::function<RunLeft()>;
    static void SetRunLeft(RunLeftSource source);
    // Asks it again where no window counts the run (between a silent run's batches).
    static void RefreshRunLeft();
    // Between steps without a window: a Ctrl-C pressed is asked about ("¿Está
    // seguro de querer parar el proceso?"); true when the stop is confirmed,
    // false (and the Ctrl-C forgotten) when none was pressed or it was denied.
    bool StopAsked();
    // Simulates a Ctrl-C (tests).
    static void RaiseInterrupt();
    // Whether a Ctrl-C is waiting to be taken (a long wait ends on it).
    static bool InterruptPending();
    // From a wait of the main thread that cannot yield (a request to a
    // service in flight, which a stop abandons): a pending Ctrl-C is asked
    // about at once where the window would ask it, its stop pressed when
    // confirmed. True when the run stops: the stop confirmed (a SIGTERM's
    // unasked), or any pending Ctrl-C where no window asks (heard as a mail
    // in course hears it).
    bool StopConfirmedDuringWait();
    // SIGTERM is heard as Ctrl-C is, and its stop is not questioned: whether
    // one came while the handler was installed.
    static bool TerminationAsked();

    // The folio of a row's record ("A-1001"; "" when it has none), shown
    // beside the row's document in the rows and the result table.
    using RowFolio = std::function<std::string(const ProgressRow&)>;
    void SetRowFolio(RowFolio folio);
    // Writes whole lines on `out` while a progress bar may be drawn there:
    // the bar is cleared first and drawn again after them.
    void WriteLines(std::ostream& out, const std::string& lines);
    // How a row is told on the terminal: the command may tell a row's
    // outcome in its own words (a document stamped before the run is not a
    // failure there, whatever the host's window shows). The row as it is
    // when none is set.
    using RowShown = std::function<ProgressRow(const ProgressRow&)>;
    void SetRowShown(RowShown shown) { shown_ = std::move(shown); }
    // The rows of the documents a run left unreached (none while nothing was
    // left), asked as a result table is written: the table lists after its
    // rows each one no row names, so that it tells what the run's count
    // tells. {} for none.
    using LeftRows = std::function<std::vector<ProgressRow>()>;
    void SetLeftRows(LeftRows rows) { leftRows_ = std::move(rows); }
    // Whether the result table ends with the window's own count lines
    // ("2 documentos timbrados"); a command that closes its run with its own
    // count turns them off, so a run has one count line.
    void SetWindowSummaries(bool shown) { windowSummaries_ = shown; }
    // Whether a progress line of a row done says its word ("HECHO - ..."):
    // a stamping batch's line tells it by its text ("Timbrado"); a status
    // run's line carries the state word its table shows.
    void SetDoneWordShown(bool shown) { doneWordShown_ = shown; }

    // Messages (single-answer message boxes) held instead of printed, so a
    // command can give a failure once, with its reason, on the error output.
    // Any other output of the console prints the held ones first, in order.
    void HoldMessages(bool hold);
    // The held messages' texts, taken (no longer printed).
    std::vector<std::string> TakeHeldMessages();
    // Prints the held messages as they would have been.
    void PrintHeldMessages();
    // Forgets the held messages whose text is `text`.
    void DropHeldMessage(const std::string& text);
    // Forgets the held messages a document's line says again: its words
    // (without the sentence the message closes with, its first letter as the
    // line has it) stand in `line`.
    void DropHeldMessagesSaidIn(const std::string& line);

    // The table of results drawn at the end of a batch (with a "Folio" column
    // when `folio` gives one for some row). The rows from `leftFrom` on are
    // those of the documents the run left unreached: each still told as
    // `shown` tells it, those it tells as not processed are one line after
    // the table ("y 560 más no procesados"), not a row each.
    static void WriteResultTable(std::ostream& out, const std::vector<ProgressRow>& rows, const RowFolio& folio = {},
                                 const RowShown& shown = {}, std::size_t leftFrom = SIZE_MAX);
    // Whether the rows being shown now are the end table's (a command that
    // counts at its end counts what that table shows).
    static bool WritingResultTable();

protected:
    // Where questions are written, and whether they are asked at all.
    std::ostream& QuestionOut() { return *ask_; }
    bool Interactive() const { return interactive_; }
    // Reads one answer line (false: the input is closed).
    bool ReadAnswer(std::string& line);
    // Writes to the output the question asked on the terminal and its answer,
    // when the questions are not written to the output.
    void RecordAnswer(const std::string& question, const std::string& answer);

private:
    class ConsoleProgress;
    void ClearBar();
    // A pending Ctrl-C while a progress window is shown: asked, and the stop pressed when confirmed.
    void TakeInterrupt();
    void PrintMessage(const MsgBoxRequest& r);
    bool stopConfirmed_ = false;
    bool windowSummaries_ = true;
    bool doneWordShown_ = false;
    bool holding_ = false;
    std::vector<MsgBoxRequest> held_;
    size_t searchPage_ = 0;
    std::vector<std::vector<std::string>> searchRows_;
    RowFolio folio_;
    RowShown shown_;
    LeftRows leftRows_;
    std::istream& in_;
    std::ostream& out_;
    std::unique_ptr<std::ostream> tty_;
    std::ostream* ask_;
    bool interactive_;
    bool terminal_ = false;
    std::shared_ptr<ConsoleProgress> progress_;
};

// ---- The current user interface ---------------------------------------------------------
// The thread's own when set, else the process-wide one, else a console one.
UserInterface& CurrentUI();
std::shared_ptr<UserInterface> CurrentUIPtr();
void SetProcessUserInterface(std::shared_ptr<UserInterface> ui);
void SetThreadUserInterface(std::shared_ptr<UserInterface> ui);

// Makes `ui` the thread's user interface for the scope's life.
class ScopedUserInterface {
public:
    explicit ScopedUserInterface(std::shared_ptr<UserInterface> ui);
    ~ScopedUserInterface();
    ScopedUserInterface(const ScopedUserInterface&) = delete;
    ScopedUserInterface& operator=(const ScopedUserInterface&) = delete;

private:
    std::shared_ptr<UserInterface> previous_;
};

// VB's MsgBox(prompt, buttons + icon, title), InputBox and DoEvents.
int MsgBox(std::string_view prompt, int style = vbOKOnly, std::string_view title = {});
std::string InputBox(std::string_view prompt, std::string_view title = {}, std::string_view defaultText = {});
void DoEvents();

// Whether the run stops: a Ctrl-C or SIGTERM is pending and, where the
// console's progress window asks about it, the stop was confirmed. A wait
// that yields (the service token's) ends on it, as a request in flight does.
bool RunStopHeard();

} // namespace fiscora
