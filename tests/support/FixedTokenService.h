#pragma once
// A token service in front of the simulator's: it hands out, for each RFC,
// one token the simulator issued for it, the same on every ask. A test then
// knows the token a run of the command sends (the simulator's own service
// gives a new random one to every run), and can have a service quote it.
#include "sim/Simulator.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace fiscora::test {

class FixedTokenService {
public:
    explicit FixedTokenService(sim::Simulator& simulator) : sim_(simulator) {
        server_.Get("/token", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string rfc = req.has_param("rfc") ? req.get_param_value("rfc") : std::string();
            if (rfc.empty()) {
                res.status = 400;
                res.set_content("ERROR: RFC no válido", "text/plain");
                return;
            }
            res.set_content(TokenFor(rfc), "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FixedTokenService() {
        server_.stop();
        thread_.join();
    }
    FixedTokenService(const FixedTokenService&) = delete;
    FixedTokenService& operator=(const FixedTokenService&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/token"; }
    // The token every ask for `rfc` gets (issued by the simulator on the first).
    std::string TokenFor(const std::string& rfc) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto [at, fresh] = tokens_.try_emplace(rfc);
        if (fresh) at->second = sim_.IssueToken(rfc);
        return at->second;
    }

private:
    sim::Simulator& sim_;
    std::mutex mutex_;
    std::map<std::string, std::string> tokens_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

} // namespace fiscora::test
