#include "core/common/RunSecrets.h"

#include "core/common/ThreadSettings.h"
#include "platform/runtime/SecretScrubber.h"

namespace fiscora {

ForeignText ServiceSaid(std::string_view said, std::size_t limit) {
    // The settings may have been set after the places that register them
    // ran (a host that fills them itself): they are added here too. The
    // engine's token is registered where it is read (a writer may run on a
    // thread that did not open the engine, and must never call it).
    RegisterSecret(Settings().gCSDPassword);
    return FromAnotherSide(said, limit);
}

} // namespace fiscora
