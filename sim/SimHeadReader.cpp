#include "sim/SimHeadReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// A connection on the reader's thread, with where its head's scan stands.
struct SimHeadReader::Waiting {
    std::shared_ptr<SimConnection> connection;
    SimHeadClock::time_point idleUntil;   // no byte by then: closed (between requests) or given up (in a head)
    std::size_t scanned = 0, lineChars = 0, lines = 0;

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
        // What is settled goes: a head in hand (or one past its limits) to a
        // worker; a connection silent between requests closes.
        auto settle = [&](Waiting& w) {
            SimConnection& c = *w.connection;
            bool inHead = !c.buffered.empty();
            if (inHead && (w.HeadComplete() || c.buffered.size() > limits_.maxHeadBytes)) return true;
            bool late = now >= w.idleUntil || (inHead && now >= c.firstByte + limits_.requestTimeout);
            if (!late) return false;
            if (inHead) c.headGivenUp = true;
            else w.connection.reset();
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
                // The end of the stream: a head begun still goes to a worker,
                // which answers what can be answered; otherwise it closes here.
                if (c.buffered.empty()) w.idleUntil = now;
                else c.headGivenUp = true, w.idleUntil = now;
                continue;
            }
            if (c.buffered.empty()) c.firstByte = now;
            c.buffered.append(chunk, static_cast<std::size_t>(n));
            w.idleUntil = now + limits_.readIdleTimeout;
        }
    }
}

} // namespace fiscora::sim
