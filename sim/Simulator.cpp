#include "sim/Simulator.h"

#include "sim/SimEchoForms.h"
#include "sim/SimHttpServer.h"
#include "sim/SimSecretsEcho.h"
#include "sim/SimStore.h"
#include "sim/SimText.h"
#include "sim/SimXmlGuard.h"
#include "sim/StampSigner.h"

#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlResourceResolver.h"

#include <httplib.h>
#include <libxml/tree.h>
#include <sys/socket.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace fiscora::sim {

namespace {

// StampRequest::Get returns a reference, so the answer for an absent field has to be an object
// that outlives the call.
const std::string kEmpty;

// Whole seconds in UTC; gmtime_r fills the caller's own struct, so server threads can format times
// at once.
std::string UtcStamp(std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// An HTTP date ("Tue, 15 Dec 2026 15:27:19 GMT").
std::string HttpDate(std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    // The names come from fixed tables because strftime's day and month names follow the process
    // locale, and an HTTP date is English whatever the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[40];
    // The remainders keep both indexes inside their tables. A tm_mon of 11 gives "Dec" and a
    // tm_year of 126 prints as 2026.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

bool IsLoopback(const std::string& addr) { return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1"; }

// What the fault control takes, for a request it cannot use: its fields go
// in the query string, the body (if any) is not read.
constexpr const char* kFaultControlUsage =
    "ERROR: /control/fault takes its fields in the query string and no body: POST "
    "/control/fault?key=<service, e.g. TIMBRAR>&kind=<empty, error, nonxml, http500, refuse, delay, lost, "
    "refuseresend, stall, echo, dropped, skewdate or secrets>, optionally &count=N&statusId=N&code=..&text=..&responseValue=.."
    "&delayMs=N (secrets: text holds them, one a line; code names the fields, commas; key * for every call)";

// An absent parameter and one sent empty look the same to the callers.
std::string Param(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// Takes the fallback unless the whole value is a number that fits a long.
long NumberParam(const httplib::Request& req, const char* name, long fallback) {
    std::string v = Param(req, name);
    if (v.empty()) return fallback;
    try {
        size_t used = 0;
        long n = std::stol(v, &used);
        // stol stops at the first character it cannot use, so "12abc" yields 12 with used at 2 of
        // 5; comparing the lengths turns that into the fallback.
        return used == v.size() ? n : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

// A number parameter held within [low, high]; a number too large for a long counts as the bound on its side.
long SimBoundedNumberParam(const httplib::Request& req, const char* name, long fallback, long low, long high) {
    const std::string v = Param(req, name);
    // A leading sign is skipped before the digit check, so a lone "-" has no digits left and falls
    // back like an empty value.
    const size_t digits = !v.empty() && (v[0] == '-' || v[0] == '+') ? 1 : 0;
    // Only digits may follow the sign. This leaves out_of_range as the one error stol can still
    // raise below.
    if (v.size() == digits || v.find_first_not_of("0123456789", digits) != std::string::npos)
        return std::clamp(fallback, low, high);
    try {
        return std::clamp(std::stol(v), low, high);
    } catch (const std::out_of_range&) {
        // The value is all digits but too long, so its sign tells which bound it passed: with
        // bounds 0 and 600000, a one followed by thirty zeros gives 600000 and its negative gives
        // 0.
        return v[0] == '-' ? low : high;
    }
}

// Parses a StampDocumentRequest; false with the reason when it is none.
bool ParseStampRequest(const std::string& body, StampRequest& out, std::string& reason) {
    std::string problem;
    auto doc = ParseRequestXml(body, problem);
    if (!doc) {
        reason = "la solicitud " + problem;
        return false;
    }
    auto root = doc->documentElement();
    if (!root || root->baseName() != "StampDocumentRequest") {
        reason = "la solicitud no es un StampDocumentRequest";
        return false;
    }
    // Through libxml2's nodes: no wrapper or child list for each field.
    for (const xmlNode* n = static_cast<const xmlNode*>(root->rawNode())->children; n; n = n->next) {
        // Blank text and comments between the fields are nodes too and carry no field.
        if (n->type != XML_ELEMENT_NODE) continue;
        // The local name: a name no namespace resolves keeps what follows its first colon.
        std::string_view name = reinterpret_cast<const char*>(n->name);
        // With no colon, find returns npos and npos + 1 wraps to 0, so the whole name stays. An
        // unresolved "a:b:Token" becomes "b:Token".
        if (!n->ns) name = name.substr(name.find(':') + 1);
        // The content is a fresh copy that must be given back with xmlFree. It joins the text of
        // nested elements as well, so a field with children yields their text run together.
        xmlChar* text = xmlNodeGetContent(n);
        // A field that appears twice keeps its last value, because the assignment overwrites the
        // earlier one.
        out.fields[std::string(name)] = text ? reinterpret_cast<const char*>(text) : "";
        xmlFree(text);
    }
    return true;
}

} // namespace

// An absent field reads as empty, so callers cannot tell it from one sent empty. The reference
// stays good only while the request lives and its fields are unchanged.
const std::string& StampRequest::Get(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? kEmpty : it->second;
}

namespace {

// Called from the constructor's initializer list, where options_ must already be filled: the class
// has to declare options_ before server_, since members are initialized in that order.
SimServerLimits SimLimitsOf(const SimOptions& o) {
    SimServerLimits limits;
    limits.maxBodyBytes = o.maxBodyBytes;
    limits.requestTimeout = o.requestTimeout;
    limits.readIdleTimeout = o.readIdleTimeout;
    limits.writeTimeout = o.writeTimeout;
    // An idle keep-alive connection stays open until this runs out, as long
    // as a service's commonly does: a batch keeps its connection (documents
    // follow each other in milliseconds), and the client's half second
    // before it stops using one is far inside it however loaded the machine.
    limits.keepAliveTimeout = std::chrono::seconds(5);
    return limits;
}

} // namespace

Simulator::Simulator(SimOptions options)
    : options_(std::move(options)), server_(std::make_unique<SimHttpServer>(SimLimitsOf(options_))) {
    // Checked before the store and the signer are made, as both work from this folder.
    if (options_.dataDir.empty()) throw std::runtime_error("El simulador necesita una carpeta de datos");
    // The schemas' addresses resolve through the process's mirror; set it only
    // when the process has none (an in-process host keeps its own).
    if (!options_.satMirror.empty() && !std::filesystem::exists(XmlResourceResolver::MirrorFolder() / "www.sat.gob.mx"))
        XmlResourceResolver::SetMirrorFolder(options_.satMirror);
    // The store and the signer must exist before the service registrations at the end, which
    // receive this object.
    store_ = std::make_unique<SimStore>(options_.dataDir);
    signer_ = std::make_unique<StampSigner>(options_.dataDir);

    // The library's default also sets SO_REUSEPORT, which lets a second server
    // bind a port already in use and take half its requests: address reuse only.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The caller learns only that the call failed; the exception's own text is not put in the
    // answer.
    server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("ERROR: fallo interno del servicio", "text/plain; charset=utf-8");
    });
    // httplib calls this for answers with an error status. It covers requests turned away before a
    // handler ran, which Serve has neither counted nor logged.
    server_->set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (res.status == 413) {
            {
                // The lock is confined to this block because LogLine reads Now(), which takes the
                // same mutex; holding it across that call would deadlock.
                std::lock_guard<std::mutex> lock(mutex_);
                ++counters_.values["oversized"];
            }
            LogLine(req.method, req.path, "", "", "413 body too large", 0);
            res.set_content("ERROR: la solicitud excede el tamaño permitido", "text/plain; charset=utf-8");
        } else if (res.body.empty() && req.path.rfind("/control/fault", 0) == 0) {
            // A body it could not read (none declared, a form of parts):
            // the answer says what the control takes.
            res.set_content(kFaultControlUsage, "text/plain");
        }
    });

    // Builds a handler that owns copies of its route and base, since it is called long after the
    // strings built in this constructor are gone.
    auto stamp = [this](const std::string& route, const std::string& base) {
        return [this, route, base](const httplib::Request& req, httplib::Response& res) {
            Dispatch(req, res, route, base);
        };
    };
    // This address has no base, and Dispatch counts a base only for Document/Process, so calls
    // here add to no base counter.
    Post("/cfdi/Stamp", stamp("cfdi/Stamp", ""));
    for (const char* base : kServiceBases)
        Post("/" + std::string(base) + "ElectronicInvoicingRestService.svc/Document/Process",
             stamp("Document/Process", base));
    // These go in before the catch-all routes of InstallFallbackRoutes: httplib takes the first
    // pattern that matches, in the order of registration.
    InstallControlRoutes();

    RegisterStampServices(*this);
    RegisterFileServices(*this);
    RegisterOtherServices(*this);
    RegisterCancellationServices(*this);
}

// A std::thread destroyed while still joinable ends the process, so the listening thread is joined
// here if the owner did not call Stop.
Simulator::~Simulator() { Stop(); }

// Does nothing when already running. A failed bind throws and leaves running_ false, so Stop then
// has nothing to undo. After the bind it waits for the accept loop in up to 10000 sleeps of 1 ms,
// at least ten seconds, and returns even if the loop has not come up by then.
void Simulator::Start() {
    if (running_) return;
    // The catch-all patterns take every path, so a POST route registered after the first Start
    // would never be reached.
    InstallFallbackRoutes();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before any call can arrive; left set by an earlier Stop, it would cut every
        // simulated delay to nothing.
        stopping_ = false;
    }
    port_ = server_->BindLoopback(options_.port);
    if (port_ <= 0) throw std::runtime_error("El simulador no puede escuchar en 127.0.0.1:" + std::to_string(options_.port) + " (el puerto est\xC3\xA1 ocupado o no se permite)");
    running_ = true;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Stop() is only heard once the accept loop runs.
    for (int i = 0; i < 10000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string Simulator::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

// The order matters: the flag and the wake-up free calls that sleep in a delay or a stall, then
// the server stops, then the thread is joined. Without the wake-up, the join could last as long as
// the longest pause, or forever on a held call.
void Simulator::Stop() {
    if (!running_) return;
    {
        // The flag changes under the mutex the waiters hold while they test it, so none can test
        // it, miss the notification and then go to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopWake_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

// A second registration under the same name replaces the first. The lock lets this happen while
// requests are being dispatched.
void Simulator::RegisterAction(const std::string& action, ActionHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_[action] = std::move(handler);
}

// The handler runs inside Serve, so these routes get the same faults, counters and log as stamp
// calls, under faultKey. With underEveryBase the route is installed once for each service base and
// counted per base; otherwise it sits at the root, uncounted.
void Simulator::RegisterRoute(const std::string& method, const std::string& pattern, const std::string& faultKey,
                              RouteHandler handler, bool underEveryBase) {
    auto install = [&](const std::string& base, bool counted) {
        auto run = [this, pattern, faultKey, handler, base, counted](const httplib::Request& req,
                                                                     httplib::Response& res) {
            if (counted) Count(BaseCounter(base));
            Serve(req, res, faultKey, pattern, base, "", [&] { return handler(*this, req); },
                  [&](const SimFault& f) {
                      SimAnswer a;
                      // A simulated refusal is plain text here, not the XML of Refusal: code "301"
                      // with text "X" gives "ERROR: 301 - X", and no code gives "ERROR: X".
                      a.body = "ERROR: " + (f.code.empty() ? std::string() : f.code + " - ") + f.text;
                      a.outcome = "refused " + f.code;
                      return a;
                  });
        };
        // Any method other than "GET" is registered as a POST. The base is joined directly to the
        // pattern, so a non-empty base has to bring its own closing slash.
        if (method == "GET")
            server_->Get("/" + base + pattern, run);
        else
            Post("/" + base + pattern, run);
    };
    if (!underEveryBase) {
        install("", false);
        return;
    }
    for (const char* base : kServiceBases) install(base, true);
}

// POST routes of this class are registered through here, so that the body passes through the
// server's ReadBody and its outcome is known before the handler runs.
void Simulator::Post(const std::string& pattern,
                     std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    server_->Post(pattern, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                               const httplib::ContentReader& reader) {
        // The body is read into this thread's buffer, which keeps its size
        // from request to request (one below kKeptBodyBytes is kept).
        thread_local std::string tSimBody;
        constexpr size_t kKeptBodyBytes = 1u << 20;
        if (server_->ReadBody(req, res, reader, tSimBody) != SimHttpServer::BodyRead::Read) return;
        // The handler sees the library's own request with the body in it:
        // the library made it as a variable of its own for this call (it is
        // const here only by the route's signature), and its headers, params
        // and match groups are not copied.
        auto& withBody = const_cast<httplib::Request&>(req);
        // The swap hands the bytes over without copying them, and the second swap after the
        // handler brings the buffer back with its capacity for the next request on this thread.
        withBody.body.swap(tSimBody);
        handler(withBody, res);
        tSimBody.swap(withBody.body);
        // Swapping with an empty temporary really frees the memory, where clear() would keep it. A
        // body of 5 MB therefore does not stay with the thread.
        if (tSimBody.capacity() > kKeptBodyBytes) std::string().swap(tSimBody);
    });
}

// Runs once even if the server is started again, as a second set of patterns could never match.
void Simulator::InstallFallbackRoutes() {
    if (fallbackInstalled_) return;
    fallbackInstalled_ = true;
    // An unknown path still has its body read through ReadBody. The 404 is set only when that
    // succeeded, so another outcome keeps the status it already has.
    auto notFound = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        if (server_->ReadBody(req, res, reader, body) == SimHttpServer::BodyRead::Read) res.status = 404;
    };
    server_->Post(".*", notFound);
    server_->Put(".*", notFound);
    server_->Patch(".*", notFound);
    server_->Delete(".*", notFound);
}

// While held, a delayed call waits on after its own delay has passed. The notification makes
// waiting calls test the flag again, which is what lets them go when hold is false.
void Simulator::HoldDelayedCalls(bool hold) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdDelayed_ = hold;
    }
    stopWake_.notify_all();
}

void Simulator::PauseUnlessStopped(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is needed because HoldDelayedCalls notifies the same condition variable: such
    // a wake-up, or a spurious one, must not shorten the pause. Only stopping_ does.
    stopWake_.wait_for(lock, delay, [this] { return stopping_; });
}

// Drops the last character, the base's closing slash: "x/" counts as "base.x".
std::string Simulator::BaseCounter(const std::string& base) {
    if (base.empty()) return "base.root";
    return "base." + base.substr(0, base.size() - 1);
}

void Simulator::Dispatch(const httplib::Request& req, httplib::Response& res, const std::string& route,
                         const std::string& base) {
    if (route == "Document/Process") Count(BaseCounter(base));
    StampRequest request;
    std::string reason;
    // A request that cannot be parsed has no action, so it goes through Serve under the key
    // "malformed" and is still counted and logged.
    if (!ParseStampRequest(req.body, request, reason)) {
        Serve(req, res, "malformed", route, base, "", [&] { return Refusal(4, "301", "XML mal formado: " + reason); },
              [](const SimFault&) { return SimAnswer{}; });
        return;
    }
    const std::string action = request.Get("Action");
    // The handler is copied out under the lock and called without it: handlers may call Now, Count
    // or other methods that take the same mutex, and may run long.
    ActionHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = actions_.find(action);
        if (it != actions_.end()) handler = it->second;
    }
    Serve(req, res, action, route, base, request.Get("DocumentId"),
          [&] {
              // An unknown action is refused from inside Serve, so it is counted under its own
              // name and a fault set for that name still applies.
              if (!handler) return Refusal(4, "100", "Acción no reconocida: '" + action + "'");
              ActionContext ctx{*this, request, route, base};
              return handler(ctx);
          },
          [&](const SimFault& f) { return Refusal(f.statusId, f.code, f.text, f.responseValue); });
}

// run does the real work and refuse words a simulated refusal in the route's own format. Whether a
// fault stops the work depends on its kind: the empty, error, echo, nonxml, http500, refusal and
// stall faults never call run, so nothing is stored, while the others call it and alter the timing
// or the delivery.
void Simulator::Serve(const httplib::Request& req, httplib::Response& res, const std::string& key,
                      const std::string& route, const std::string& base, const std::string& documentId,
                      const std::function<SimAnswer()>& run,
                      const std::function<SimAnswer(const SimFault&)>& refuse) {
    auto started = std::chrono::steady_clock::now();
    ++inProcess_;
    // The destructor lowers the count on every way out, including an exception from run.
    struct Answered {
        std::atomic<int>& n;
        ~Answered() { --n; }
    } answered{inProcess_};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counters_.values["requests"];
        ++counters_.values["requests." + key];
    }
    // Taken once, before the work, so that the fault can decide whether run is called at all.
    std::optional<SimFault> fault = faults_.Take(key);
    SimAnswer answer;
    bool lose = false;
    long dateSkewMs = 0;
    if (fault) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counters_.values["faults"];
        }
        switch (fault->kind) {
        case FaultKind::EmptyAnswer: answer.outcome = "fault empty"; break;
        case FaultKind::ErrorText:
            answer.body = "ERROR: " + (fault->text.empty() ? std::string("falla simulada del servicio") : fault->text);
            answer.outcome = "fault error";
            break;
        case FaultKind::Echo: {
            // The fault's text names the form of the quote (as it came by default).
            std::string quoted;
            // When the text names no form that QuoteInForm can produce, the body is quoted
            // unchanged.
            if (!QuoteInForm(req.body, fault->text, quoted)) quoted = req.body;
            answer.body = "ERROR: " + quoted;
            answer.outcome = "fault echo";
            break;
        }
        case FaultKind::NonXml:
            // The html element is never closed, so this does not parse as XML. The 503 is only
            // words in the page; the answer's status keeps its default.
            answer.body = "<html><head><title>503 Service Unavailable</title></head><body>Service Unavailable</body>";
            answer.contentType = "text/html";
            answer.outcome = "fault nonxml";
            break;
        case FaultKind::Http500:
            answer.status = 500;
            answer.body = "Internal Server Error";
            answer.outcome = "fault http500";
            break;
        case FaultKind::Refusal:
            answer = refuse(*fault);
            answer.outcome = "fault " + answer.outcome;
            break;
        case FaultKind::Delay:
            // The pause comes before run, so the work is done, and its time read, at the end of
            // the delay rather than on arrival.
            PauseUnlessStopped(std::chrono::milliseconds(fault->delayMs));
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // This second wait has no time limit: it ends when the hold is lifted or the
                // simulator stops. In either case the request is then really processed.
                stopWake_.wait(lock, [this] { return stopping_ || !holdDelayed_; });
            }
            answer = run();
            answer.outcome = "delayed " + answer.outcome;
            break;
        case FaultKind::LostAfterStamp:
            // The work runs first and its answer is then withheld, so the service has a result the
            // client never learns of.
            answer = run();
            answer.outcome = "lost " + answer.outcome;
            lose = true;
            break;
        case FaultKind::Dropped:
            answer = run();
            answer.outcome = "dropped " + answer.outcome;
            lose = true;
            SimHttpServer::DropAnswer();
            break;
        case FaultKind::Stall:
            // A service that took the request and never answers it.
            PauseUnlessStopped(std::chrono::milliseconds(fault->delayMs));
            answer.outcome = "fault stall";
            lose = true;
            break;
        case FaultKind::RefusedResend:  // taken by the stamp service itself (TakeResendFault)
        case FaultKind::SecretsEcho:    // kept apart (TakeSecretsEcho), never taken here
            answer = run();
            break;
        case FaultKind::SkewedDate:
            answer = run();
            answer.outcome = "skewed date " + answer.outcome;
            // The delay field serves here as an offset in milliseconds and may be negative: 90000
            // puts the Date header 90 seconds ahead. It touches that header only, not Now(), and
            // shows only if dates are sent.
            dateSkewMs = fault->delayMs;
            break;
        }
    } else {
        answer = run();
    }
    // A proxy that quotes the run's secrets back, in whatever the answer is.
    std::map<std::string, std::string> echoHeaders;
    // A lost answer takes no secrets echo, so the echo is not used up on something the client
    // never receives.
    if (!lose)
        if (std::optional<SimFault> echo = faults_.TakeSecretsEcho(key)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++counters_.values["faults"];
            }
            // "{token}": the token the request carried, as a proxy saw it.
            std::string token;
            // Looks for the bare tag as text, so it also works on a body that does not parse; a
            // tag with a prefix or attributes is not found.
            const std::size_t open = req.body.find("<Token>");
            const std::size_t close = open == std::string::npos ? open : req.body.find("</Token>", open);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The 7 is the length of "<Token>": in "<Token>abc</Token>" open is 0 and close is
                // 10, giving 3 characters from position 7. A request without the tag uses the
                // token issued last; an empty tag gives an empty token, which the loop skips.
                token = close != std::string::npos ? req.body.substr(open + 7, close - open - 7) : lastToken_;
                std::string texts;
                for (std::string& secret : SecretsOfEcho(*echo)) {
                    if (secret == "{token}") secret = token;
                    if (secret.empty()) continue;
                    texts += secret + "\n";
                    // echoed_ keeps each secret once however often it is quoted; EchoedSecrets
                    // hands out the list.
                    if (std::find(echoed_.begin(), echoed_.end(), secret) == echoed_.end()) echoed_.push_back(secret);
                }
                echo->text = texts;
            }
            // Called after the lock is released. The text now holds the resolved secrets, one a
            // line, with "{token}" already replaced; headers it adds are set on the response
            // further down.
            EchoSecrets(*echo, BaseUrl(), answer, echoHeaders);
        }
    // Measured from entry, so simulated delays count in the logged time.
    long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // The base goes in front of the route: the log shows which address a request came through.
    LogLine(req.method, base + route, key, documentId, answer.outcome, millis);
    res.status = answer.status;
    // The flag is copied out under the lock and used after it, because Now() locks the same mutex.
    bool dated = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dated = sendsDate_;
    }
    if (dated) res.set_header("Date", HttpDate(Now() + std::chrono::milliseconds(dateSkewMs)));
    for (const auto& [name, value] : echoHeaders) res.set_header(name, value);
    // The extra byte keeps the promised length above zero even for an empty body, as a stalled
    // call has, so the provider is called and can break off.
    if (lose) {
        // The work is done and stored; the answer never arrives: the headers
        // promise a body and the connection breaks off before it.
        res.set_content_provider(answer.body.size() + 1, answer.contentType,
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    // The answer's body is handed over, not copied (a stamp's carries the
    // stamped document and its QR image).
    res.set_content("", 0, answer.contentType);
    // Moved in after set_content, which sets the content type but also replaces the body with the
    // empty one.
    res.body = std::move(answer.body);
}

// Must be called without mutex_, since Now() takes it. The stored record and the text line share
// one timestamp, read once.
void Simulator::LogLine(const std::string& method, const std::string& route, const std::string& action,
                        const std::string& documentId, const std::string& outcome, long millis) {
    std::string at = UtcStamp(Now());
    try {
        store_->LogRequest(at, route, action, documentId, outcome, millis);
    } catch (const std::exception&) {
        // The request log is a record, not a condition of the answer.
    }
    if (!options_.log) return;
    std::string line = at + " " + method + " " + route;
    // The action and the document id come from the client's request, so they pass through
    // SafeLogText before they enter a line of the log.
    if (!action.empty()) line += " action=" + SafeLogText(action);
    if (!documentId.empty()) line += " document=" + SafeLogText(documentId);
    line += " -> " + (outcome.empty() ? std::string("ok") : outcome) + " (" + std::to_string(millis) + " ms)";
    options_.log(line);
}

// The simulator's clock: real time plus the offset. Log stamps, token expiry and the Date header
// all read it, so one change of the offset moves them together.
std::chrono::system_clock::time_point Simulator::Now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::system_clock::now() + clockOffset_;
}

// Makes a token of 16 random bytes as 32 hex digits and ties it to rfc until it expires.
std::string Simulator::IssueToken(const std::string& rfc) {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("El simulador no obtuvo bytes aleatorios para un token");
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char c : b) {
        // High half first: the byte 0xAF becomes "af".
        token += hex[c >> 4];
        token += hex[c & 15];
    }
    // Expiry is counted on the simulated clock, so moving that clock ahead is enough to expire a
    // token without waiting.
    auto expires = std::chrono::system_clock::to_time_t(Now()) + options_.tokenLifetimeSeconds;
    // The store keeps the token's hash only: a copy of the data folder hands out no live token.
    store_->InsertToken(Sha256Hex(token), rfc, static_cast<int64_t>(expires));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Kept readable in memory only, for a secrets echo on a request that carries no token of
        // its own.
        lastToken_ = token;
    }
    return token;
}

// A token serves only the rfc it was issued to. The lookup goes by hash, matching what IssueToken
// stores.
bool Simulator::TokenServes(const std::string& token, const std::string& rfc) {
    if (token.empty() || rfc.empty()) return false;
    auto found = store_->FindToken(Sha256Hex(token));
    if (!found || found->first != rfc) return false;
    // Strictly less: in the very second of its expiry the token no longer serves.
    return std::chrono::system_clock::to_time_t(Now()) < found->second;
}

namespace {

// The StampDocumentResponse of (name, text) pairs, whatever holds them.
template <typename Elements>
std::string SimResponseXmlOf(const Elements& elements) {
    static constexpr std::string_view kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?><StampDocumentResponse>";
    static constexpr std::string_view kTail = "</StampDocumentResponse>";
    // Built in place: a stamp's answer carries the stamped document and the
    // QR image in Base64, copied once each.
    size_t size = kHead.size() + kTail.size();
    // Each element takes its name twice, its text and five signs: "Uuid" with 36 characters needs
    // 8 + 36 + 5 = 49. An empty element needs less and escaped text may need more, in which case
    // the string simply grows.
    for (const auto& [name, text] : elements) size += 2 * name.size() + text.size() + 5;
    std::string x;
    x.reserve(size);
    x += kHead;
    for (const auto& [name, text] : elements) {
        x += '<';
        // Names are written as they are and only the text is escaped, so callers must pass valid
        // XML names.
        x += name;
        if (text.empty()) {
            x += "/>";
            continue;
        }
        x += '>';
        AppendXmlEscaped(x, text);
        x += "</";
        x += name;
        x += '>';
    }
    x += kTail;
    return x;
}

} // namespace

std::string Simulator::ResponseXml(const std::vector<std::pair<std::string, std::string>>& elements) {
    return SimResponseXmlOf(elements);
}

// The views need to last only for the call, since the text is copied into the result. Temporaries
// in the braces, like the to_string in Refusal, live that long.
std::string Simulator::ResponseXml(std::initializer_list<std::pair<std::string_view, std::string_view>> elements) {
    return SimResponseXmlOf(elements);
}

SimAnswer Simulator::Refusal(int statusId, const std::string& code, const std::string& text,
                             const std::string& responseValue) {
    SimAnswer a;
    a.contentType = "application/xml; charset=utf-8";
    // Code "301" with text "X" reads "301 - X"; without a code the text stands alone, and the log
    // outcome names the status id instead.
    std::string message = code.empty() ? text : code + " - " + text;
    a.body = ResponseXml({{"StatusId", std::to_string(statusId)},
                          {"StatusMessage", message},
                          {"ResponseValue", responseValue},
                          {"Uuid", ""},
                          {"DocumentXml", ""}});
    a.outcome = "refused " + (code.empty() ? std::to_string(statusId) : code);
    return a;
}

void Simulator::SetFault(const std::string& key, const SimFault& fault) { faults_.Set(key, fault); }
std::vector<std::string> Simulator::EchoedSecrets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return echoed_;
}
// For the stamp service, which handles this fault itself. It is counted only when one was really
// pending.
std::optional<SimFault> Simulator::TakeResendFault(const std::string& key) {
    std::optional<SimFault> f = faults_.TakeForResend(key);
    if (f) Count("faults");
    return f;
}
void Simulator::ClearFaults() { faults_.Clear(); }

void Simulator::SetClockOffset(std::chrono::seconds offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Limits the offset in both directions, so direct callers are held to the same range as the
    // control route.
    clockOffset_ = std::clamp(offset, -kMaxClockOffset, kMaxClockOffset);
}

void Simulator::SetSendsDate(bool sends) {
    std::lock_guard<std::mutex> lock(mutex_);
    sendsDate_ = sends;
}

std::chrono::seconds Simulator::ClockOffset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clockOffset_;
}

// Returns a copy made under the lock, so the caller can walk it while requests go on counting.
SimCounters Simulator::Counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

// Takes the mutex itself, so code that already holds it, as in Serve, raises the counter directly
// instead of calling this.
void Simulator::Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.values[name];
}

std::vector<StampRecord> Simulator::Stamps() const { return store_->AllStamps(); }

std::vector<RefusedDocument> Simulator::RefusedDocuments() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

void Simulator::KeepRefused(RefusedDocument refused) {
    std::lock_guard<std::mutex> lock(mutex_);
    // At the limit the oldest entry goes first, so the list holds the latest refusals in order of
    // arrival.
    if (refused_.size() >= kRefusedKept) refused_.erase(refused_.begin());
    refused_.push_back(std::move(refused));
}

void Simulator::InstallControlRoutes() {
    // Wraps each control handler with the address check. A refused caller is not counted, and
    // since control calls bypass Serve they take no faults and do not add to "requests".
    auto guard = [this](auto body) {
        return [this, body](const httplib::Request& req, httplib::Response& res) {
            if (!IsLoopback(req.remote_addr)) {
                res.status = 403;
                res.set_content("ERROR: the control service answers loopback callers only", "text/plain");
                return;
            }
            Count("control");
            body(req, res);
        };
    };
    Post("/control/fault", guard([this](const httplib::Request& req, httplib::Response& res) {
        SimFault f;
        std::string key = Param(req, "key");
        // Any non-empty key is accepted, known action or not; a fault under a name that no request
        // uses just stays pending.
        if (key.empty() || !ParseFaultKind(Param(req, "kind"), f.kind)) {
            res.status = 400;
            res.set_content(kFaultControlUsage, "text/plain");
            return;
        }
        f.count = static_cast<int>(NumberParam(req, "count", 1));
        f.statusId = static_cast<int>(NumberParam(req, "statusId", 4));
        f.code = Param(req, "code");
        f.text = Param(req, "text");
        f.responseValue = Param(req, "responseValue");
        // A skewed date may be off either way, by days at most.
        f.delayMs = f.kind == FaultKind::SkewedDate ? SimBoundedNumberParam(req, "delayMs", 0, -864000000, 864000000)
                                                    : SimBoundedNumberParam(req, "delayMs", 0, 0, 600000);
        // Set last, once every field is filled. By then delayMs is held to ten days either way for
        // a skewed date (864000000 ms) and to 0 through ten minutes for the other kinds.
        SetFault(key, f);
        res.set_content("OK", "text/plain");
    }));
    Post("/control/faults/clear", guard([this](const httplib::Request&, httplib::Response& res) {
        ClearFaults();
        res.set_content("OK", "text/plain");
    }));
    Post("/control/clock", guard([this](const httplib::Request& req, httplib::Response& res) {
        const long limit = static_cast<long>(kMaxClockOffset.count());
        // A missing or unreadable offsetSeconds counts as 0, which returns the simulator to real
        // time.
        SetClockOffset(std::chrono::seconds(SimBoundedNumberParam(req, "offsetSeconds", 0, -limit, limit)));
        res.set_content("OK", "text/plain");
    }));
    server_->Get("/control/counters", guard([this](const httplib::Request&, httplib::Response& res) {
        std::string text;
        // One "name=value" line for each counter; a counter never raised has no line at all,
        // rather than a zero.
        for (const auto& [k, v] : Counters().values) text += k + "=" + std::to_string(v) + "\n";
        res.set_content(text, "text/plain");
    }));
    server_->Get("/control/stamps", guard([this](const httplib::Request&, httplib::Response& res) {
        std::string text;
        // One stamp a line with tabs between its fields; the last field is the number of sends.
        for (const auto& s : Stamps())
            text += s.uuid + "\t" + s.documentId + "\t" + s.issuerRfc + "\t" + s.sealHash + "\t" +
                    std::to_string(s.sends) + "\n";
        res.set_content(text, "text/plain");
    }));
}

} // namespace fiscora::sim
