#pragma once
// The simulator's HTTP server: cpp-httplib's routing and request parsing over
// connections the simulator reads and writes itself, so that no client can
// hold a worker or memory for long.
//
// - A request's head (request line and headers) and body must arrive within
//   `requestTimeout` of its first byte, whatever the pace of the bytes: a
//   client that sends a header line every few seconds is answered 408 and
//   cut off. No byte at all for `readIdleTimeout` ends the connection too.
// - The head is at most `maxHeadBytes`; a body at most `maxBodyBytes`, however
//   it travels (length, chunks, until the connection closes, compressed): a
//   route with a body reads it through `ReadBody`, which stops at the limit.
// - An answer must be taken by the client within `writeTimeout`.
// - An idle keep-alive connection closes after `keepAliveTimeout` (bytes
//   already waiting in its socket are a request, not idleness).
// - Every wait is cut short when the server stops, so a stop ends every
//   connection promptly (handlers still finish the request they hold).
// - Requests are read by one thread for every connection (SimHeadReader): a
//   worker takes a connection only with a whole request in hand (its head and
//   the body the head announces), for that one request, so clients that send
//   their heads or bodies slowly hold no worker.
// - The workers grow with the requests in hand up to `maxWorkers`.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace fiscora::sim {

class SimHeadReader;
struct SimConnection;

struct SimServerLimits {
    std::size_t maxBodyBytes = 8u << 20;
    std::size_t maxHeadBytes = 64u << 10;
    std::chrono::milliseconds requestTimeout{10000};
    std::chrono::milliseconds readIdleTimeout{5000};
    std::chrono::milliseconds writeTimeout{30000};
    std::chrono::milliseconds keepAliveTimeout{5000};
    std::size_t keepAliveMaxCount = 1000;
    std::size_t minWorkers = 8;
    std::size_t maxWorkers = 256;
};

class SimHttpServer : public httplib::Server {
public:
    explicit SimHttpServer(const SimServerLimits& limits);

    const SimServerLimits& Limits() const { return limits_; }
    // Binds 127.0.0.1:port (0: a free port) with a listen queue long enough
    // for many clients connecting at once (the library's holds five: the
    // sixth waits a second for the kernel to retry). The port, or -1.
    int BindLoopback(int port);

    enum class BodyRead { Read, TooLarge, Broken };
    // Reads the request's body through `reader`, at most `Limits().maxBodyBytes`.
    // Past the limit (413) or when the body cannot be read (400) the connection
    // closes after the answer: the rest of the body is never parsed as a request.
    BodyRead ReadBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                      std::string& body) const;
    // The connection of the request this thread is serving closes after its answer.
    static void CloseAfterAnswer();
    // The connection of the request this thread is serving closes before any
    // byte of its answer is sent.
    static void DropAnswer();

private:
    // Hands a new connection to the head reader of the accept loop.
    bool process_and_close_socket(socket_t sock) override;
    // One request of a connection whose head is in hand, on a worker; the
    // connection then goes back to `reader` or closes.
    void ServeRequest(SimHeadReader& reader, std::shared_ptr<SimConnection> connection);
    bool Stopping() const { return svr_sock_ == INVALID_SOCKET; }

    SimServerLimits limits_;
};

} // namespace fiscora::sim
