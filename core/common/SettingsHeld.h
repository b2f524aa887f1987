#pragma once
// One step of a document's run (its checks and seal; its send, answer and
// save) asks for the same host settings many times: the file names alone
// ask whether they follow the UUID about ten times a document. While a
// SettingsHeld lives, this thread's host engine may answer a setting it read
// earlier in the step without looking at its database again
// (IHostEngine::HoldSettings): a setting keeps the value the step first read
// (its file names all follow one answer), and a change made meanwhile
// reaches the next step.
#include "core/common/ThreadSettings.h"

namespace fiscora {

class SettingsHeld {
public:
    // Holds the settings of this thread's engine, when the host set one.
    SettingsHeld();
    ~SettingsHeld();
    SettingsHeld(const SettingsHeld&) = delete;
    SettingsHeld& operator=(const SettingsHeld&) = delete;

private:
    HostEngineRef engine_;
};

} // namespace fiscora
