#pragma once
// The fixture `Base` with the built `fiscora` command to run in a
// pseudo-terminal: skipped when tmux or the command is missing, a tmux session
// opened after `Base` is set up and ended before it tears down.
#include "tests/support/TestSupport.h"
#include "tests/support/TmuxSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace fiscora::test {

template <class Base>
class TerminalFixture : public Base {
protected:
    // `session` names the tmux server socket (see TmuxSession).
    explicit TerminalFixture(std::string session) : session_(std::move(session)) {}

    void SetUp() override {
        if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
        binary = BuildDir() / "cli" / "fiscora";
        if (!std::filesystem::exists(binary)) GTEST_SKIP() << "the fiscora command is not built";
        Base::SetUp();
        tmux = std::make_unique<TmuxSession>(session_);
    }
    void TearDown() override {
        tmux.reset();
        // A skipped set-up never opened the host.
        if (this->engine) Base::TearDown();
    }

    std::filesystem::path binary;
    std::unique_ptr<TmuxSession> tmux;

private:
    std::string session_;
};

} // namespace fiscora::test
