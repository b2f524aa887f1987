#pragma once
// The cancellation commands a user runs against a host database: cancelling
// stamped documents, updating the cancellations still in process and
// answering the cancellation requests received.
#include <memory>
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

// The console the cancellation commands ask on: the reason window as a
// numbered menu on a terminal, dismissed otherwise.
std::shared_ptr<ConsoleUserInterface> CancellationConsole();

} // namespace fiscora::cli
