#pragma once
// The stamping-service simulator for tests: started in-process on a free
// loopback port with a temporary data folder and the built resources' copy
// of the authority's schemas and stylesheets; stopped and removed at the end.
#include "sim/Simulator.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fiscora {
class IHostEngine;
}

namespace fiscora::test {

class SimServer {
public:
    // `options.dataDir` empty: a fresh temporary folder; `satMirror` empty:
    // <build>/resources/sat; the port is always a free one.
    explicit SimServer(sim::SimOptions options = {});
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    sim::Simulator& Sim() { return *sim_; }
    std::string BaseUrl() const { return sim_->BaseUrl(); }
    int Port() const { return sim_->Port(); }
    const std::filesystem::path& DataDir() const { return dataDir_; }
    // A token of the token service for `rfc`.
    std::string Token(const std::string& rfc) { return sim_->IssueToken(rfc); }
    // Stops and starts the server again on the same data folder (a new port).
    void Restart();

private:
    std::unique_ptr<TempDir> temp_;
    std::filesystem::path dataDir_;
    sim::SimOptions options_;
    std::unique_ptr<sim::Simulator> sim_;
};

// Points a reference host at the simulator: its settings "UrlStampingService"
// (base + ""), "UrlBlobsService" (base + "blobs/") and "UrlTokenService"
// (base + "token") in engDefaultValue, and the process's service bases: the
// tools service (base + "Pelmora.Tools/"), the three 3.3/3.2 bases that
// "Cancelacion" chooses from (base + "sat/", base + "pac/", the fixed base)
// and the file backup (base).
void PointHostAt(IHostEngine& engine, const SimServer& server);

// Copies the certificate every temporary test server stamps with into
// `folder` as "sim-stamp.cer", so the stamped documents a test leaves there
// can be verified by an outside checker.
void KeepStampCertificate(const std::filesystem::path& folder);
// The same for a given certificate file. The kept file is replaced whole:
// a test reading it while another keeps it never sees half a certificate.
void KeepStampCertificate(const std::filesystem::path& certificate, const std::filesystem::path& folder);

// Every stamp kept in `folder` (each XML file there with a
// TimbreFiscalDigital) finds beside it the certificate that stamped it:
// "sim-stamp.cer" or "sim-stamp-<number>.cer" whose certificate number is the
// stamp's NoCertificadoSAT. A folder without stamps passes.
::testing::AssertionResult StampsCarryTheirCertificate(const std::filesystem::path& folder);

} // namespace fiscora::test
