#include "sim/SimHeadReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <stdexcept>

namespace fiscora::sim {

namespace {
thread_local SimHeadReader* tSimHeadReaderAdopting = nullptr;
using SimHeadClock = std::chrono::steady_clock;
} // namespace

SimConnection::~SimConnection() {
    if (sock == INVALID_SOCKET) return;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

// A connection on the reader's thread, with where the scan of its request
// stands: first the head, then the body the head announces.
struct SimHeadReader::Waiting {
    std::shared_ptr<SimConnection> connection;
    SimHeadClock::time_point idleUntil;   // no byte by then: closed (between requests) or given up (in a request)
    std::size_t scanned = 0, lineChars = 0, lines = 0;

    enum class Stage { Head, Body, Whole };
    enum class BodyKind { Length, Chunked, UntilClose };
    enum class ChunkAt { SizeLine, Data, DataEnd, Trailer };
    Stage stage = Stage::Head;
    BodyKind kind = BodyKind::Length;
    std::size_t bodyStart = 0;      // where the body begins in `buffered`
    std::size_t bodyLength = 0;     // declared (Length); the chunks' data so far (Chunked)
    ChunkAt chunkAt = ChunkAt::SizeLine;
    std::size_t chunkLeft = 0, chunkLine = 0;
    std::string sizeLine;
    bool sendContinue = false;      // the client waits for "100 Continue" before its body

    // True once the bytes hold the empty line that ends the head (the rule
    // the connection's stream counts the head by).
    bool HeadComplete() {
        const std::string& b = connection->buffered;
        for (; scanned < b.size(); ++scanned) {
            char c = b[scanned];
            if (c == '\n') {
                if (lineChars == 0 && lines > 0) return true;
                ++lines;
                lineChars = 0;
            } else if (c != '\r') {
                ++lineChars;
            }
        }
        return false;
    }

    // True once the request can go to a worker: its head and the whole body
    // the head announces are in hand, or the request is past what the reader
    // waits for (a head or body over its limit, framing the reader cannot
    // follow). Whatever the worker then finds wrong it answers.
    bool RequestInHand(const SimServerLimits& limits) {
        if (stage == Stage::Head) {
            if (!HeadComplete()) return connection->buffered.size() > limits.maxHeadBytes;
            SimReadHead(limits);
        }
        if (stage == Stage::Whole) return true;
        const std::string& b = connection->buffered;
        switch (kind) {
        case BodyKind::Length:
            return b.size() - bodyStart >= bodyLength;
        case BodyKind::UntilClose:   // the end of the stream ends it (see Run)
            return b.size() - bodyStart > limits.maxBodyBytes;
        case BodyKind::Chunked:
            return ScanChunks(limits);
        }
        return true;
    }

private:
    // What the head announces: which body follows and how it ends. Only the
    // methods the server reads a body for wait for one.
    void SimReadHead(const SimServerLimits& limits) {
        std::string& b = connection->buffered;
        std::size_t headEnd = scanned + 1;
        stage = Stage::Whole;
        std::size_t methodEnd = b.find(' ');
        const std::string method = b.substr(0, methodEnd == std::string::npos ? 0 : methodEnd);
        if (method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE") return;
        std::string length, encoding, expect;
        bool hasLength = false, hasEncoding = false, hasExpect = false;
        std::size_t expectStart = 0, expectEnd = 0;
        for (std::size_t at = b.find('\n') + 1; at < headEnd;) {
            std::size_t end = b.find('\n', at);
            std::string_view line(b.data() + at, end - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string name(line.substr(0, colon));
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
                // The first of a repeated header counts, as for the server.
                if (name == "content-length" && !hasLength) hasLength = true, length = value;
                else if (name == "transfer-encoding" && !hasEncoding) hasEncoding = true, encoding = value;
                else if (name == "expect" && !hasExpect) hasExpect = true, expect = value, expectStart = at,
                                                           expectEnd = end + 1;
            }
            at = end + 1;
        }
        std::string lowered = encoding;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (hasEncoding && lowered == "chunked") {
            kind = BodyKind::Chunked;
        } else if (hasLength) {
            bool number = !length.empty() && length.size() <= 19 &&
                          length.find_first_not_of("0123456789") == std::string::npos;
            // A length the server refuses is answered before any body is read.
            if (!number || std::stoull(length) > limits.maxBodyBytes) return;
            kind = BodyKind::Length;
            bodyLength = std::stoull(length);
        } else {
            kind = BodyKind::UntilClose;
        }
        if (hasExpect && expect == "100-continue") {
            // The client sends its body only after "100 Continue": the reader
            // says it here, and the head loses the line so that the server
            // does not say it a second time.
            sendContinue = true;
            b.erase(expectStart, expectEnd - expectStart);
            headEnd -= expectEnd - expectStart;
        }
        stage = Stage::Body;
        bodyStart = headEnd;
        scanned = headEnd;
    }

    // Follows the chunks' framing; true at its end, or when the body is past
    // its limit or its framing is broken (the worker answers it).
    bool ScanChunks(const SimServerLimits& limits) {
        constexpr std::size_t kLongestChunkLine = 4096;
        const std::string& b = connection->buffered;
        while (scanned < b.size()) {
            char c = b[scanned];
            switch (chunkAt) {
            case ChunkAt::SizeLine:
                ++scanned;
                if (c != '\n') {
                    if (sizeLine.size() >= kLongestChunkLine) return true;
                    if (c != '\r') sizeLine.push_back(c);
                    break;
                }
                {
                    std::size_t digits = 0, size = 0;
                    for (char d : sizeLine) {
                        int v = std::isxdigit(static_cast<unsigned char>(d))
                                    ? (std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (std::tolower(d) - 'a' + 10))
                                    : -1;
                        if (v < 0) break;
                        if (++digits > 15) return true;
                        size = size * 16 + static_cast<std::size_t>(v);
                    }
                    sizeLine.clear();
                    if (digits == 0) return true;
                    if (size == 0) {
                        chunkAt = ChunkAt::Trailer;
                        chunkLine = 0;
                        break;
                    }
                    bodyLength += size;
                    if (bodyLength > limits.maxBodyBytes) return true;
                    chunkLeft = size;
                    chunkAt = ChunkAt::Data;
                }
                break;
            case ChunkAt::Data: {
                std::size_t n = std::min(chunkLeft, b.size() - scanned);
                scanned += n;
                chunkLeft -= n;
                if (chunkLeft == 0) chunkAt = ChunkAt::DataEnd;
                break;
            }
            case ChunkAt::DataEnd:
                ++scanned;
                if (c == '\n') chunkAt = ChunkAt::SizeLine;
                else if (c != '\r') return true;
                break;
            case ChunkAt::Trailer:
                ++scanned;
                if (c == '\n') {
                    if (chunkLine == 0) return true;
                    chunkLine = 0;
                } else if (c != '\r') {
                    if (++chunkLine > kLongestChunkLine) return true;
                }
                break;
            }
        }
        return false;
    }
};

SimHeadReader::SimHeadReader(const SimServerLimits& limits, Serve serve)
    : limits_(limits), serve_(std::move(serve)), pool_(limits.minWorkers, limits.maxWorkers) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error("the simulator cannot make its connection reader");
    thread_ = std::thread([this] { Run(); });
}

SimHeadReader::~SimHeadReader() {
    shutdown();
    ::close(wakeFd_);
}

SimHeadReader* SimHeadReader::Adopting() { return tSimHeadReaderAdopting; }

void SimHeadReader::enqueue(std::function<void()> fn) {
    SimHeadReader* before = tSimHeadReaderAdopting;
    tSimHeadReaderAdopting = this;
    fn();
    tSimHeadReaderAdopting = before;
}

void SimHeadReader::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    pool_.shutdown();
    std::lock_guard<std::mutex> lock(mutex_);
    incoming_.clear();
}

void SimHeadReader::Wait(std::shared_ptr<SimConnection> connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;   // the connection closes as the last reference goes
        incoming_.push_back(std::move(connection));
    }
    Wake();
}

void SimHeadReader::Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void SimHeadReader::Run() {
    std::vector<Waiting> waiting;
    std::vector<pollfd> polls;
    char chunk[16384];
    for (;;) {
        auto now = SimHeadClock::now();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;   // the connections still waiting close with `waiting`
            for (auto& c : incoming_) {
                Waiting w;
                w.connection = std::move(c);
                w.idleUntil = now + (w.connection->buffered.empty() ? limits_.keepAliveTimeout : limits_.readIdleTimeout);
                if (!w.connection->buffered.empty()) w.connection->firstByte = now;
                waiting.push_back(std::move(w));
            }
            incoming_.clear();
        }
        // What is settled goes: a request in hand (or one past its limits,
        // or cut short by the client) to a worker; a connection silent
        // between requests closes.
        auto settle = [&](Waiting& w) {
            SimConnection& c = *w.connection;
            bool inRequest = !c.buffered.empty();
            if (inRequest && (w.RequestInHand(limits_) || c.endOfStream)) return true;
            if (w.sendContinue) {
                // A few bytes on a connection that has sent and not read: they fit.
                static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                [[maybe_unused]] ssize_t n = ::send(c.sock, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                w.sendContinue = false;
            }
            bool late = now >= w.idleUntil || (inRequest && now >= c.firstByte + limits_.requestTimeout);
            if (!late) return false;
            if (inRequest) {
                c.givenUp = true;
                return true;
            }
            // A request's first bytes may be in the socket already, come
            // after the last poll: the connection is not idle, and closing it
            // would throw away a request the client sent in time.
            char peek;
            ssize_t n;
            do {
                n = ::recv(c.sock, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
            } while (n < 0 && errno == EINTR);
            if (n > 0) {
                w.idleUntil = now + limits_.readIdleTimeout;
                return false;
            }
            w.connection.reset();
            return true;
        };
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (!settle(*it)) {
                ++it;
                continue;
            }
            if (it->connection) {
                auto connection = std::move(it->connection);
                pool_.enqueue([this, connection] { serve_(*this, connection); });
            }
            it = waiting.erase(it);
        }

        polls.clear();
        polls.push_back(pollfd{wakeFd_, POLLIN, 0});
        auto next = now + std::chrono::seconds(60);
        for (auto& w : waiting) {
            polls.push_back(pollfd{w.connection->sock, POLLIN, 0});
            next = std::min(next, w.idleUntil);
            if (!w.connection->buffered.empty()) next = std::min(next, w.connection->firstByte + limits_.requestTimeout);
        }
        auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        int rc = ::poll(polls.data(), polls.size(), static_cast<int>(std::max<long long>(0, waitMs)));
        if (rc < 0 && errno != EINTR) continue;
        if (polls[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        now = SimHeadClock::now();
        for (std::size_t i = 1; i < polls.size(); ++i) {
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Waiting& w = waiting[i - 1];
            SimConnection& c = *w.connection;
            ssize_t n;
            do {
                n = ::recv(c.sock, chunk, sizeof chunk, MSG_DONTWAIT);
            } while (n < 0 && errno == EINTR);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) {
                // The end of the stream: a request begun still goes to a
                // worker, which answers what can be answered (a body that
                // runs to the end of the stream is whole); otherwise it
                // closes here.
                c.endOfStream = true;
                w.idleUntil = now;
                continue;
            }
            if (c.buffered.empty()) c.firstByte = now;
            c.buffered.append(chunk, static_cast<std::size_t>(n));
            w.idleUntil = now + limits_.readIdleTimeout;
        }
    }
}

} // namespace fiscora::sim
