#include "tests/support/SimServer.h"

#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

namespace fiscora::test {

SimServer::SimServer(sim::SimOptions options) : options_(std::move(options)) {
    if (options_.dataDir.empty()) {
        temp_ = std::make_unique<TempDir>();
        options_.dataDir = (temp_->path() / "sim").string();
    }
    if (options_.satMirror.empty()) options_.satMirror = (ResourcesDir() / "sat").string();
    options_.port = 0;
    dataDir_ = options_.dataDir;
    sim_ = std::make_unique<sim::Simulator>(options_);
    sim_->Start();
}

SimServer::~SimServer() { sim_->Stop(); }

void SimServer::Restart() {
    sim_->Stop();
    sim_.reset();
    sim_ = std::make_unique<sim::Simulator>(options_);
    sim_->Start();
}

void PointHostAt(IHostEngine& engine, const SimServer& server) {
    engine.SaveDefaultValue("UrlStampingService", Variant(server.BaseUrl()));
    engine.SaveDefaultValue("UrlBlobsService", Variant(server.BaseUrl() + "blobs/"));
    engine.SaveDefaultValue("UrlTokenService", Variant(server.BaseUrl() + "token"));
}

} // namespace fiscora::test
