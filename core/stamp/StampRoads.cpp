/*
 * Maps a CFDI version, such as one read from a sealed text's root, to its stamping profile through
 * one mutex-guarded table.
 */
#include "core/stamp/StampRoads.h"

#include <map>
#include <mutex>

namespace fiscora {

namespace {
struct Roads {
    std::mutex mutex;
    std::map<std::string, const StampExchangeProfile*> byVersion;
};
Roads& AllRoads() {
    // Built on first use, so a registration made during static initialization finds it
    // constructed.
    static Roads roads;
    return roads;
}
} // namespace

void RegisterStampRoad(const std::string& version, const StampExchangeProfile& profile) {
    Roads& roads = AllRoads();
    const std::lock_guard lock(roads.mutex);
    // Only the address is kept: the profile must outlive its lookups, and registering a version
    // again replaces the earlier one.
    roads.byVersion[version] = &profile;
}

const StampExchangeProfile* StampRoadOf(const std::string& version) {
    Roads& roads = AllRoads();
    const std::lock_guard lock(roads.mutex);
    const auto it = roads.byVersion.find(version);
    return it == roads.byVersion.end() ? nullptr : it->second;
}

std::string SealedTextVersion(const std::string& xml) {
    std::string version = StampRootAttribute(xml, "Version");
    if (version.empty()) version = StampRootAttribute(xml, "version");
    return version;
}

} // namespace fiscora
