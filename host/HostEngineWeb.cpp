#include "host/HostEngine.h"

#include "platform/db/WriteLockTrace.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/ForeignBytes.h"
#include "platform/runtime/ForeignText.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/runtime/ServiceDates.h"
#include "platform/runtime/UserInterface.h"

#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace fiscora {

namespace {

constexpr long kWebError = kWebRequestFailed;
// The request's time ran out with no answer (raised by Http, named by the
// engine's own request, which remembers the service).
constexpr long kWebTimedOut = vberr::ObjectErrorBase + 0x1203;
// The time a request may take when the host sets none ("ServiceTimeout").
constexpr long kDefaultServiceSeconds = 180;

size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<std::string*>(user);
    out->append(data, size * count);
    return size * count;
}

// A request's body as the client reads it, once: the client asks to read it
// again only to send the request a second time on its own (a kept-alive
// connection that broke off before any byte of the answer, after the service
// may have carried the request out), and that is refused, so the request
// ends as the failure it is and is never sent twice unasked.
struct OnceBody {
    const std::string* text = nullptr;
    std::size_t sent = 0;
};

size_t ReadBodyOnce(char* buffer, size_t size, size_t count, void* user) {
    auto* body = static_cast<OnceBody*>(user);
    const std::size_t n = std::min(size * count, body->text->size() - body->sent);
    std::memcpy(buffer, body->text->data() + body->sent, n);
    body->sent += n;
    return n;
}

int RefuseRewind(void*, curl_off_t, int) { return CURL_SEEKFUNC_FAIL; }

// A body goes on a kept-alive connection only while the service cannot have
// closed it as idle yet: one idle longer may be closed by the service just
// as the request goes out, and that request, never read there, would end as
// a failure (the client does not send it again). Services (the simulator
// too) keep an idle connection for some seconds. The time is the last answer
// from that service: an answer from another one says nothing of how long
// this one's connection has been idle.
constexpr auto kReuseForBodyWithin = std::chrono::milliseconds(500);
thread_local std::map<std::string, std::chrono::steady_clock::time_point> tLastAnswerFrom;

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The address without query or credentials, for messages.
std::string Where(const std::string& url) {
    std::string u = url.substr(0, std::min(url.find('?'), url.find('#')));
    std::size_t scheme = u.find("://");
    std::size_t at = u.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    if (at != std::string::npos && scheme != std::string::npos) u = u.substr(0, scheme + 3) + u.substr(at + 1);
    return u;
}

// The address a redirect pointed to, without its query or credentials
// (empty when it named none).
ForeignBytes PointedAddress(const char* location) {
    if (!location || !*location) return {};
    return ForeignBytes::Received(Where(location));
}

// The service a request goes to, as its messages name it: the scheme, host
// and port of the address, nothing of its path, query or credentials.
std::string ServiceOf(const std::string& url) {
    const std::string where = Where(url);
    const std::size_t scheme = where.find("://");
    const std::size_t path = where.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return path == std::string::npos ? where : where.substr(0, path);
}

// Why a request failed, in the words a person reads (the transfer
// library's own texts are English and name its internals).
std::string TransferFailureText(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_CONNECT:
        return "rechaz\xC3\xB3 la conexi\xC3\xB3n";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "no se encontr\xC3\xB3 el servidor";
    case CURLE_PARTIAL_FILE:
        return "la respuesta lleg\xC3\xB3 incompleta (se cort\xC3\xB3 la conexi\xC3\xB3n)";
    case CURLE_GOT_NOTHING:
        return "cerr\xC3\xB3 la conexi\xC3\xB3n sin responder";
    case CURLE_SEND_ERROR:
        return "se cort\xC3\xB3 la conexi\xC3\xB3n al enviar la solicitud";
    case CURLE_SEND_FAIL_REWIND:
        return "cerr\xC3\xB3 la conexi\xC3\xB3n sin responder (la solicitud no se envi\xC3\xB3 de nuevo: el servicio "
               "pudo haberla recibido)";
    case CURLE_RECV_ERROR:
        return "se cort\xC3\xB3 la conexi\xC3\xB3n al recibir la respuesta";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return "la direcci\xC3\xB3n no es v\xC3\xA1lida";
    case CURLE_TOO_MANY_REDIRECTS:
        return "redirigi\xC3\xB3 la solicitud demasiadas veces";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return "fall\xC3\xB3 la conexi\xC3\xB3n segura (TLS)";
    case CURLE_OUT_OF_MEMORY:
        return "no hubo memoria para la solicitud";
    default:
        return "fall\xC3\xB3 la comunicaci\xC3\xB3n (c\xC3\xB3" "digo " + std::to_string(static_cast<int>(rc)) +
               " de la biblioteca de transferencia)";
    }
}

// What an HTTP failure status means, in the words a person reads.
std::string HttpStatusText(long status) {
    if (status == 401 || status == 403) return "acceso denegado";
    if (status == 404) return "no existe esa direcci\xC3\xB3n en el servicio";
    if (status >= 500) return "error interno del servicio";
    return "solicitud rechazada";
}

// Whether the run stops: a stop (Ctrl-C, SIGTERM) is pending and, on the
// console, confirmed (see ConsoleUserInterface::StopConfirmedDuringWait).
bool RunStops() { return RunStopHeard(); }

// How long an answer on its way may still come once the run stops: a
// service that answers at its usual pace leaves no document awaiting.
constexpr auto kAnswerAfterStop = std::chrono::seconds(1);

// A request's watch for the run's stop.
struct StopWatch {
    bool asked = false;     // a stop was pending during the request (a question may have taken its time)
    bool stopped = false;   // the run stops: the request was abandoned
    std::optional<std::chrono::steady_clock::time_point> stopsSince;
};

// Called by curl on the requesting thread while a request is out (at least
// once a second, also while the service says nothing): once the run stops
// the answer has a moment more to come, then the request is abandoned, as a
// mail in course is.
int AbandonOnStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* watch = static_cast<StopWatch*>(user);
    if (!ConsoleUserInterface::InterruptPending()) return 0;
    watch->asked = true;
    const auto now = std::chrono::steady_clock::now();
    if (!watch->stopsSince) {
        if (!RunStops()) return 0;
        watch->stopsSince = now;
    }
    if (now - *watch->stopsSince < kAnswerAfterStop) return 0;
    watch->stopped = true;
    return 1;
}

// One client per thread, reset for each request: its connections stay open
// between requests to the same service (keep-alive). The handle is a plain
// pointer, so closing it stays safe after the thread's own clean-up has run
// (a static object that closes the connections at process exit comes after
// the main thread's thread-local objects are gone).
thread_local CURL* tCurl = nullptr;

void CloseThreadClient() {
    if (tCurl) curl_easy_cleanup(tCurl);
    tCurl = nullptr;
}

struct ThreadClientCleanup {
    ~ThreadClientCleanup() { CloseThreadClient(); }
};

// The "Date" the latest answer on this thread carried (0: none).
thread_local int64_t tAnswerDate = 0;

// Reads the answer's "Date" header as its lines arrive (a redirect's or an
// interim answer's date is replaced by the final one's). A header is the
// service's bytes: its one use here is the date read out of it.
size_t ReadDateHeader(char* data, size_t size, size_t count, void*) {
    const size_t length = size * count;
    const ForeignBytes header = ForeignBytes::Received(std::string(data, length));
    constexpr std::string_view kName = "date:";
    if (header.Size() > kName.size() && strncasecmp(header.BytesToParse().data(), kName.data(), kName.size()) == 0) {
        std::string line(header.BytesToParse().substr(kName.size()));
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        const time_t at = curl_getdate(line.c_str(), nullptr);
        tAnswerDate = at > 0 ? static_cast<int64_t>(at) : 0;
        // Heard with the moment it came: a date is judged against the run's others.
        NoteServiceDate(tAnswerDate);
    }
    return length;
}

CURL* ThreadClient() {
    static thread_local ThreadClientCleanup cleanup;
    (void)cleanup;
    if (!tCurl) tCurl = curl_easy_init();
    return tCurl;
}

} // namespace

void HostEngine::CloseThreadConnections() { CloseThreadClient(); }

std::string HostEngine::Http(const std::string& url, const std::string* body, const std::string& contentType,
                             const std::string& soapAction, long timeoutSeconds, long* waitedSeconds) {
    WriteLockTrace::Outside("service");
    // The service as messages name it, and as its connection's idle time is kept.
    const std::string service = ServiceOf(url);
    // A stop already asked for sends nothing more.
    if (RunStops())
        RaiseError(kWebRequestAbandoned,
                   "Se pidi\xC3\xB3 detener la corrida: no se envi\xC3\xB3 la solicitud a " + service);
    GlobalInit();
    CURL* const handle = ThreadClient();
    if (!handle) RaiseError(kWebError, "No se pudo iniciar el cliente HTTP de esta m\xC3\xA1quina");
    curl_easy_reset(handle);
    std::string answer;
    std::unique_ptr<curl_slist, SlistFree> headers;
    auto addHeader = [&](const std::string& h) {
        curl_slist* l = curl_slist_append(headers.get(), h.c_str());
        if (!l) RaiseError(vberr::OutOfMemory);
        headers.release();
        headers.reset(l);
    };
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    tAnswerDate = 0;
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ReadDateHeader);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    StopWatch watch;
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, AbandonOnStop);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
    // No redirect is followed: the request (a key, its password, a token)
    // would go, body and all, wherever a service or what stands in its
    // place pointed. A 3xx is told below as the failure it is.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    OnceBody once{body, 0};
    if (body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, ReadBodyOnce);
        curl_easy_setopt(handle, CURLOPT_READDATA, &once);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, RefuseRewind);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        const auto last = tLastAnswerFrom.find(service);
        if (last == tLastAnswerFrom.end() || std::chrono::steady_clock::now() - last->second > kReuseForBodyWithin)
            curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
        if (!contentType.empty()) addHeader("Content-Type: " + contentType);
        if (!soapAction.empty()) addHeader("SOAPAction: \"" + soapAction + "\"");
        addHeader("Expect:");
    }
    if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    CURLcode rc = curl_easy_perform(handle);
    tLastAnswerFrom[service] = std::chrono::steady_clock::now();
    if (rc != CURLE_OK && watch.stopped) {
        // The connection may hold the answer's remains: the next request opens a new one.
        CloseThreadClient();
        RaiseError(kWebRequestAbandoned,
                   "Se pidi\xC3\xB3 detener la corrida: se abandon\xC3\xB3 la solicitud a " + service +
                       " antes de su respuesta");
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        // The connection's time (15 s) or the request's ran out.
        double waited = 0;
        curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &waited);
        CloseThreadClient();
        // (A stop question may have held the request past its time: that
        // is no word about the service.)
        if (waitedSeconds) *waitedSeconds = std::lround(waited);
        RaiseError(watch.asked ? kWebError : kWebTimedOut,
                   "El servicio en " + service + " no contest\xC3\xB3 en " +
                       std::to_string(std::lround(waited)) + " s");
    }
    // The service named as the time-out names it: the address called, by
    // its scheme, host and port (the path is the same for every action, a
    // cancellation's included, and says nothing of which one failed).
    if (rc != CURLE_OK)
        RaiseError(kWebError, "La solicitud al servicio en " + service + " no se complet\xC3\xB3: " + TransferFailureText(rc));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
        // The address it pointed to is the service's bytes: told past the
        // seam, without its query or credentials.
        char* location = nullptr;
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
        const ForeignBytes pointed = PointedAddress(location);
        RaiseError(kWebError, "El servicio en " + service + " respondi\xC3\xB3 HTTP " + std::to_string(status) +
                                  (pointed.Empty() ? std::string(" sin decir adónde")
                                                   : " y señaló otra dirección: " + pointed.Shown().Shown()) +
                                  "; no se siguió ni se le envió nada más");
    }
    if (status >= 400)
        RaiseError(kWebError, "El servicio en " + service + " respondi\xC3\xB3 HTTP " + std::to_string(status) +
                                  " (" + HttpStatusText(status) + ")");
    return answer;
}

std::string HostEngine::UnansweredService(const std::string& url) {
    CheckThread();
    const std::string service = ServiceOf(url);
    const auto found = unansweredServices_.find(service);
    if (found == unansweredServices_.end()) return {};
    return "El servicio en " + service + " no contest\xC3\xB3 antes en esta corrida (" + found->second +
           "); no se le envi\xC3\xB3 nada m\xC3\xA1s";
}

std::string HostEngine::Request(const std::string& url, const std::string* body, const std::string& contentType,
                                const std::string& soapAction) {
    if (std::string unanswered = UnansweredService(url); !unanswered.empty())
        RaiseError(kWebError, std::move(unanswered));
    // "ServiceTimeout": the seconds a request may take, its answer included.
    const double setting = GetValue(GetDefaultValue("ServiceTimeout"));
    const long seconds =
        setting >= 1 && setting <= 3600 ? static_cast<long>(std::lround(setting)) : kDefaultServiceSeconds;
    long waited = 0;
    try {
        return Http(url, body, contentType, soapAction, seconds, &waited);
    } catch (const ComError& e) {
        if (e.Number() != kWebTimedOut) throw;
        // A service that did not answer in time gets nothing more from this
        // run: each request would cost the whole wait again.
        unansweredServices_[ServiceOf(url)] = "nada en " + std::to_string(waited) + " s";
        RaiseError(kWebError, e.Description() + "; no se le env\xC3\xAD" "a nada m\xC3\xA1s en esta corrida");
    }
}

std::string HostEngine::GetWSResponse(const std::string& url) { return Request(url, nullptr, {}, {}); }

int64_t HostEngine::LastAnswerDate() { return tAnswerDate; }

std::string HostEngine::GetWSResponse(const std::string& url, std::string& body, const std::string& contentType,
                                      const std::string& soapAction) {
    return Request(url, &body, contentType, soapAction);
}

std::string HostEngine::GetWebContent(const std::string& url) { return Request(url, nullptr, {}, {}); }

} // namespace fiscora
