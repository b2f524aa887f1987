#pragma once
// The simulator's connections between requests: one thread waits on every
// open connection that has no request in hand and reads its requests (request
// line, headers and the body they announce: by length, in chunks, or up to
// the end of the stream) as their bytes come, so that a client sending its
// head or its body slowly holds no worker. A request read whole, or one that
// runs out of time or space, goes with its connection to a worker, which
// serves that one request from the bytes in hand and gives the connection
// back (kept alive) or closes it.
//
// It is the task queue of the HTTP server's accept loop: the loop's job for a
// new connection runs at once on the accept thread and only hands the socket
// over (see SimHttpServer::process_and_close_socket).
#include "sim/SimHttpServer.h"
#include "sim/SimWorkerPool.h"

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fiscora::sim {

// An open connection and what it carries from one request to the next.
struct SimConnection {
    explicit SimConnection(socket_t s, std::size_t requests) : sock(s), requestsLeft(requests) {}
    ~SimConnection();
    SimConnection(const SimConnection&) = delete;
    SimConnection& operator=(const SimConnection&) = delete;

    socket_t sock;
    std::size_t requestsLeft;       // requests this connection may still make
    std::string buffered;           // bytes read and not yet parsed (a request, and what came after it)
    std::chrono::steady_clock::time_point firstByte{};   // of the request in hand: its time-out runs from here
    bool givenUp = false;           // no more of the request is waited for (time-out, silence)
    bool endOfStream = false;       // the client sends nothing more
};

class SimHeadReader : public httplib::TaskQueue {
public:
    using Serve = std::function<void(SimHeadReader&, std::shared_ptr<SimConnection>)>;
    // `serve` runs on a worker with a connection whose head is in hand (or given up).
    SimHeadReader(const SimServerLimits& limits, Serve serve);
    ~SimHeadReader() override;
    SimHeadReader(const SimHeadReader&) = delete;
    SimHeadReader& operator=(const SimHeadReader&) = delete;

    // The accept loop's job for a new connection: run here, at once.
    void enqueue(std::function<void()> fn) override;
    // Closes the connections waiting here, then lets the workers finish the
    // requests they hold and joins them.
    void shutdown() override;

    // The reader whose accept loop is handing a connection over on this thread.
    static SimHeadReader* Adopting();
    // A connection waiting for its next request (new, or kept alive after an
    // answer). After shutdown it is closed.
    void Wait(std::shared_ptr<SimConnection> connection);

private:
    struct Waiting;
    void Run();
    void Wake();

    const SimServerLimits& limits_;
    Serve serve_;
    SimWorkerPool pool_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::vector<std::shared_ptr<SimConnection>> incoming_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace fiscora::sim
