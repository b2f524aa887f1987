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
    try {
        if (s.gQuindleLib) RegisterSecret(s.gQuindleLib->VentaroDLL_Token());
    } catch (const ComError&) {
    }
    return ScrubSecrets(text);
}

} // namespace fiscora
