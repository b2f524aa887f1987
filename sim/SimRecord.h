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

// A document the stamping service refused on its checks of the text (its
// seal, certificate, schema, dates), kept as it came for a test to look at.
struct RefusedDocument {
    std::string code;        // "308", ...
    std::string documentId;  // the request's DocumentId
    std::string text;        // the document as decoded from the request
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
