#include "tests/support/SimServer.h"

#include "core/common/modMain.h"
#include "host/HostEngine.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Variant.h"

#include "platform/signing/Certificate.h"
#include "sim/StampSigner.h"

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fiscora::test {

namespace {

// Every test server stamps with one certificate, kept in the build folder
// across test programs: the stamped documents the tests leave under
// test-output all verify with the one "sim-stamp.cer" beside them (and making
// an RSA key takes a while). The first program of a clean build makes it
// under a lock that the programs running beside it wait on.
const char* const kCredentialFiles[] = {"sim-stamp.cer", "sim-stamp.key.pem"};

bool HasCredentials(const std::filesystem::path& dir) {
    for (const char* name : kCredentialFiles)
        if (!std::filesystem::is_regular_file(dir / name)) return false;
    return true;
}

// The shared folder, made when missing.
std::filesystem::path SharedCredentials() {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const auto shared = BuildDir() / "tests" / "sim-credentials";
    if (HasCredentials(shared)) return shared;
    std::filesystem::create_directories(shared.parent_path());
    const std::string lockPath = (shared.parent_path() / "sim-credentials.lock").string();
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + lockPath);
    ::flock(fd, LOCK_EX);
    if (!HasCredentials(shared)) {
        std::error_code ignored;
        std::filesystem::remove_all(shared, ignored);
        std::filesystem::create_directories(shared);
        std::filesystem::permissions(shared, std::filesystem::perms::owner_all);
        sim::StampSigner make(shared.string());   // writes the certificate and its key
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return shared;
}

void CopyCredentials(const std::filesystem::path& dataDir) {
    const auto shared = SharedCredentials();
    std::filesystem::create_directories(dataDir);
    for (const char* name : kCredentialFiles) std::filesystem::copy_file(shared / name, dataDir / name);
    std::filesystem::permissions(dataDir / "sim-stamp.key.pem", std::filesystem::perms::owner_read |
                                                                    std::filesystem::perms::owner_write);
}

} // namespace

void KeepStampCertificate(const std::filesystem::path& folder) {
    KeepStampCertificate(SharedCredentials() / "sim-stamp.cer", folder);
}

void KeepStampCertificate(const std::filesystem::path& certificate, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // Test programs running beside each other keep the certificate in the same
    // folder and read it back: a copy over the file would show a reader a
    // half-written certificate. The copy is made under a name of this process
    // and thread, then takes the kept name in one step.
    fs::create_directories(folder);
    static std::atomic<unsigned> serial{0};
    const fs::path partial = folder / (".sim-stamp.cer." + std::to_string(::getpid()) + "." +
                                       std::to_string(serial.fetch_add(1)) + ".part");
    fs::copy_file(certificate, partial, fs::copy_options::overwrite_existing);
    std::error_code failed;
    fs::rename(partial, folder / "sim-stamp.cer", failed);
    if (failed) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw fs::filesystem_error("cannot keep the stamp certificate", partial, folder / "sim-stamp.cer", failed);
    }
}

::testing::AssertionResult StampsCarryTheirCertificate(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    if (!fs::is_directory(folder)) return ::testing::AssertionSuccess();
    std::set<std::string> numbers;  // of the certificates kept beside the stamps
    std::vector<fs::path> documents;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name == "sim-stamp.cer" || (name.rfind("sim-stamp-", 0) == 0 && e.path().extension() == ".cer"))
            numbers.insert(signing::Certificate::Load(e.path().string())->Number());
        else if (e.path().extension() == ".xml")
            documents.push_back(e.path());
    }
    static const std::regex number("[Nn]oCertificadoSAT=\"([0-9]+)\"");
    auto failure = ::testing::AssertionFailure();
    bool failed = false;
    for (const auto& path : documents) {
        const std::string text = ReadFileBytes(path);
        // The stamp element, not the namespace or schema location naming it.
        static const std::regex element("<([A-Za-z0-9_]+:)?TimbreFiscalDigital[\\s/>]");
        std::smatch at;
        if (!std::regex_search(text, at, element)) continue;
        std::smatch m;
        const std::string tail = text.substr(static_cast<std::size_t>(at.position(0)));
        if (!std::regex_search(tail, m, number)) {
            failed = true;
            failure << path.string() << ": a stamp without its certificate number\n";
        } else if (!numbers.count(m[1].str())) {
            failed = true;
            failure << path.string() << ": no sim-stamp certificate numbered " << m[1].str() << " beside it\n";
        }
    }
    return failed ? failure : ::testing::AssertionSuccess();
}

SimServer::SimServer(sim::SimOptions options) : options_(std::move(options)) {
    bool temporary = options_.dataDir.empty();
    if (temporary) {
        temp_ = std::make_unique<TempDir>();
        options_.dataDir = (temp_->path() / "sim").string();
        CopyCredentials(options_.dataDir);
    }
    if (options_.satMirror.empty()) options_.satMirror = (ResourcesDir() / "sat").string();
    options_.port = 0;
    dataDir_ = options_.dataDir;
    sim_ = std::make_unique<sim::Simulator>(options_);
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
