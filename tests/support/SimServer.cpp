#include "tests/support/SimServer.h"

#include "core/modMain.h"
#include "host/HostEngine.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include <mutex>

namespace fiscora::test {

namespace {

// Making an RSA key takes a while: the temporary servers of one test program
// share the stamp certificate the first of them made.
std::mutex gCredentialsMutex;
std::unique_ptr<TempDir> gCredentials;

void ReuseCredentials(const std::filesystem::path& dataDir) {
    std::lock_guard<std::mutex> lock(gCredentialsMutex);
    if (!gCredentials) return;
    std::filesystem::create_directories(dataDir);
    for (const char* name : {"sim-stamp.cer", "sim-stamp.key.pem"})
        std::filesystem::copy_file(gCredentials->path() / name, dataDir / name);
    std::filesystem::permissions(dataDir / "sim-stamp.key.pem", std::filesystem::perms::owner_read |
                                                                    std::filesystem::perms::owner_write);
}

void KeepCredentials(const std::filesystem::path& dataDir) {
    std::lock_guard<std::mutex> lock(gCredentialsMutex);
    if (gCredentials) return;
    gCredentials = std::make_unique<TempDir>();
    for (const char* name : {"sim-stamp.cer", "sim-stamp.key.pem"})
        std::filesystem::copy_file(dataDir / name, gCredentials->path() / name);
}

} // namespace

SimServer::SimServer(sim::SimOptions options) : options_(std::move(options)) {
    bool temporary = options_.dataDir.empty();
    if (temporary) {
        temp_ = std::make_unique<TempDir>();
        options_.dataDir = (temp_->path() / "sim").string();
        ReuseCredentials(options_.dataDir);
    }
    if (options_.satMirror.empty()) options_.satMirror = (ResourcesDir() / "sat").string();
    options_.port = 0;
    dataDir_ = options_.dataDir;
    sim_ = std::make_unique<sim::Simulator>(options_);
    if (temporary) KeepCredentials(options_.dataDir);
    sim_->Start();
}

SimServer::~SimServer() {
    // A connection the test thread's host client keeps open would hold one of
    // the server's workers until its keep-alive runs out.
    HostEngine::CloseThreadConnections();
    sim_->Stop();
}

void SimServer::Restart() {
    HostEngine::CloseThreadConnections();
    sim_->Stop();
    sim_.reset();
    sim_ = std::make_unique<sim::Simulator>(options_);
    sim_->Start();
}

void PointHostAt(IHostEngine& engine, const SimServer& server) {
    engine.SaveDefaultValue("UrlStampingService", Variant(server.BaseUrl()));
    engine.SaveDefaultValue("UrlBlobsService", Variant(server.BaseUrl() + "blobs/"));
    engine.SaveDefaultValue("UrlTokenService", Variant(server.BaseUrl() + "token"));
    const std::string b = server.BaseUrl();
    SetRemoteQueryBaseUrl(b + "Pelmora.Tools/");
    SetCancellationServiceUrls({b + "sat/", b + "pac/", b, b});
}

} // namespace fiscora::test
