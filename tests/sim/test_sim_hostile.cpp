// The simulator under hostile clients: bodies past the limit however they
// travel, requests whose XML would hold a worker, clients that send slowly,
// a stop while such clients are connected, an extreme clock offset.
#include "sim/SimHttpServer.h"
#include "sim/SimXmlGuard.h"
#include "tests/sim/SimTestDocs.h"

#include "platform/runtime/Base64Codec.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace fiscora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback connection that sends what an HTTP client library would not.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{20, 0};   // no send waits for ever on a server that stopped reading
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return connected_; }
    // False once the server has closed its side or reset the connection.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    void EndSending() { ::shutdown(fd_, SHUT_WR); }
    // What the server sent until it closed the connection, or until `limit` passed.
    std::string ReadUntilClosed(std::chrono::milliseconds limit, bool* closed = nullptr) {
        std::string got;
        auto until = Clock::now() + limit;
        if (closed) *closed = false;
        while (Clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                if (closed) *closed = true;
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // True when the server has closed the connection (what it sent before is dropped).
    bool ClosedByServer() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// "413" of "HTTP/1.1 413 Payload Too Large\r\n..."; 0 when no status line came.
int StatusOf(const std::string& answer) {
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.substr(9, 3).c_str());
}

// The peak resident size of this process (the server runs in it), in bytes.
long PeakResidentBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
    return 0;
}

std::string Gzip(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Chunk(std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}

bool TokenAnswered(SimServer& server, int timeoutSeconds) {
    httplib::Client c("127.0.0.1", server.Port());
    c.set_connection_timeout(timeoutSeconds, 0);
    c.set_read_timeout(timeoutSeconds, 0);
    auto r = c.Get("/token?rfc=EKU9003173C9");
    return r && r->status == 200;
}

TEST(SimHostileTest, EveryBodyPastTheLimitIsRefusedWith413HoweverItTravels) {
    SimServer server;   // the 8 MB limit
    const size_t limit = server.Sim().Options().maxBodyBytes;
    const std::string piece(64 * 1024, 'A');
    const std::string pieceChunk = Chunk(piece);   // made once: the client's own garbage would count as the server's
    const std::string small = "<StampDocumentRequest><Action>NADA</Action></StampDocumentRequest>";
    struct Case {
        const char* name;
        std::string head;             // request line and headers
        std::function<bool(RawConnection&)> body;
        int expect;
    };
    auto chunked = [&](size_t total) {
        return [&piece, &pieceChunk, total](RawConnection& c) {
            for (size_t sent = 0; sent < total; sent += piece.size())
                if (!c.Send(pieceChunk)) return false;
            return c.Send("0\r\n\r\n");
        };
    };
    const std::string bomb = Gzip(std::string(limit + 4096, '<'));
    const std::string post = "POST /cfdi/Stamp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const Case cases[] = {
        {"chunked, 20 times the limit", post + "Transfer-Encoding: chunked\r\n\r\n", chunked(20 * limit), 413},
        {"chunked, just past the limit", post + "Transfer-Encoding: chunked\r\n\r\n", chunked(limit + 1), 413},
        {"neither length nor chunks: the body runs until the client stops sending", post + "\r\n",
         [&](RawConnection& c) {
             for (size_t sent = 0; sent < 2 * limit; sent += piece.size())
                 if (!c.Send(piece)) return false;
             c.EndSending();
             return true;
         },
         413},
        {"chunked to a path no route takes", "POST /nowhere HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         chunked(2 * limit), 413},
        {"chunked, small", post + "Transfer-Encoding: chunked\r\n\r\n",
         [&](RawConnection& c) { return c.Send(Chunk(small) + "0\r\n\r\n"); }, 200},
        {"compressed, small on the wire, past the limit inflated",
         post + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n",
         [&](RawConnection& c) { return c.Send(Chunk(bomb) + "0\r\n\r\n"); }, 413},
        {"declared length past the limit, refused before the body",
         post + "Content-Length: " + std::to_string(100 * limit) + "\r\n\r\n",
         [&](RawConnection& c) { return c.Send(piece); }, 413},
        {"a method without routes, with a chunked body", "PRI /cfdi/Stamp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         chunked(2 * limit), 405},
        {"a head past its limit", post + [] {
             std::string lines;
             for (int i = 0; i < 20000; ++i) lines += "X-Many: y\r\n";
             return lines;
         }() + "\r\n",
         [](RawConnection&) { return true; }, 431},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const long peakBefore = PeakResidentBytes();
        RawConnection c(server.Port());
        ASSERT_TRUE(c.Connected());
        // The answer may come while the body is still being sent.
        auto sender = std::async(std::launch::async, [&] { return c.Send(k.head) && k.body(c); });
        std::string answer = c.ReadUntilClosed(30s);
        sender.wait();
        EXPECT_EQ(StatusOf(answer), k.expect) << answer.substr(0, 200);
        if (k.expect == 413) {
            EXPECT_NE(answer.find("excede el tamaño permitido"), std::string::npos) << answer.substr(0, 300);
        }
        const long grew = PeakResidentBytes() - peakBefore;
        EXPECT_LT(grew, 6 * static_cast<long>(limit)) << "the server keeps at most about one body's worth";
    }
    EXPECT_GE(server.Sim().Counters()["oversized"], 5);
    EXPECT_TRUE(server.Sim().Stamps().empty());
    EXPECT_TRUE(TokenAnswered(server, 10)) << "the server still serves";
}

// An element with `count` attributes, nested `depth` deep.
std::string Shaped(size_t attributes, size_t depth = 1, size_t elements = 1) {
    std::string x = "<StampDocumentRequest><Action>TIMBRAR</Action>";
    x += "<Big";
    for (size_t i = 0; i < attributes; ++i) x += " a" + std::to_string(i) + "=\"1\"";
    x += ">";
    for (size_t i = 0; i < depth; ++i) x += "<d>";
    for (size_t i = 0; i < depth; ++i) x += "</d>";
    for (size_t i = 0; i < elements; ++i) x += "<e/>";
    return x + "</Big></StampDocumentRequest>";
}

TEST(SimHostileTest, XmlThatWouldHoldAWorkerIsRefusedBeforeItIsParsedWhileOthersAreServed) {
    SimServer server;
    const std::string token = server.Token("EKU9003173C9");
    struct Case {
        const char* name;
        std::string body;
        const char* expect;
    };
    // The worst of them as the stamped document itself, Base64 inside a well-formed request.
    std::string inner = Shaped(200000);
    const Case cases[] = {
        {"200,000 attributes on one element", Shaped(200000), "más de 128 atributos"},
        {"200,000 attributes in the document", StampRequestXml(inner, token, "1"), "el documento tiene un elemento"},
        {"100,000 levels of nesting", Shaped(0, 100000), "anida más de 256 niveles"},
        {"300,000 elements", Shaped(0, 1, 300000), "más de 200000 elementos"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto hostile = std::async(std::launch::async, [&] {
            int status = 0;
            std::string answer = PostStamp(server, k.body, &status, 60000);
            return std::make_pair(status, answer);
        });
        EXPECT_TRUE(TokenAnswered(server, 20)) << "another client is served meanwhile";
        ASSERT_EQ(hostile.wait_for(60s), std::future_status::ready);
        auto [status, answer] = hostile.get();
        EXPECT_EQ(status, 200);
        EXPECT_EQ(AnswerField(answer, "StatusId"), "4") << answer.substr(0, 300);
        EXPECT_NE(AnswerField(answer, "StatusMessage").find(k.expect), std::string::npos) << answer.substr(0, 300);
    }
    EXPECT_TRUE(server.Sim().Stamps().empty());
}

TEST(SimXmlGuardTest, TheShapeIsMeasuredAsTheParserWouldSeeIt) {
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    auto attrs = [](size_t n, const char* prefix = "a") {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += " " + std::string(prefix) + std::to_string(i) + "=\"v\"";
        return out;
    };
    struct Case {
        const char* name;
        std::string xml;
        const char* problem;   // "" when it may be parsed
    };
    const Case cases[] = {
        {"128 attributes", "<r" + attrs(128) + "/>", ""},
        {"129 attributes", "<r" + attrs(129) + "/>", "más de 128 atributos"},
        {"markup inside values, comments, CDATA and instructions is no attribute",
         "<?xml version=\"1.0\"?><?pi a=1 b=2?><r a=\"x=1 >\" b='<c d=1/>'><!-- <e" + attrs(200) +
             "> --><![CDATA[<e" + attrs(200) + ">]]></r>",
         ""},
        {"256 levels", repeat("<d>", 256) + repeat("</d>", 256), ""},
        {"257 levels", repeat("<d>", 257) + repeat("</d>", 257), "anida más de 256 niveles"},
        {"closed elements do not nest", "<r>" + repeat("<d/>", 1000) + repeat("<d></d>", 1000) + "</r>", ""},
        {"declarations of siblings are not in scope together",
         "<r>" + repeat("<d" + attrs(100, "xmlns:p") + "/>", 10) + "</r>", ""},
        {"declarations of ancestors are",
         "<r" + attrs(100, "xmlns:p") + "><d" + attrs(100, "xmlns:q") + "><e" + attrs(100, "xmlns:s") + "/></d></r>",
         "más de 256 espacios de nombres"},
        {"a DTD", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", "DTD"},
        {"an unfinished tag", "<r a=\"1", ""},
    };
    for (const auto& k : cases) {
        std::string problem = sim::SimXmlShapeProblem(k.xml);
        if (*k.problem == '\0')
            EXPECT_EQ(problem, "") << k.name;
        else
            EXPECT_NE(problem.find(k.problem), std::string::npos) << k.name << ": " << problem;
    }
    // The total bound holds across elements.
    std::string many = "<r>" + repeat("<e" + attrs(100) + "/>", 4001) + "</r>";
    EXPECT_NE(sim::SimXmlShapeProblem(many).find("más de 400000 atributos"), std::string::npos);
}

TEST(SimHostileTest, SlowClientsAreCutOffAndDoNotStarveOthers) {
    sim::SimOptions o;
    o.requestTimeout = 2s;      // each slow client sends a line every half second: under the idle time-out
    SimServer server(o);
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<RawConnection>(server.Port()));
        ASSERT_TRUE(slow.back()->Connected());
        ASSERT_TRUE(slow.back()->Send("POST /cfdi/Stamp HTTP/1.1\r\n"));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (int round = 0; round < 60 && !done; ++round) {
            for (size_t i = 0; i < slow.size(); ++i) slow[i]->Send("X-Slow-" + std::to_string(round) + ": y\r\n");
            std::this_thread::sleep_for(500ms);
        }
    });
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(TokenAnswered(server, 60)) << "a client is served while 40 slow ones are connected";
    done = true;
    trickle.join();
    int cut = 0;
    for (auto& c : slow) {
        bool closed = false;
        std::string answer = c->ReadUntilClosed(20s, &closed);
        if (closed && StatusOf(answer) == 408) ++cut;
    }
    EXPECT_EQ(cut, 40) << "each slow client gets 408 and its connection closes";
}

// More clients sending their heads slowly than the server has workers: a
// plain request is answered while every one of them is still sending. Each
// slow client sends a header line every 25 ms for at most 200 lines (its own
// bound) or until the plain request has its answer; then it ends its head and
// gets its own answer.
TEST(SimHostileTest, ClientsSendingTheirHeadsSlowlyHoldNoWorker) {
    sim::SimServerLimits limits;
    limits.minWorkers = 1;
    limits.maxWorkers = 2;
    sim::SimHttpServer server(limits);
    server.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
    int port = server.BindLoopback(0);
    ASSERT_GT(port, 0);
    std::thread listening([&] { server.listen_after_bind(); });

    constexpr int kSlow = 8;
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(slow.back()->Connected());
        ASSERT_TRUE(slow.back()->Send("GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"));
    }
    std::atomic<bool> answered{false}, headsEnded{false};
    std::atomic<int> sendFailures{0};
    std::thread trickle([&] {
        for (int line = 0; line < 200 && !answered; ++line) {
            for (auto& c : slow)
                if (!c->Send("X-Slow-" + std::to_string(line) + ": y\r\n")) ++sendFailures;
            std::this_thread::sleep_for(25ms);
        }
        headsEnded = true;
        for (auto& c : slow) c->Send("\r\n");
    });

    httplib::Client plain("127.0.0.1", port);
    plain.set_read_timeout(30, 0);
    auto r = plain.Get("/ping");
    answered = true;
    bool slowStillSending = !headsEnded;
    trickle.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(slowStillSending) << "the plain request waited for the slow clients' heads";
    EXPECT_EQ(sendFailures, 0);
    for (auto& c : slow) {
        std::string answer = c->ReadUntilClosed(10s);
        EXPECT_EQ(StatusOf(answer), 200) << answer;
        EXPECT_NE(answer.find("pong"), std::string::npos);
    }
    server.stop();
    listening.join();
}

// A connection whose next request is already in its socket when its idle
// time runs out is not idle: the request is answered, never lost to a close.
// With no idle time at all, it runs out as soon as the server takes the
// connection, and again as the first answer leaves.
TEST(SimHostileTest, ARequestWaitingWhenTheIdleTimeRunsOutIsServed) {
    sim::SimServerLimits limits;
    limits.keepAliveTimeout = 0ms;
    sim::SimHttpServer server(limits);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    server.Get("/first", [&](const httplib::Request&, httplib::Response& res) {
        entered.set_value();
        released.wait();
        res.set_content("first", "text/plain");
    });
    server.Get("/second", [](const httplib::Request&, httplib::Response& res) { res.set_content("second", "text/plain"); });
    int port = server.BindLoopback(0);
    ASSERT_GT(port, 0);
    // Connected and sent before the server takes connections: the request
    // waits in the socket.
    RawConnection client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::thread listening([&] { server.listen_after_bind(); });

    const bool served = entered.get_future().wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(served) << "the first request was not served";
    // In the socket while the first request is served, before its answer.
    if (served) {
        EXPECT_TRUE(client.Send("GET /second HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    }
    release.set_value();
    const std::string answers = client.ReadUntilClosed(60s);
    EXPECT_NE(answers.find("first"), std::string::npos) << answers;
    EXPECT_NE(answers.find("second"), std::string::npos) << answers;
    server.stop();
    listening.join();
}

// The same with bodies: more clients sending their bodies slowly than the
// server has workers, each way a body travels (a declared length, chunks, a
// length after "Expect: 100-continue"). A plain request is answered while
// every one of them is still sending; then each ends its body and gets its
// answer, with the body whole.
TEST(SimHostileTest, ClientsSendingTheirBodiesSlowlyHoldNoWorker) {
    struct Case {
        const char* name;
        const char* head;
        bool chunked;
        bool waitsForContinue;
    };
    const Case cases[] = {
        {"length", "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 400\r\n\r\n", false,
         false},
        {"chunks", "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n", true,
         false},
        {"100-continue",
         "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\nContent-Length: 400\r\n\r\n",
         false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sim::SimServerLimits limits;
        limits.minWorkers = 1;
        limits.maxWorkers = 2;
        sim::SimHttpServer server(limits);
        server.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
        server.Post("/echo", [&server](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
            std::string body;
            if (server.ReadBody(req, res, reader, body) != sim::SimHttpServer::BodyRead::Read) return;
            res.set_content("got " + std::to_string(body.size()) + " " + body.substr(0, 3), "text/plain");
        });
        int port = server.BindLoopback(0);
        ASSERT_GT(port, 0);
        std::thread listening([&] { server.listen_after_bind(); });

        constexpr int kSlow = 8;
        constexpr int kBodyBytes = 400;
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < kSlow; ++i) {
            slow.push_back(std::make_unique<RawConnection>(port));
            ASSERT_TRUE(slow.back()->Connected());
            ASSERT_TRUE(slow.back()->Send(k.head));
        }
        if (k.waitsForContinue) {
            for (auto& c : slow) {
                std::string interim;
                auto until = Clock::now() + 5s;
                while (interim.find("\r\n\r\n") == std::string::npos && Clock::now() < until)
                    interim += c->ReadUntilClosed(50ms);
                EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
            }
        }
        // Each client sends one byte of its body every 10 ms (a chunk of one
        // byte when chunked) until the plain request has its answer, then the rest.
        std::atomic<bool> answered{false}, bodiesEnded{false};
        std::atomic<int> sendFailures{0};
        auto piece = [&](char ch) { return k.chunked ? std::string("1\r\n") + ch + "\r\n" : std::string(1, ch); };
        std::thread trickle([&] {
            int sent = 0;
            for (; sent < kBodyBytes - 1 && !answered; ++sent) {
                for (auto& c : slow)
                    if (!c->Send(piece('a'))) ++sendFailures;
                std::this_thread::sleep_for(10ms);
            }
            bodiesEnded = true;
            std::string rest;
            for (; sent < kBodyBytes; ++sent) rest += piece('a');
            if (k.chunked) rest += "0\r\n\r\n";
            for (auto& c : slow)
                if (!c->Send(rest)) ++sendFailures;
        });

        httplib::Client plain("127.0.0.1", port);
        plain.set_read_timeout(30, 0);
        auto r = plain.Get("/ping");
        answered = true;
        bool slowStillSending = !bodiesEnded;
        trickle.join();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(slowStillSending) << "the plain request waited for the slow clients' bodies";
        EXPECT_EQ(sendFailures, 0);
        for (auto& c : slow) {
            std::string answer = c->ReadUntilClosed(10s);
            EXPECT_EQ(StatusOf(answer), 200) << answer;
            EXPECT_NE(answer.find("got 400 aaa"), std::string::npos) << answer;
        }
        server.stop();
        listening.join();
    }
}

TEST(SimHostileTest, AStopEndsPromptlyWhileClientsHoldConnections) {
    // Time-outs of ten minutes: a stop that waited for any of its clients
    // (the trickling one, the idle one, the delayed request) would take them
    // whole, so a stop within a minute cut them off however loaded the machine.
    sim::SimOptions options;
    options.requestTimeout = std::chrono::minutes(10);
    options.readIdleTimeout = std::chrono::minutes(10);
    SimServer server(options);
    RawConnection slow(server.Port());
    ASSERT_TRUE(slow.Send("POST /cfdi/Stamp HTTP/1.1\r\n"));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (int i = 0; i < 2400 && !done; ++i) {
            slow.Send("X-Slow: y\r\n");
            std::this_thread::sleep_for(250ms);
        }
    });
    httplib::Client idle("127.0.0.1", server.Port());
    idle.set_keep_alive(true);
    ASSERT_TRUE(idle.Get("/token?rfc=EKU9003173C9"));
    sim::SimFault delay;
    delay.kind = sim::FaultKind::Delay;
    delay.delayMs = 600000;
    server.Sim().SetFault("token", delay);
    auto delayed = std::async(std::launch::async, [&] { return TokenAnswered(server, 60); });
    // The delayed request is in its handler (a state that lasts: ten minutes).
    for (int i = 0; i < 6000 && server.Sim().RequestsInProcess() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.Sim().RequestsInProcess(), 1);

    auto started = Clock::now();
    server.Sim().Stop();
    auto took = Clock::now() - started;
    done = true;
    trickle.join();
    EXPECT_LT(took, 60s) << "stopping waited for the clients";
    EXPECT_FALSE(server.Sim().Running());
    EXPECT_EQ(delayed.wait_for(60s), std::future_status::ready);
}

TEST(SimHostileTest, AnExtremeClockOffsetIsHeldWithinItsBound) {
    SimServer server;
    httplib::Client c("127.0.0.1", server.Port());
    const auto bound = sim::Simulator::kMaxClockOffset;
    struct Case {
        const char* value;
        std::chrono::seconds expect;
    };
    const Case cases[] = {
        {"9000000000000000000", bound},  {"-9000000000000000000", -bound}, {"99999999999999999999", bound},
        {"-99999999999999999999", -bound}, {"86400", std::chrono::seconds(86400)}, {"not-a-number", {}},
    };
    for (const auto& k : cases) {
        auto r = c.Post(("/control/clock?offsetSeconds=" + std::string(k.value)).c_str());
        ASSERT_TRUE(r) << k.value;
        EXPECT_EQ(r->status, 200) << k.value;
        EXPECT_EQ(server.Sim().ClockOffset(), k.expect) << k.value;
        // The clock and what reads it (a token's expiry) stay sound.
        EXPECT_TRUE(TokenAnswered(server, 10)) << k.value;
    }
    server.Sim().SetClockOffset(std::chrono::seconds::max());
    EXPECT_EQ(server.Sim().ClockOffset(), bound);
    auto year = std::chrono::duration_cast<std::chrono::hours>(server.Sim().Now().time_since_epoch()).count() / 8766;
    EXPECT_LT(year + 1970, 2200);
}

} // namespace
} // namespace fiscora::test
