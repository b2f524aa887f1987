#pragma once
// The cancellation commands a user runs against a host database: cancelling
// stamped documents, updating the cancellations still in process and
// answering the cancellation requests received.
#include "core/outcome/DocumentOutcome.h"
#include "entry/CancellationRoads.h"
#include "platform/runtime/UserInterface.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fiscora {
class ConsoleUserInterface;
class HostEngine;
} // namespace fiscora

namespace fiscora::cli {

struct ServiceSession;

// Exit codes as the stamping commands: 0 done, 1 some documents not
// cancelled (or the user dismissed the reason), 2 usage or set-up error.
int CancelCommand(const std::vector<std::string>& args);
int StatusCommand(const std::vector<std::string>& args);
// The cancellation requests received from suppliers: `list` (the default),
// `accept --ids` and `reject --ids` (cli/RequestCommands.cpp).
int RequestsCommand(const std::vector<std::string>& args);

// The console the cancellation commands ask on: the reason window as a menu
// of the reasons' codes on a terminal, dismissed otherwise.
std::shared_ptr<ConsoleUserInterface> CancellationConsole();
// Whether that console, while it is the process's, showed a message with
// this text (a command does not repeat it as its closing error); with ""
// whether it showed any.
bool ConsoleShowed(const std::string& text);

// A cancellation run under way (`cancel`, `call CancelarYTimbrar`), from
// before its drivers run to its end: its rows, lines, count and exit code
// tell each document as the one reader reads it at the end
// (core/outcome/DocumentOutcome.h), over every road the run went down.
class CancellationRun {
public:
    CancellationRun(HostEngine& engine, int type, const std::vector<CancellationRoad>& roads);
    ~CancellationRun();
    CancellationRun(const CancellationRun&) = delete;
    CancellationRun& operator=(const CancellationRun&) = delete;
    // What document `id` of the run is now; `failedRow` the text of the row
    // its driver marked failed ("" when none).
    static DocumentOutcome OutcomeOf(int32_t id, const std::string& failedRow);
    static bool CancelledBefore(int32_t id);
    // The run heard a stop: the documents it left untouched are not processed.
    static void NoteStop(bool stopped);
};

// The count of a cancellation run at its end.
struct CancelCount {
    long cancelledNow = 0, alreadyCancelled = 0, inProcess = 0, awaiting = 0, held = 0, notDone = 0;
    long notProcessed = 0;  // untouched: a stop ended the run before them
};
// "0 cancelados, 1 ya estaba cancelado, 0 en proceso (espera la respuesta del
// receptor), 1 espera respuesta del servicio (fiscora status), 0 no cancelados",
// and after a stop ", 1 no procesado (proceso detenido)".
std::string CancelSummary(const CancelCount& c);
// Reads each document of the run (`ids` of kind `type`) at its end, counts
// it, and names on the error output each one not cancelled nor in process
// with why; the lines of those cancelled before the run in `beforeLines`.
CancelCount CountCancellationEnd(HostEngine& engine, int type, const std::string& ids, std::string& beforeLines);

// The result rows of the session's runs name each document by its own kind
// and folio (the drivers name it by the kind they were asked for; a
// cancellation's row by its UUID alone).
void NameRowsByKind(ServiceSession& session);
// One row as those tables show it.
ProgressRow RowNamedByKind(HostEngine& host, const ProgressRow& row);

// Whether a row's text says its request awaits the service's word (its
// answer never came); the line that tells it, with the command that asks
// the service.
bool AwaitsServiceWord(const std::string& text);
std::string AwaitingText(const std::string& why);
// The drivers run next (one per road) show one result table between them,
// written by EndJoinedResultTable.
// `order`: a row for each document in the order the run announced them.
void JoinResultTables(long documents = 0, std::vector<ProgressRow> order = {});
// A cancellation's rows ("ID12", "FO6801", named by kind) for `ids` of kind
// `type`, in their order.
std::vector<ProgressRow> CancellationRows(HostEngine& engine, int type, const std::string& ids);
void EndJoinedResultTable();
// The windows shown next (the status window's) name in their status line
// only the document in course: at their end the line is not written before
// the table.
void StatusLineNamesDocumentInCourse();

// What is wrong with a cancellation's --reason and --replacement as typed,
// "" when nothing: the reason one of 01-04; the replacement only with 01, a
// UUID in form; 01 without a replacement only on a terminal (which offers
// the search).
std::string ReasonOptionsProblem(const std::string& reason, const std::string& replacement);

// A cancellation that sends a reason, with none given and no terminal to
// choose it on, is refused before anything is sent (exit 2, `reasonNeeded`
// the message), as every cancelling command refuses it.
std::optional<int> RefuseReasonOffTerminal(ServiceSession& session, bool withReason, const std::string& reason,
                                           const std::string& reasonNeeded, const char* help);
// The reason window takes the reason and replacing UUID the command was
// given, once, without showing its menu (asked again, it is dismissed).
void AnswerReasonWindowWith(const std::string& reason, const std::string& replacement);

// A cancellation's reason as the command was given it: `withReason` when its
// road sends one; `reason` and `replacement` as typed ("" when not).
struct CancellationChoice {
    bool withReason = true;
    std::string reason, replacement;
};

// A cancellation as the command was told it: the documents (`ids`, of host
// kind `type`, `typeGiven` when --type was written) and the version --cfdi
// names ("" for none), with the reason options as typed.
struct CancellationOrder {
    std::string ids, cfdi, reason, replacement;
    int type = 5;
    bool typeGiven = false;
};
// The roads the documents go down and whether any of them sends a reason.
struct CancellationSelection {
    std::vector<CancellationRoad> roads;
    bool withReason = false;
};
// The check every cancelling command makes before anything is sent: each
// document goes down the road of the version it was stamped in, and a
// --cfdi or --type that does not fit one of them, a reason where no road
// sends one, or (off a terminal) no reason where one is sent is a usage
// error (`reasonNeeded` the last one's text). Nothing when the order
// stands, `selection` filled; else the exit code, the session closed.
std::optional<int> CheckCancellationSelection(ServiceSession& session, const CancellationOrder& order,
                                              const std::string& command, const std::string& reasonNeeded,
                                              const char* help, CancellationSelection& selection);

// Readies the entry of `session` to cancel `ids` (of host document kind
// `type`): the reason and the replacing UUID given, else chosen in the reason
// menu (and the replacement search); a replacing UUID that is one of the
// selection's own is refused. Then names the documents and the reason that
// will be sent. Nothing when ready; else the exit code, the reason written
// (a usage error, with `help`, when the options were wrong) and the session
// closed.
std::optional<int> PrepareCancellation(ServiceSession& session, const CancellationChoice& given, const std::string& ids,
                                       int type, const std::string& command, const char* help);

} // namespace fiscora::cli
