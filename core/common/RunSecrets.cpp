#include "core/common/RunSecrets.h"

#include "core/common/ThreadSettings.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/SecretScrubber.h"

namespace fiscora {

std::string WithoutRunSecrets(std::string_view text) {
    // The settings may have been set after the places that register them
    // ran (a host that fills them itself): they are added here too.
    const auto& s = Settings();
    RegisterSecret(s.gCSDPassword);
    // The engine's token is registered where it is read (a writer may run on
    // a thread that did not open the engine, and must never call it).
    return ScrubSecrets(text);
}

} // namespace fiscora
