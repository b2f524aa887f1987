#pragma once
// The stamping-service simulator: a loopback HTTP server that stands in for
// the maker's stamping, file, token, date-time and remote-query services and
// for the tax authority's services the component reaches through them.
//
// It checks what it receives as a provider does, signs real stamps with its
// own certificate, keeps what it stamped in a SQLite file in its data folder
// (a restarted server still knows its stamps) and can be told to fail in each
// way the client handles (faults on demand, server clock offset).
//
// Requests to "cfdi/Stamp" (and the 3.3/3.2 "Document/Process" form) carry a
// StampDocumentRequest whose `Action` element picks a handler from the action
// table; other services are plain routes. Both tables take new entries with
// one call (RegisterAction / RegisterRoute); see docs/architecture.md.
#include "sim/SimFaults.h"
#include "sim/SimRecord.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}

namespace fiscora::sim {

class SimHttpServer;
class SimStore;
class StampSigner;

struct SimOptions {
    std::string dataDir;                     // state (sim.db, CFD2.db), the stamp certificate and key
    std::string satMirror;                   // the folder holding "www.sat.gob.mx" (resources/sat)
    int port = 0;                            // 0 picks a free port
    std::size_t maxBodyBytes = 8u << 20;     // larger request bodies (however sent) are refused with 413
    // A request's head and body must arrive within this of its start (else 408
    // and the connection closes); no byte for `readIdleTimeout` closes it too;
    // an answer must be taken by the client within `writeTimeout`.
    std::chrono::milliseconds requestTimeout{10000};
    std::chrono::milliseconds readIdleTimeout{5000};
    std::chrono::milliseconds writeTimeout{30000};
    long tokenLifetimeSeconds = 3600;        // how long a token from the token service serves
    // One line per request (action, document id, outcome, time). Empty: no log.
    std::function<void(const std::string&)> log;
};

// The answer of a route or action handler.
struct SimAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    std::string outcome;        // for the request log ("stamped", "refused 302", ...)
};

// A StampDocumentRequest as received: the text of each child element of the
// root, by element name.
struct StampRequest {
    std::map<std::string, std::string> fields;
    const std::string& Get(const std::string& name) const;
};

class Simulator;

// What a handler of a StampDocumentRequest action sees.
struct ActionContext {
    Simulator& sim;
    const StampRequest& request;
    std::string route;          // "cfdi/Stamp" or "Document/Process"
    std::string base;           // the base address it came through: "", "sat/" or "pac/"
};
using ActionHandler = std::function<SimAnswer(ActionContext&)>;
// A plain route: the HTTP request (path, params, body) and the match groups of its pattern.
using RouteHandler = std::function<SimAnswer(Simulator&, const httplib::Request&)>;

class Simulator {
public:
    explicit Simulator(SimOptions options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds 127.0.0.1 (options.port, or a free port for 0) and serves on a
    // background thread. Raises std::runtime_error when the port cannot be had.
    void Start();
    int Port() const { return port_; }
    std::string BaseUrl() const;    // "http://127.0.0.1:PORT/"
    void Stop();
    bool Running() const { return running_; }

    // ---- Extending the server -------------------------------------------------------------------
    // A handler for `Action` of a StampDocumentRequest (exact text, e.g. "TIMBRAR").
    void RegisterAction(const std::string& action, ActionHandler handler);
    // A plain route: method "GET" or "POST", `pattern` a regular expression of
    // the path (without the leading "/"), `faultKey` the name faults are set
    // under for it. `underEveryBase`: served under each of `kServiceBases`
    // (the 3.3 and 3.2 services the host setting "Cancelacion" points at).
    // Register before Start.
    void RegisterRoute(const std::string& method, const std::string& pattern, const std::string& faultKey,
                       RouteHandler handler, bool underEveryBase = false);
    // The three base addresses of the 3.3 and 3.2 services: the maker's own
    // ("", the fixed stamping address), "sat/" and "pac/". Each request through
    // one is counted under "base.root", "base.sat" or "base.pac" and logged
    // with its base in front of the route.
    static constexpr const char* kServiceBases[] = {"", "sat/", "pac/"};
    static std::string BaseCounter(const std::string& base);

    // ---- Shared parts for the handlers ----------------------------------------------------------
    SimStore& Store() { return *store_; }
    StampSigner& Signer() { return *signer_; }
    const SimOptions& Options() const { return options_; }
    // The server's clock: the system clock plus the offset tests set.
    std::chrono::system_clock::time_point Now() const;
    // Issues a token for `rfc` on the server's clock (what the token service does).
    std::string IssueToken(const std::string& rfc);
    // True when `token` is one the server issued for `rfc` and it has not expired.
    bool TokenServes(const std::string& token, const std::string& rfc);
    // The StampDocumentResponse text of `elements` (name, text), escaped.
    static std::string ResponseXml(const std::vector<std::pair<std::string, std::string>>& elements);
    // The same for a list written in place: its texts are read where they
    // are, not copied into the list first (a stamp's carries its document).
    static std::string ResponseXml(std::initializer_list<std::pair<std::string_view, std::string_view>> elements);
    // A refusal as a StampDocumentResponse: StatusId, "code - text" as StatusMessage.
    static SimAnswer Refusal(int statusId, const std::string& code, const std::string& text,
                             const std::string& responseValue = {});

    // ---- Test controls (also reachable through the loopback "control/..." routes) ---------------
    // One fault for the next fault.count calls of `key` (an action such as
    // "TIMBRAR", or a route's key: "token", "files", "date", "query", ...).
    void SetFault(const std::string& key, const SimFault& fault);
    void ClearFaults();
    // For a handler that finds the call resends a stamped seal: the
    // "refuseresend" fault of `key` for this call, counted down (and counted
    // under "faults"); nothing when none is set.
    std::optional<SimFault> TakeResendFault(const std::string& key);
    // The offset is held within +/- kMaxClockOffset (the server's clock stays a date).
    static constexpr std::chrono::seconds kMaxClockOffset{100LL * 366 * 24 * 3600};
    void SetClockOffset(std::chrono::seconds offset);
    std::chrono::seconds ClockOffset() const;
    // Every answer carries the server's clock in its HTTP "Date", as real
    // services do; a test turns it off to stand for a service that sends none.
    void SetSendsDate(bool sends);
    SimCounters Counters() const;
    // The texts a "secrets" fault put into answers, "{token}" read as the
    // token the request carried (else the latest the server issued): what a
    // test then looks for.
    std::vector<std::string> EchoedSecrets() const;
    // While held, a delayed call ("delay") is not carried out when its pause
    // ends: it waits until the hold is let go (or the server stops). A test
    // then knows the service is still at work on it, however slowly the
    // machine runs.
    void HoldDelayedCalls(bool hold);
    // The requests the server is answering now (a delayed one included): a
    // test that moves the clock days on waits for none, as days passing
    // would.
    int RequestsInProcess() const { return inProcess_.load(); }
    std::vector<StampRecord> Stamps() const;
    // The latest documents refused on their checks (at most kRefusedKept,
    // the oldest let go first).
    static constexpr std::size_t kRefusedKept = 64;
    std::vector<RefusedDocument> RefusedDocuments() const;
    void KeepRefused(RefusedDocument refused);
    // Adds one to a counter (handlers count their outcomes: "stamped", "duplicates", ...).
    void Count(const std::string& name);

private:
    // Every POST route: the body is read here, within options.maxBodyBytes
    // however it travels, before `handler` sees the request.
    void Post(const std::string& pattern, std::function<void(const httplib::Request&, httplib::Response&)> handler);
    // Requests with a body to a path no route takes: the body is read within the limit, then 404.
    void InstallFallbackRoutes();
    // Sleeps for a delay fault; a stop of the server cuts it short.
    void PauseUnlessStopped(std::chrono::milliseconds delay);
    void Dispatch(const httplib::Request& req, httplib::Response& res, const std::string& route,
                  const std::string& base);
    void Serve(const httplib::Request& req, httplib::Response& res, const std::string& key,
               const std::string& route, const std::string& base, const std::string& documentId,
               const std::function<SimAnswer()>& run, const std::function<SimAnswer(const SimFault&)>& refuse);
    void InstallControlRoutes();
    void LogLine(const std::string& method, const std::string& route, const std::string& action,
                 const std::string& documentId, const std::string& outcome, long millis);

    SimOptions options_;
    std::unique_ptr<SimHttpServer> server_;
    std::unique_ptr<SimStore> store_;
    std::unique_ptr<StampSigner> signer_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> inProcess_{0};
    bool fallbackInstalled_ = false;
    int port_ = 0;

    mutable std::mutex mutex_;               // actions, faults, clock, counters
    std::map<std::string, ActionHandler> actions_;
    SimFaults faults_;
    std::chrono::seconds clockOffset_{0};
    bool sendsDate_ = true;                  // under mutex_ (SetSendsDate)
    SimCounters counters_;
    std::vector<RefusedDocument> refused_;   // under mutex_
    std::string lastToken_;                  // under mutex_: the latest token issued
    std::vector<std::string> echoed_;        // under mutex_ (EchoedSecrets)
    bool stopping_ = false;                  // under mutex_; wakes delay faults
    bool holdDelayed_ = false;               // under mutex_ (HoldDelayedCalls)
    std::condition_variable stopWake_;
};

// The built-in services, registered by the constructor. The cancellation
// actions and the signing routes live in SimCancellation.cpp.
void RegisterStampServices(Simulator& sim);
void RegisterFileServices(Simulator& sim);
void RegisterOtherServices(Simulator& sim);
void RegisterCancellationServices(Simulator& sim);

} // namespace fiscora::sim
