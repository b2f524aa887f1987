#include "core/common/SettingsHeld.h"

#include "platform/engine/IHostEngine.h"

namespace fiscora {

SettingsHeld::SettingsHeld() : engine_(gQuindleLib()) {
    if (engine_) engine_->HoldSettings(true);
}

SettingsHeld::~SettingsHeld() {
    if (!engine_) return;
    try {
        engine_->HoldSettings(false);
    } catch (...) {
        // A host's hold that cannot end only makes its next reads look again.
    }
}

} // namespace fiscora
