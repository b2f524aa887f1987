#pragma once
// The stamping action ("TIMBRAR"): the checks a provider makes before it
// stamps, the TimbreFiscalDigital, and the answer the client reads.
#include "sim/Simulator.h"

#include <string>

namespace fiscora::signing {
class Certificate;
}

namespace fiscora::sim {

class StampService {
public:
    // Stamps the document of the request or refuses it. Re-sending a
    // document that was stamped (same seal) answers the first stamp.
    static SimAnswer Stamp(ActionContext& ctx);
    // The answer of a stored stamp (the file service and a re-send use it).
    static SimAnswer StampedAnswer(const struct StoredStamp& stamp, const std::string& message);
    // The RFC the certificate was issued to (x500UniqueIdentifier "RFC / representative RFC").
    static std::string CertificateRfc(const signing::Certificate& cert);
};

} // namespace fiscora::sim
