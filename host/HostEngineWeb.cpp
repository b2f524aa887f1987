#include "host/HostEngine.h"

#include "platform/runtime/ComError.h"
#include "platform/xml/XmlResourceResolver.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace fiscora {

namespace {

constexpr long kWebError = vberr::ObjectErrorBase + 0x1201;

size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<std::string*>(user);
    out->append(data, size * count);
    return size * count;
}

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The address without query or credentials, for messages.
std::string Where(const std::string& url) {
    std::string u = url.substr(0, url.find('?'));
    std::size_t scheme = u.find("://");
    std::size_t at = u.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    if (at != std::string::npos && scheme != std::string::npos) u = u.substr(0, scheme + 3) + u.substr(at + 1);
    return u;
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

CURL* ThreadClient() {
    static thread_local ThreadClientCleanup cleanup;
    (void)cleanup;
    if (!tCurl) tCurl = curl_easy_init();
    return tCurl;
}

} // namespace

void HostEngine::CloseThreadConnections() { CloseThreadClient(); }

std::string HostEngine::Http(const std::string& url, const std::string* body, const std::string& contentType,
                             const std::string& soapAction) {
    GlobalInit();
    CURL* const handle = ThreadClient();
    if (!handle) RaiseError(kWebError, "The HTTP client cannot start");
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
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 180L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    if (body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        if (!contentType.empty()) addHeader("Content-Type: " + contentType);
        if (!soapAction.empty()) addHeader("SOAPAction: \"" + soapAction + "\"");
        addHeader("Expect:");
    }
    if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    CURLcode rc = curl_easy_perform(handle);
    if (rc != CURLE_OK)
        RaiseError(kWebError, std::string("The request to ") + Where(url) + " failed: " + curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
        std::string excerpt = answer.substr(0, 300);
        RaiseError(kWebError, "The service at " + Where(url) + " answered HTTP " + std::to_string(status) +
                                  (excerpt.empty() ? std::string() : ": " + excerpt));
    }
    return answer;
}

std::string HostEngine::GetWSResponse(const std::string& url) { return Http(url, nullptr, {}, {}); }

void HostEngine::InstallAuthorityFetcher() {
    XmlResourceResolver::SetFetcher([](const std::string& url, std::string& body, std::string& error) {
        try {
            body = Http(url, nullptr, {}, {});
            return true;
        } catch (const ComError& e) {
            error = e.Description();
            return false;
        }
    });
}

std::string HostEngine::GetWSResponse(const std::string& url, std::string& body, const std::string& contentType,
                                      const std::string& soapAction) {
    return Http(url, &body, contentType, soapAction);
}

std::string HostEngine::GetWebContent(const std::string& url) { return Http(url, nullptr, {}, {}); }

} // namespace fiscora
