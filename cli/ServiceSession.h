#pragma once
// What the cancellation and request commands share: the host database opened
// as the command's host, pointed at the stamping service (or at the simulator
// started for the run), and an entry object set up as a host sets it.
#include <memory>
#include <optional>
#include <string>

namespace fiscora {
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

// Writes the message and the command's help to stderr; gives the usage exit code.
int UsageError(const std::string& message, const char* help);

// Opens the session; nothing (with `exitCode` set and the reason on stderr)
// when the database is missing or the options exclude each other.
std::optional<ServiceSession> OpenServiceSession(const ServiceOptions& o, const char* help, int& exitCode);

} // namespace fiscora::cli
