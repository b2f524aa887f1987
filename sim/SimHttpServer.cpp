#include "sim/SimHttpServer.h"

#include "sim/SimHeadReader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace fiscora::sim {

namespace {

using SimSteadyClock = std::chrono::steady_clock;

void SimPeerAddress(socket_t sock, bool remote, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int rc = remote ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                    : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    ip.clear();
    port = 0;
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) ip = text;
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        if (::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) ip = text;
        port = ntohs(a->sin6_port);
    }
}

// One request of a connection, read through a buffer (first the bytes the
// head reader read), with the limits of SimServerLimits. The clock of the
// request's head and body runs from its first byte; the clock of an answer
// starts with its first byte written.
class SimConnectionStream : public httplib::Stream {
public:
    SimConnectionStream(SimConnection& connection, const SimServerLimits& limits, std::function<bool()> stopping)
        : sock_(connection.sock), limits_(limits), stopping_(std::move(stopping)),
          preRead_(std::move(connection.buffered)), givenUp_(connection.givenUp),
          endOfStream_(connection.endOfStream) {
        connection.buffered.clear();
        requestDeadline_ = connection.firstByte + limits_.requestTimeout;
    }

    // The bytes read and not parsed (the start of a next request).
    std::string TakeUnread() {
        std::string rest = preRead_.substr(preOff_);
        rest.append(buffer_ + off_, len_ - off_);
        preRead_.clear();
        preOff_ = off_ = len_ = 0;
        return rest;
    }

    bool TimedOut() const { return timedOut_; }
    bool HeadTooLarge() const { return headTooLarge_; }
    bool AnswerStarted() const { return writeStarted_; }

    bool is_readable() const override {
        if (preOff_ < preRead_.size() || off_ < len_) return true;
        return const_cast<SimConnectionStream*>(this)->WaitToRead();
    }

    bool is_writable() const override {
        return const_cast<SimConnectionStream*>(this)->WaitFor(POLLOUT, WriteDeadline());
    }

    ssize_t read(char* ptr, size_t size) override {
        if (size == 0) return 0;
        if (preOff_ < preRead_.size()) {
            size_t n = std::min(size, preRead_.size() - preOff_);
            if (!headDone_ && !CountHead(preRead_.data() + preOff_, n)) return -1;
            std::memcpy(ptr, preRead_.data() + preOff_, n);
            preOff_ += n;
            return static_cast<ssize_t>(n);
        }
        if (off_ == len_) {
            if (endOfStream_) return 0;
            if (!WaitToRead()) return -1;
            ssize_t n;
            do {
                n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            off_ = 0;
            len_ = static_cast<size_t>(n);
        }
        size_t n = std::min(size, len_ - off_);
        if (!headDone_ && !CountHead(buffer_ + off_, n)) return -1;
        std::memcpy(ptr, buffer_ + off_, n);
        off_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!writeStarted_) {
            writeStarted_ = true;
            writeDeadline_ = SimSteadyClock::now() + limits_.writeTimeout;
            // The library writes an answer's head and then its body: the head
            // waits for the body and both go in one call, so that the client
            // wakes once for the whole answer. An interim answer (1xx) goes at
            // once: the client waits for it before it sends the body.
            if (IsFinalHead(ptr, size)) {
                pendingHead_.assign(ptr, size);
                return static_cast<ssize_t>(size);
            }
        }
        if (!WaitFor(POLLOUT, writeDeadline_)) return -1;
        ssize_t n;
        if (!pendingHead_.empty()) {
            iovec parts[2] = {{pendingHead_.data(), pendingHead_.size()}, {const_cast<char*>(ptr), size}};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = 2;
            do {
                n = ::sendmsg(sock_, &message, MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            if (n < 0) return n;
            if (static_cast<size_t>(n) >= pendingHead_.size()) {
                n -= static_cast<ssize_t>(pendingHead_.size());
                pendingHead_.clear();
                return n;
            }
            pendingHead_.erase(0, static_cast<size_t>(n));
            if (!FlushHead()) return -1;
            if (!WaitFor(POLLOUT, writeDeadline_)) return -1;
        }
        do {
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    // Sends a head still held (an answer without a body, or one broken off
    // before it); false when the connection cannot take it.
    bool FlushHead() {
        while (!pendingHead_.empty()) {
            if (!WaitFor(POLLOUT, writeDeadline_)) return false;
            ssize_t n;
            do {
                n = ::send(sock_, pendingHead_.data(), pendingHead_.size(), MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return false;
            pendingHead_.erase(0, static_cast<size_t>(n));
        }
        return true;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { SimPeerAddress(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { SimPeerAddress(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

    // After an answer whose request was not read to its end: the client gets
    // the end of the stream and what it still sends is read and dropped for a
    // short while, so that closing does not reset the connection before the
    // client has read the answer.
    void DrainBeforeClose(std::chrono::milliseconds limit) {
        ::shutdown(sock_, SHUT_WR);
        auto until = SimSteadyClock::now() + limit;
        while (WaitFor(POLLIN, until)) {
            ssize_t n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
        off_ = len_ = 0;
    }

private:
    SimSteadyClock::time_point WriteDeadline() const {
        return writeStarted_ ? writeDeadline_ : SimSteadyClock::now() + limits_.writeTimeout;
    }

    static bool IsFinalHead(const char* ptr, size_t size) {
        constexpr std::string_view kStart = "HTTP/1.", kEnd = "\r\n\r\n";
        if (size < 16 || size > 16384) return false;
        const std::string_view head(ptr, size);
        return head.substr(0, kStart.size()) == kStart && head.substr(size - kEnd.size()) == kEnd &&
               head.size() > 9 && head[8] == ' ' && head[9] != '1';
    }

    bool WaitToRead() {
        auto now = SimSteadyClock::now();
        // The head reader hands a request over whole; one it stopped waiting
        // for is not waited for here either, so no worker waits on a client.
        if (now >= requestDeadline_ || givenUp_) {
            if (now >= requestDeadline_) timedOut_ = true;
            return false;
        }
        auto until = std::min(requestDeadline_, now + limits_.readIdleTimeout);
        if (WaitFor(POLLIN, until)) return true;
        if (SimSteadyClock::now() >= requestDeadline_) timedOut_ = true;
        return false;
    }

    // Waits in short slices, so that a stop of the server is heard at once
    // (what is ready already is still read or written).
    bool WaitFor(short events, SimSteadyClock::time_point until) {
        long long slice = 0;
        for (;;) {
            pollfd p{sock_, events, 0};
            int rc = ::poll(&p, 1, static_cast<int>(slice));
            if (rc > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
            if (rc < 0 && errno != EINTR) return false;
            auto now = SimSteadyClock::now();
            if (now >= until || stopping_()) return false;
            slice = std::min<long long>(
                100, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1);
        }
    }

    // Counts the bytes of a request's head up to the empty line that ends it.
    bool CountHead(const char* data, size_t n) {
        for (size_t i = 0; i < n && !headDone_; ++i) {
            if (++headBytes_ > limits_.maxHeadBytes) {
                headTooLarge_ = true;
                return false;
            }
            char c = data[i];
            if (c == '\n') {
                if (lineChars_ == 0 && lines_ > 0) headDone_ = true;
                ++lines_;
                lineChars_ = 0;
            } else if (c != '\r') {
                ++lineChars_;
            }
        }
        return true;
    }

    socket_t sock_;
    const SimServerLimits& limits_;
    std::function<bool()> stopping_;
    char buffer_[16384];
    size_t off_ = 0, len_ = 0;
    std::string preRead_;   // read by the head reader: parsed before the socket is read again
    size_t preOff_ = 0;
    bool givenUp_;          // the head reader stopped waiting for the rest of the request
    bool endOfStream_;      // the client sends nothing more: past the bytes in hand the stream ends
    SimSteadyClock::time_point requestDeadline_{};
    SimSteadyClock::time_point writeDeadline_{};
    bool writeStarted_ = false;
    bool timedOut_ = false;
    bool headTooLarge_ = false;
    bool headDone_ = false;
    size_t headBytes_ = 0, lineChars_ = 0, lines_ = 0;
    std::string pendingHead_;   // an answer's head, sent with the first bytes of its body
};

// The connection this thread serves: what a handler may tell the connection
// loop about the request, and the stream that read it.
struct SimConnectionState {
    bool closeAfterAnswer = false;
    bool dropAnswer = false;  // closed with nothing of the answer sent
    const SimConnectionStream* stream = nullptr;
};
thread_local SimConnectionState* tSimConnection = nullptr;

bool SimHasBody(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return true;
    return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

} // namespace

SimHttpServer::SimHttpServer(const SimServerLimits& limits) : limits_(limits) {
    set_payload_max_length(limits_.maxBodyBytes);
    set_keep_alive_max_count(limits_.keepAliveMaxCount);
    // Only what the "Keep-Alive" answer header tells the client: the connection loop keeps the time.
    set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>((limits_.keepAliveTimeout.count() + 999) / 1000)));
    set_tcp_nodelay(true);
    new_task_queue = [this] {
        return new SimHeadReader(limits_, [this](SimHeadReader& reader, std::shared_ptr<SimConnection> connection) {
            ServeRequest(reader, std::move(connection));
        });
    };
    // Before any body is read: a declared length past the limit is refused at
    // once, and a body sent with a method that takes none (the library would
    // read it whole, or parse it as the next request) closes the connection.
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        static const char* const kMethodsWithBody[] = {"POST", "PUT", "PATCH", "DELETE"};
        bool takesBody = std::find_if(std::begin(kMethodsWithBody), std::end(kMethodsWithBody),
                                      [&](const char* m) { return req.method == m; }) != std::end(kMethodsWithBody);
        if (!takesBody && req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS") {
            res.status = 405;
            CloseAfterAnswer();
            return HandlerResponse::Handled;
        }
        if (!takesBody) {
            if (SimHasBody(req)) CloseAfterAnswer();
            return HandlerResponse::Unhandled;
        }
        if (req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
            const std::string declared = req.get_header_value("Content-Length");
            bool number = !declared.empty() && declared.size() <= 19 &&
                          declared.find_first_not_of("0123456789") == std::string::npos;
            if (!number) {
                res.status = 400;
                CloseAfterAnswer();
                return HandlerResponse::Handled;
            }
            if (std::stoull(declared) > limits_.maxBodyBytes) {
                res.status = 413;
                CloseAfterAnswer();
                return HandlerResponse::Handled;
            }
        }
        return HandlerResponse::Unhandled;
    });
    // A request that could not be read in time or was too large in its head
    // is answered as such (the library says 400), and an answer after which
    // the connection closes says so.
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (!tSimConnection) return;
        if (const SimConnectionStream* strm = tSimConnection->stream) {
            if (strm->TimedOut() || strm->HeadTooLarge()) {
                res.status = strm->TimedOut() ? 408 : 431;
                tSimConnection->closeAfterAnswer = true;
            }
        }
        if (!tSimConnection->closeAfterAnswer) return;
        res.headers.erase("Keep-Alive");
        res.headers.erase("Connection");
        res.set_header("Connection", "close");
    });
}

int SimHttpServer::BindLoopback(int port) {
    int bound = port == 0 ? bind_to_any_port("127.0.0.1") : (bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound > 0) ::listen(svr_sock_, SOMAXCONN);
    return bound;
}

void SimHttpServer::CloseAfterAnswer() {
    if (tSimConnection) tSimConnection->closeAfterAnswer = true;
}

void SimHttpServer::DropAnswer() {
    if (tSimConnection) tSimConnection->dropAnswer = true;
}

SimHttpServer::BodyRead SimHttpServer::ReadBody(const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& reader, std::string& body) const {
    body.clear();
    if (req.is_multipart_form_data()) {
        res.status = 415;
        CloseAfterAnswer();
        return BodyRead::Broken;
    }
    // A declared length sizes the body once instead of its growing by halves
    // as the bytes come; only up to kReserveBytesMost, so that a length a
    // client declares but never sends holds little memory.
    constexpr size_t kReserveBytesMost = 1u << 20;
    if (req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        const std::string& declared = req.get_header_value("Content-Length");
        size_t length = 0;
        if (declared.size() <= 19 && declared.find_first_not_of("0123456789") == std::string::npos &&
            !declared.empty())
            length = std::stoull(declared);
        body.reserve(std::min({length, limits_.maxBodyBytes, kReserveBytesMost}));
    }
    bool tooLarge = false;
    bool read = reader([&](const char* data, size_t n) {
        if (n > limits_.maxBodyBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, n);
        return true;
    });
    if (read) return BodyRead::Read;
    CloseAfterAnswer();
    body.clear();
    body.shrink_to_fit();
    if (tooLarge || res.status == 413) {
        res.status = 413;
        return BodyRead::TooLarge;
    }
    res.status = 400;
    return BodyRead::Broken;
}

bool SimHttpServer::process_and_close_socket(socket_t sock) {
    auto connection = std::make_shared<SimConnection>(sock, keep_alive_max_count_);
    SimHeadReader* reader = SimHeadReader::Adopting();
    if (!reader) return false;   // only the accept loop hands connections over; this one closes
    reader->Wait(std::move(connection));
    return true;
}

void SimHttpServer::ServeRequest(SimHeadReader& reader, std::shared_ptr<SimConnection> connection) {
    SimConnectionStream strm(*connection, limits_, [this] { return Stopping(); });
    SimConnectionState state;
    state.stream = &strm;
    tSimConnection = &state;
    bool lastOne = connection->requestsLeft <= 1 || connection->endOfStream || Stopping();
    bool connectionClosed = false;
    bool ok = process_request(strm, lastOne, connectionClosed, nullptr);
    if (state.dropAnswer) {
        // The head the library wrote is still held: the connection closes
        // with nothing of the answer sent.
        tSimConnection = nullptr;
        return;
    }
    if (!strm.FlushHead()) ok = false;
    if (!strm.AnswerStarted() && (strm.TimedOut() || strm.HeadTooLarge())) {
        // The library answers nothing when the request line itself could not be read.
        const char* answer = strm.TimedOut()
                                 ? "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"
                                 : "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
                                   "Content-Length: 0\r\n\r\n";
        strm.write(answer, std::strlen(answer));
        strm.FlushHead();
        state.closeAfterAnswer = true;
    }
    if (strm.TimedOut() || strm.HeadTooLarge()) state.closeAfterAnswer = true;
    tSimConnection = nullptr;
    if (ok && !connectionClosed && !lastOne && !state.closeAfterAnswer && !Stopping()) {
        // Kept alive: the next request's head is read without this worker.
        connection->buffered = strm.TakeUnread();
        connection->givenUp = false;
        --connection->requestsLeft;
        reader.Wait(std::move(connection));
        return;
    }
    // A client cut off for its pace sends no body worth waiting for.
    if (state.closeAfterAnswer && !strm.TimedOut() && !Stopping())
        strm.DrainBeforeClose(std::chrono::milliseconds(2000));
}

} // namespace fiscora::sim
