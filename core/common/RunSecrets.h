#pragma once
// Another side's text as core passes it on (platform/runtime/ForeignText.h):
// the run's secrets as core knows them (the key password the settings hold)
// added to the process's scrubber first, then the one seam. Only text a
// service or a server wrote passes here, before it is joined to the host's
// own words; those never do.
#include "platform/runtime/ForeignBytes.h"
#include "platform/runtime/ForeignText.h"

#include <string>
#include <string_view>

namespace fiscora {

// What a service said, fit for a row, a log or the screen: secrets masked,
// controls visible, one line of at most `limit` characters (0: whole).
ForeignText ServiceSaid(std::string_view said, std::size_t limit = kForeignLineLimit);
// Its shown text.
inline std::string ServiceWords(std::string_view said, std::size_t limit = kForeignLineLimit) {
    return ServiceSaid(said, limit).Shown();
}
// The same for another side's bytes as the clients hand them over
// (ForeignBytes.h): the key password added, then their own seam.
ForeignText ServiceSaid(const ForeignBytes& said, std::size_t limit = kForeignLineLimit);
inline std::string ServiceWords(const ForeignBytes& said, std::size_t limit = kForeignLineLimit) {
    return ServiceSaid(said, limit).Shown();
}

} // namespace fiscora
