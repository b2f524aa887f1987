#pragma once
// `fiscora cancel` run in a pseudo-terminal against the cancellation
// workflow's demo host and simulator.
#include "tests/cancelwf/CancelWorkflowFixture.h"
#include "tests/support/TerminalFixture.h"

#include <string>

namespace fiscora::test {

class CancelTerminalFixture : public TerminalFixture<CancelWorkflow> {
protected:
    explicit CancelTerminalFixture(const std::string& session) : TerminalFixture(session) {}

    // Starts the command on the demo database and the simulator; `args` follow
    // the service's address.
    void StartCancel(const std::string& args, int width = 160, int height = 50) {
        tmux->Start("FISCORA_HOME=" + ResourcesDir().string() + " FISCORA_DATA_ROOT=" + (temp->path() / "data").string() +
                        " " + binary.string() + " cancel --db " + demo.databasePath + " --service " + sim->BaseUrl() +
                        " " + args,
                    width, height);
    }
};

} // namespace fiscora::test
