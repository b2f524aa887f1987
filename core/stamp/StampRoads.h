#pragma once
// The stamping road of each CFDI version, found by the version a sealed text
// declares: a text that awaits the service's answer is asked about and sent
// again down the road of the version it was sealed in (its stamping address,
// path and content type, its stamped-file look-up, its attribute spelling),
// whatever version the run issues in. Each version's stamping registers its
// own profile.
#include "core/stamp/StampSteps.h"

#include <string>

namespace fiscora {

void RegisterStampRoad(const std::string& version, const StampExchangeProfile& profile);
// The road of `version` ("4.0", "3.3", "3.2"); nullptr when no version of
// that number is linked in.
const StampExchangeProfile* StampRoadOf(const std::string& version);
// The version a sealed text declares ("Version", or 3.2's "version").
std::string SealedTextVersion(const std::string& xml);

} // namespace fiscora
