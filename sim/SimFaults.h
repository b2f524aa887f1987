#pragma once
// Faults on demand: per action or route key, one fault for the next N calls.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace fiscora::sim {

enum class FaultKind {
    EmptyAnswer,     // HTTP 200 with an empty body
    ErrorText,       // HTTP 200, "ERROR: " and the fault's text
    NonXml,          // HTTP 200 with a body that is not XML (an HTML error page)
    Http500,         // HTTP 500
    Refusal,         // the service's refusal with the fault's status, code and text
    Delay,           // the normal answer after delayMs milliseconds
    LostAfterStamp,  // the request is carried out (a stamp is stored), then the connection breaks off
    RefusedResend,   // a stamp request for a seal stamped before is refused (status, code, text) instead of
                     // answered with that stamp; other calls pass and do not count
    Stall,           // the connection is held without a word for delayMs (or until the simulator stops),
                     // then broken off; nothing is carried out
    Echo,            // HTTP 200, "ERROR: " and the request's body as it came: a service that quotes
                     // what it was sent (secrets included) in its failure
    Dropped,         // the request is carried out, then the connection closes before any byte of the
                     // answer: a proxy that drops it (a client on a kept-alive connection may send the
                     // request again on its own)
    SkewedDate,      // the normal answer, its HTTP "Date" delayMs off the server's clock: a node of the service
                     // whose clock is off, or a proxy that dates the answers it passes on its own clock
    SecretsEcho,     // the answer (normal, or another fault's) with the fault's texts (one a line: a run's
                     // passwords, its token) raw in its fields, its headers or a redirect's address: a proxy
                     // that quotes back what it saw. `code` names the fields (commas; "header", "redirect",
                     // "text" for a plain answer); empty: every field and the headers. It is kept beside the
                     // key's other fault, and the key "*" stands for every call (see SimSecretsEcho.h). A
                     // text "{token}" is the token the request carried (else the latest the server issued)
};

struct SimFault {
    FaultKind kind = FaultKind::EmptyAnswer;
    int count = 1;              // how many calls it applies to
    int statusId = 4;           // Refusal: StatusId
    std::string code;           // Refusal: the provider's code ("302", ...)
    std::string text;           // ErrorText / Refusal: the message
    std::string responseValue;  // Refusal: ResponseValue (a confirmation request)
    long delayMs = 0;           // Delay, Stall; SkewedDate: how far its date is off (negative: behind)
};

// "empty", "error", "nonxml", "http500", "refuse", "delay", "lost", "refuseresend", "stall", "echo",
// "dropped", "skewdate", "secrets".
bool ParseFaultKind(const std::string& name, FaultKind& kind);
const char* FaultKindName(FaultKind kind);

class SimFaults {
public:
    void Set(const std::string& key, const SimFault& fault);
    void Clear();
    // The fault for this call of `key`, counting it down; nothing when none
    // is set or the one set applies to resends only.
    std::optional<SimFault> Take(const std::string& key);
    // The resend fault of `key` for a call that resends a stamped seal,
    // counting it down; nothing when none is set.
    std::optional<SimFault> TakeForResend(const std::string& key);
    // The "secrets" fault for this call of `key` (its own, else the one set
    // under "*"), counting it down; nothing when none is set.
    std::optional<SimFault> TakeSecretsEcho(const std::string& key);
private:
    std::mutex mutex_;
    std::map<std::string, SimFault> faults_;
    std::map<std::string, SimFault> echoes_;   // SecretsEcho, beside the key's other fault
};

} // namespace fiscora::sim
