#pragma once
// A loopback HTTP server that answers every GET with a schema declaring
// anything (an element `t`, and any element of any namespace) and counts
// the requests: a test that names its address where a document or schema
// could be fetched proves nothing was, and a fetch would have made the
// document pass.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace fiscora::test {

class CountingLoopback {
public:
    CountingLoopback() {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"t\"/>"
                            "</xs:schema>",
                            "application/xml");
        });
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CountingLoopback() {
        server_.stop();
        thread_.join();
    }
    CountingLoopback(const CountingLoopback&) = delete;
    CountingLoopback& operator=(const CountingLoopback&) = delete;
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    std::atomic<int> requests{0};

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

} // namespace fiscora::test
