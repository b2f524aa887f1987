#pragma once
// The cancellation commands a user runs against a host database: cancelling
// stamped documents, updating the cancellations still in process and
// answering the cancellation requests received.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fiscora {
class ConsoleUserInterface;
}

namespace fiscora::cli {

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

// What is wrong with a cancellation's --reason and --replacement as typed,
// "" when nothing: the reason one of 01-04; the replacement only with 01, a
// UUID in form; 01 without a replacement only on a terminal (which offers
// the search).
std::string ReasonOptionsProblem(const std::string& reason, const std::string& replacement);

// A cancellation's reason as the command was given it: `withReason` when its
// road sends one; `reason` and `replacement` as typed ("" when not).
struct CancellationChoice {
    bool withReason = true;
    std::string reason, replacement;
};

// Readies the entry of `session` to cancel `ids` (of host document kind
// `type`): the reason and the replacing UUID given, else chosen in the reason
// menu (and the replacement search); a replacing UUID that is one of the
// selection's own is refused. Then names the documents and the reason that
// will be sent. Nothing when ready; else the exit code, the reason written
// (a usage error, with `help`, when the options were wrong) and the session
// closed.
struct ServiceSession;
std::optional<int> PrepareCancellation(ServiceSession& session, const CancellationChoice& given, const std::string& ids,
                                       int type, const std::string& command, const char* help);

} // namespace fiscora::cli
