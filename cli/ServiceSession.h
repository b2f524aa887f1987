#pragma once
// What the commands share: the host database opened as the command's host,
// pointed at the stamping service (or at the simulator started for the run),
// and an entry object set up as a host sets it.
#include "cli/CommandOptions.h"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fiscora {
struct ProgressRow;
class HostEngine;
class clsMain;
namespace sim {
class Simulator;
}
} // namespace fiscora

namespace fiscora::cli {

// The options every such command takes.
struct ServiceOptions {
    std::string db, service, simData;
    bool sim = false;
};

struct ServiceSession {
    std::shared_ptr<HostEngine> engine;
    std::unique_ptr<sim::Simulator> simulator;
    std::shared_ptr<clsMain> main;
    ServiceSession();
    ServiceSession(ServiceSession&&) noexcept;
    ServiceSession& operator=(ServiceSession&&) noexcept;
    ~ServiceSession();
    // Stops the simulator (when one runs) and clears the thread's settings.
    void Close();
};

// What the commands say of a host database that is not there.
std::string MissingDatabase(const std::string& db);

// Writes the message to stderr with the one usage form of the command's help
// that fits it (the options the message and the command line name) and where
// to read the rest; gives the usage exit code.
int UsageError(const std::string& message, const char* help);
// Writes the command's help to stdout; gives the exit code of a --help.
int ShowHelp(const char* help);

// The options of `command` read from `args` against `table`; nothing when the
// command line is answered already, its exit code in `exitCode`: an argument
// that does not fit as a usage error ("<command>: <problem>"), --help by the
// help itself.
template <class Options>
std::optional<Options> ReadCommandOptions(const char* command, const std::vector<std::string>& args,
                                          const OptionTable<Options>& table, const char* help, int& exitCode) {
    std::string problem;
    std::optional<Options> o = ParseOptions(args, table, Options{}, &problem);
    if (!o) {
        exitCode = UsageError(std::string(command) + ": " + problem, help);
    } else if (o->help) {
        exitCode = ShowHelp(help);
        o.reset();
    }
    return o;
}
// The command line a usage error is judged against (the words after "fiscora").
void RememberArguments(std::vector<std::string> arguments);

// The folder of the files beside the component: FISCORA_HOME, else the build's.
std::string ResourcesFolder();

// The reference host over the database `db`, set up as the command's host
// (component classes, resources folder, the authority's schema fetcher and the
// host's yield hook installed), its 3.3/3.2 and tools services those of the
// service address it stores (UseStoredServiceAddress).
std::shared_ptr<HostEngine> OpenHost(const std::string& db);

// `fiscora service`: shows the stored address of the stamping service, or
// stores the one given once it takes a connection (cli/ServiceCommand.cpp).
int ServiceCommand(const std::vector<std::string>& args);

// Stores `base` as the stamping service's address in the host's settings (with
// the blobs and token services under it) and points the tools service (key
// containers, remote queries) and the 3.3/3.2 bases beside it.
void PointAt(HostEngine& engine, const std::string& base);

// Points this run (its engine and the services beside the stamping service)
// at `base` as PointAt does, storing nothing: the host's settings keep the
// addresses they had.
void PointRunAt(HostEngine& engine, const std::string& base);

// Holds the service addresses the host stores, read now, as this run's own:
// the run asks the same service from its first document to its last,
// whatever another command stores meanwhile.
void KeepServiceAddressesForTheRun(HostEngine& engine);

// Points the tools service and the 3.3/3.2 bases beside the stamping service
// the host's settings store ("UrlStampingService"), as PointAt does, without
// storing anything; nothing changes when no address is stored.
void UseStoredServiceAddress(HostEngine& engine);

// The simulator on a free loopback port with its data in `dataDir`, the run
// pointed at it (PointRunAt: nothing stored); the address is written to `out`.
std::unique_ptr<sim::Simulator> StartSimulator(const std::string& dataDir, HostEngine& engine, std::ostream& out);

// Runs a command's work and gives its exit code. An error the work raises is
// written to stderr as "fiscora: <description>" and gives the usage exit code.
// Either way the interrupt handler is removed and the thread's settings are
// cleared at the end.
int RunCommand(const std::function<int()>& work);
// `RunCommand` for a command a stop ends (Ctrl-C, SIGTERM): it listens from
// its first step, so a stop that comes while the host opens or the selection
// is read is heard when the work reaches its batch, never ends the process
// without a word.
int RunStoppableCommand(const std::function<int()>& work);

// The rows of the cancellation result window: those that failed and the
// others (none when the window was never loaded). The window is unloaded.
struct ResultCount {
    long done = 0, failed = 0;
};
ResultCount TakeResultCount();
// The rows marked failed in the batch progress window and in the
// cancellation result window, as they stand (neither is unloaded).
std::vector<ProgressRow> FailedResultRows();

// Opens the session; nothing (with `exitCode` set and the reason on stderr)
// when the database is missing or the options exclude each other.
std::optional<ServiceSession> OpenServiceSession(const ServiceOptions& o, const char* help, int& exitCode);

// Why `folder` cannot take a run's files, "" when it can: it is created when
// missing, and a file is made in it and removed again.
std::string UnusableFolder(const std::string& folder);

// Why `url` is no base address of a stamping service, "" when it is one: an
// http:// or https:// address with a server's name (or an IP address, IPv6
// in brackets), a port of 1 to 65535 when one is given, and a path of the
// characters an address takes; no user or password, query or fragment (the
// service's routes are written after it). Every command checks an address
// given to it (`service --set`, --service) here, before anything is stored
// or asked. The reason never repeats the address.
std::string MalformedServiceAddress(const std::string& url);
// `url` as the commands show it: a user and password it carries are never
// shown ("http://***@servidor/").
std::string ShownServiceAddress(const std::string& url);
// What a command says of a malformed address given to `option` ("--set",
// "--service"): the address as shown and why.
std::string MalformedServiceText(const std::string& option, const std::string& url, const std::string& why);

// Why the stamping service whose address the host stores does not answer
// (with the address and what a person can do: `--sim` starts one), "" when
// it answers or no address is stored. Asks for a connection only (a few
// seconds at most), nothing of the service's own.
// `hint` replaces what a person can do, for a command without those options.
std::string UnansweredService(HostEngine& engine, const char* hint = nullptr);

// The check of the service address every command that calls the service
// makes before it asks anything, as `stamp` does: without --sim, when the
// address stored (or given by --service) does not answer, the reason goes to
// stderr, the session is closed and the usage exit code is given.
std::optional<int> RefuseUnansweredService(const ServiceOptions& o, ServiceSession& session);

// The console's messages held while a step runs, so that a step that fails
// says so once, on the error output, with the messages as its reason.
void HoldConsoleMessages();
// Stops holding: the held messages are printed as they came.
void ReleaseConsoleMessages();
// Stops holding and gives the held messages' texts instead of printing them.
std::vector<std::string> TakeConsoleMessages();
// Stops holding; the messages that say `failure` again are dropped (the
// failure's own line carries it), the others printed.
void ReleaseConsoleMessagesBut(const std::string& failure);
// Forgets the held messages a document's line says again (still holding the others).
void DropConsoleMessagesSaidIn(const std::string& line);

} // namespace fiscora::cli
