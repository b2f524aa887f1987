// ServiceSaid for another side's bytes held as such (RunSecrets.h).
#include "core/common/RunSecrets.h"

#include "core/common/ThreadSettings.h"
#include "platform/runtime/SecretScrubber.h"

namespace fiscora {

ForeignText ServiceSaid(const ForeignBytes& said, std::size_t limit) {
    // As ServiceSaid of a text: the settings may have been set after the
    // places that register them ran.
    RegisterSecret(Settings().gCSDPassword);
    return said.Shown(limit);
}

} // namespace fiscora
