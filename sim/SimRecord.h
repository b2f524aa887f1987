#pragma once
// What tests read back from the simulator: counters and the stamps it holds.
#include <map>
#include <string>

namespace fiscora::sim {

// Counters by name: "requests", "requests.<key>", "stamped", "duplicates",
// "refused", "faults", "oversized", "control".
struct SimCounters {
    std::map<std::string, long> values;
    long operator[](const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? 0 : it->second;
    }
};

// One stamp the server issued.
struct StampRecord {
    std::string uuid;
    std::string sealHash;         // SHA-256 (hex) of the document's seal
    std::string documentId;       // the request's DocumentId
    std::string businessEntityId;
    std::string issuerRfc;
    std::string receiverRfc;
    std::string total;
    std::string version;          // the document's version ("4.0", "3.3", "3.2", "2.0" retentions)
    std::string certificationDate;
    long sends = 0;               // how many requests asked for this stamp (1 + re-sends)
};

} // namespace fiscora::sim
