#pragma once
// The print-format choice: the formats of a host module, one chosen for the
// batch. Modal; its public fields are its interface: the caller sets
// `ModuleID`, calls `Show`, reads `Cancelled` and, when false, `PrintFormatID`.
#include "platform/runtime/UserInterface.h"

#include <cstdint>
#include <vector>

namespace fiscora {

class frmDocumentType {
public:
    int32_t ModuleID = 0;
    int32_t PrintFormatID = 0;
    bool Cancelled = true;

    // Loads the module's formats (by name, the default one selected) and asks
    // the user. A confirmation without a choice is refused with a message and
    // asked again; after a few refusals the window counts as cancelled.
    void Show();
    // The formats offered, as loaded by the last Show.
    const std::vector<PrintFormatOption>& Options() const { return options_; }

    // The print-format step the batch drivers and the HTML writers share:
    // 0 formats -> 0; 1 -> that format; 2 or more -> the window (0 when
    // cancelled). The module's formats are counted first.
    static int32_t ChooseForModule(int32_t moduleId);

private:
    void Load();
    std::vector<PrintFormatOption> options_;
};

} // namespace fiscora
