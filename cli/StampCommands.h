#pragma once
// The commands a user runs against a host database: stamping a selection or
// every pending document, mailing stamped documents, and the demo's job.
#include <ostream>
#include <string>
#include <vector>

namespace fiscora {
class HostEngine;
struct ProgressRow;
} // namespace fiscora

namespace fiscora::cli {

// Exit codes: 0 every document done, 1 some documents failed (or the batch
// was stopped), 2 a usage or set-up error.
inline constexpr int kExitDone = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;

int StampCommand(const std::vector<std::string>& args);
int MailCommand(const std::vector<std::string>& args);
// The documents awaiting the stamping service's answer; with --ask the
// service is asked about each (cli/AwaitingCommand.cpp).
int AwaitingCommand(const std::vector<std::string>& args);

// The demo's job on a fresh demo database: the simulator on a free loopback
// port (its data in `simFolder`), every pending document stamped through the
// entry class with the progress window, the files in the company's folder
// (the demo's documents/), the mails in the host's outbox. Returns an exit
// code as above; `stopped` tells whether the user stopped the run (Ctrl-C,
// confirmed).
// `stepsAfter`: the demo's steps after the job, which a second Ctrl-C names as not reached.
int RunDemoJob(const std::string& databasePath, const std::string& simFolder, std::ostream& out, bool& stopped,
               const std::string& stepsAfter = {});

// The demo's invoices of earlier CFDI versions, added to a demo database the
// demo's job ran on, with the host's "CFDIAnexo20" left as it is: one stamped
// by the 3.3 driver (under "3.3" for that step only), one by the 3.2 driver,
// against the simulator on the job's data in `simFolder`, their files in the
// company's folder. Needs the 3.2 rows of HostDemo32::Add. Returns an exit
// code as above.
int StampEarlierVersionInvoices(const std::string& databasePath, const std::string& simFolder, std::ostream& out);

// How a batch's row is told on the terminal: a document stamped before the
// run is done ("Ya estaba timbrado"), as its line and the run's count tell
// it, not the failure the host's window shows; a payment whose receipt's
// stamp was taken from another payment's record says so (nothing was sent);
// any other row as it is.
ProgressRow ShownRow(HostEngine& engine, const ProgressRow& row);

// The default host database (the demo's).
std::string DefaultDatabasePath();
// The option a command line needs to reach the database at `path`: none
// for the default one, else " --db <path>" (the path as a shell reads it).
std::string DatabaseOption(const std::string& path);

} // namespace fiscora::cli
