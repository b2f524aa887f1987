// The simulator as a server: start and stop, tokens, the control endpoint,
// faults on demand, oversized and malformed requests.
#include "sim/SimStore.h"
#include "sim/StampSigner.h"
#include "tests/support/SimServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <vector>

namespace fiscora::test {
namespace {

// The read timeout of 10 seconds makes a request that gets no answer fail its test instead of
// blocking the run.
httplib::Client ClientOf(SimServer& s) {
    httplib::Client c("127.0.0.1", s.Port());
    c.set_read_timeout(10, 0);
    return c;
}

TEST(SimServerTest, StartsOnAFreePortAndMakesItsCertificateOnce) {
    SimServer server;
    EXPECT_GT(server.Port(), 0);
    EXPECT_EQ(server.BaseUrl(), "http://127.0.0.1:" + std::to_string(server.Port()) + "/");
    auto cer = server.DataDir() / "sim-stamp.cer";
    auto key = server.DataDir() / "sim-stamp.key.pem";
    ASSERT_TRUE(std::filesystem::exists(cer));
    struct stat st {};
    // The mode also holds the file type, so the check masks it with 0777 and compares the
    // permission bits alone.
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the key is readable by its owner only";
    std::string number = server.Sim().Signer().CertificateNumber();
    EXPECT_EQ(number.size(), 20u);
    // The bytes and the number are taken before the restart; a certificate made anew would differ
    // from them.
    std::string der = ReadFileBytes(cer);
    server.Restart();
    EXPECT_EQ(ReadFileBytes(cer), der) << "a restarted server keeps its certificate";
    EXPECT_EQ(server.Sim().Signer().CertificateNumber(), number);
}

TEST(SimServerTest, APortInUseIsAnErrorNotAHang) {
    SimServer first;
    TempDir dir;
    sim::SimOptions o;
    // The second simulator has its own data directory, so the port is the one thing it shares with
    // the first, which stays alive through the whole test.
    o.dataDir = (dir.path() / "sim").string();
    o.port = first.Port();
    sim::Simulator second(o);
    EXPECT_THROW(second.Start(), std::runtime_error);
    EXPECT_FALSE(second.Running());
}

TEST(SimServerTest, ManyKeepAliveClientsAtOnceAreAllServed) {
    // Each open keep-alive connection holds a worker: a client beyond the
    // workers would wait for another client to hang up.
    SimServer server;
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < 20; ++i) {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", server.Port());
        c->set_keep_alive(true);
        // A short timeout: a client left waiting for a free worker fails after 2 seconds and the
        // message gives its number.
        c->set_read_timeout(2, 0);
        auto r = c->Get("/token?rfc=EKU9003173C9");
        ASSERT_TRUE(r) << "client " << i + 1 << " was not answered";
        EXPECT_EQ(r->status, 200);
        // Keeping the client in the vector keeps its connection open. If it were destroyed at the
        // end of the pass, its worker would be freed and the 20 connections would never be open
        // together.
        clients.push_back(std::move(c));
    }
}

TEST(SimServerTest, TokensServeTheirRfcUntilTheyExpire) {
    SimServer server;
    auto c = ClientOf(server);
    auto r = c.Get("/token?rfc=EKU9003173C9");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    std::string token = r->body;
    EXPECT_EQ(token.size(), 32u);
    EXPECT_TRUE(server.Sim().TokenServes(token, "EKU9003173C9"));
    EXPECT_FALSE(server.Sim().TokenServes(token, "XIA190128J61")) << "a token serves only its RFC";
    EXPECT_FALSE(server.Sim().TokenServes("", "EKU9003173C9"));
    // SQLite in WAL mode can hold recent writes in the -wal file before they reach the database,
    // so both files are searched. Either may be absent, hence the check for existence.
    for (const char* file : {"sim.db", "sim.db-wal"}) {
        auto path = server.DataDir() / file;
        if (std::filesystem::exists(path)) {
            EXPECT_EQ(ReadFileBytes(path).find(token), std::string::npos) << file << " holds no live token";
        }
    }
    // Moves the simulator's clock two hours ahead instead of waiting, so a token must live for
    // less than that. The offset stays in force: the next token is issued and checked on the moved
    // clock.
    server.Sim().SetClockOffset(std::chrono::hours(2));
    EXPECT_FALSE(server.Sim().TokenServes(token, "EKU9003173C9")) << "expired on the server's clock";

    // The & must be sent as %26, or it would end the parameter after "A"; %C3%91 is the two UTF-8
    // bytes of Ñ.
    auto withMarks = c.Get("/token?rfc=A%26%C3%91010101AAA");   // "A&Ñ010101AAA"
    ASSERT_TRUE(withMarks);
    EXPECT_EQ(withMarks->status, 200);
    EXPECT_TRUE(server.Sim().TokenServes(withMarks->body, "A&Ñ010101AAA"));
    // No parameter, an empty one, a malformed one, and a valid RFC followed by '-- (%27 is the
    // quote): the whole value must match, not just its start.
    for (const char* bad : {"/token", "/token?rfc=", "/token?rfc=NOT-AN-RFC", "/token?rfc=EKU9003173C9%27--"}) {
        auto b = c.Get(bad);
        ASSERT_TRUE(b) << bad;
        EXPECT_EQ(b->status, 400) << bad;
    }
}

TEST(SimServerTest, OversizedBodiesAreRefusedWith413AndNothingIsStored) {
    sim::SimOptions o;
    // The limit is 65,536 bytes and the body below has 102,400, so it is refused for its size
    // before its content matters.
    o.maxBodyBytes = 64 * 1024;
    SimServer server(o);
    auto c = ClientOf(server);
    std::string body(100 * 1024, 'A');
    auto r = c.Post("/cfdi/Stamp", body, "application/xml");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(server.Sim().Stamps().empty());
    EXPECT_EQ(server.Sim().Counters()["oversized"], 1);
}

TEST(SimServerTest, MalformedRequestsAndUnknownActionsAreRefusedClearly) {
    SimServer server;
    auto c = ClientOf(server);
    struct Case {
        const char* name;
        std::string body;
        const char* expect;
    };
    // Expanded, &c; would give 10 x 10 x 10 = 1,000 letters. The expected answer names the DTD, so
    // the document is refused for having one, whatever its entities hold.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><StampDocumentRequest><Action>&c;</Action></StampDocumentRequest>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<StampDocumentRequest><Action>&x;</Action></StampDocumentRequest>";
    const Case cases[] = {
        {"not xml", "this is not xml", "301 - XML mal formado"},
        {"other record", "<Other/>", "no es un StampDocumentRequest"},
        {"entity bomb", bomb, "DTD"},
        {"external entity", external, "DTD"},
        {"unknown action", "<StampDocumentRequest><Action>BORRAR_TODO</Action></StampDocumentRequest>",
         "Acción no reconocida: 'BORRAR_TODO'"},
        {"bad base64", "<StampDocumentRequest><Action>TIMBRAR</Action><Document>@@@</Document></StampDocumentRequest>",
         "no es Base64"},
        {"no document", "<StampDocumentRequest><Action>TIMBRAR</Action></StampDocumentRequest>", "no trae documento"},
    };
    for (const auto& k : cases) {
        auto r = c.Post("/cfdi/Stamp", k.body, "application/xml");
        ASSERT_TRUE(r) << k.name;
        // These refusals travel as HTTP 200: the failure is told by StatusId 4 and the message in
        // the body, unlike the 413 for an oversized request.
        EXPECT_EQ(r->status, 200) << k.name;
        EXPECT_NE(r->body.find("<StatusId>4</StatusId>"), std::string::npos) << k.name << ": " << r->body;
        EXPECT_NE(r->body.find(k.expect), std::string::npos) << k.name << ": " << r->body;
        // A Unix password file normally has a line starting with "root:", so finding it would mean
        // the external entity had been read into the answer.
        EXPECT_EQ(r->body.find("root:"), std::string::npos) << k.name << ": no file content leaks";
    }
    EXPECT_TRUE(server.Sim().Stamps().empty());
}

TEST(SimServerLogTest, OneLinePerRequestAndNoToken) {
    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    sim::SimOptions o;
    // The callback may run on a server thread while the test reads the list, so both sides take
    // the mutex. Captured by value, the shared pointers keep the list and the mutex alive for as
    // long as the callback exists.
    o.log = [lines, mutex](const std::string& line) {
        std::lock_guard<std::mutex> lock(*mutex);
        lines->push_back(line);
    };
    SimServer server(o);
    auto c = ClientOf(server);
    std::string token = c.Get("/token?rfc=EKU9003173C9")->body;
    // The token is sent inside a request whose document is not Base64, so the line for a refused
    // request is also checked for leaking it.
    c.Post("/cfdi/Stamp",
           "<StampDocumentRequest><Action>TIMBRAR</Action><DocumentId>42</DocumentId><Token>" + token +
               "</Token><Document>@@</Document></StampDocumentRequest>",
           "application/xml");
    std::lock_guard<std::mutex> lock(*mutex);
    // One line for the token request and one for the stamp, in that order, so index 1 is the
    // stamp's.
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_NE((*lines)[1].find("POST cfdi/Stamp action=TIMBRAR document=42 -> refused 301"), std::string::npos)
        << (*lines)[1];
    for (const auto& line : *lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

} // namespace
} // namespace fiscora::test
