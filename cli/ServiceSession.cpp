#include "cli/ServiceSession.h"

#include "cli/DocumentNames.h"
#include "cli/StampCommands.h"
#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "entry/ComponentClasses.h"
#include "entry/clsMain.h"
#include "entry/forms/frmProgress.h"
#include "entry/forms/frmStatusCancelUUID.h"
#include "host/HostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"
#include "platform/runtime/Files.h"
#include "sim/Simulator.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace fiscora::cli {

std::string ResourcesFolder() {
    if (const char* home = std::getenv("FISCORA_HOME"); home && *home) return home;
#ifdef FISCORA_DEFAULT_RESOURCES
    return FISCORA_DEFAULT_RESOURCES;
#else
    return {};
#endif
}

namespace {
// The services that stand beside the stamping service at `base` (ending in "/").
void UseServicesAt(const std::string& b) {
    // The tools service (key containers) stands beside the stamping service.
    SetRemoteQueryBaseUrl(b + "Pelmora.Tools/");
    // The 3.3 and 3.2 bases: the maker's own at the root, "sat/" and "pac/"
    // for the host setting "Cancelacion", the file backup at the root.
    SetCancellationServiceUrls({b + "sat/", b + "pac/", b, b});
}
} // namespace

void PointAt(HostEngine& engine, const std::string& base) {
    std::string b = base;
    if (!b.empty() && b.back() != '/') b += '/';
    engine.SaveDefaultValue("UrlStampingService", Variant(b));
    engine.SaveDefaultValue("UrlBlobsService", Variant(b + "blobs/"));
    engine.SaveDefaultValue("UrlTokenService", Variant(b + "token"));
    UseServicesAt(b);
}

void UseStoredServiceAddress(HostEngine& engine) {
    std::string b = Str(engine.GetDefaultValue("UrlStampingService"));
    if (b.empty()) return;
    if (b.back() != '/') b += '/';
    UseServicesAt(b);
}

std::shared_ptr<HostEngine> OpenHost(const std::string& db) {
    RegisterComponentClasses();
    const std::string resources = ResourcesFolder();
    if (!resources.empty()) SetComponentFolder(resources);
    HostOptions options;
    options.databasePath = db;
    options.hostFolder = fs::path(db).has_parent_path() ? fs::path(db).parent_path().string() : ".";
    auto engine = HostEngine::Open(options);
    // Every road asks the service the host stores (the demo's: its simulator),
    // not the maker's own addresses.
    UseStoredServiceAddress(*engine);
    HostEngine::InstallAuthorityFetcher();
    engine->InstallYieldHook();
    // The result tables name each record's folio beside its id.
    if (auto console = std::dynamic_pointer_cast<ConsoleUserInterface>(CurrentUIPtr())) {
        std::weak_ptr<HostEngine> weak = engine;
        console->SetRowFolio([weak](const ProgressRow& row) {
            auto host = weak.lock();
            return host ? RowFolio(*host, row) : std::string();
        });
    }
    return engine;
}

std::unique_ptr<sim::Simulator> StartSimulator(const std::string& dataDir, HostEngine& engine, std::ostream& out) {
    fs::create_directories(dataDir);
    sim::SimOptions so;
    so.dataDir = dataDir;
    const std::string resources = ResourcesFolder();
    if (!resources.empty()) so.satMirror = (fs::path(resources) / "sat").string();
    so.port = 0;
    auto simulator = std::make_unique<sim::Simulator>(so);
    simulator->Start();
    PointAt(engine, simulator->BaseUrl());
    out << "Simulador:      " << simulator->BaseUrl() << " (datos en " << dataDir << ")\n";
    return simulator;
}

ServiceSession::ServiceSession() = default;
ServiceSession::ServiceSession(ServiceSession&&) noexcept = default;
ServiceSession& ServiceSession::operator=(ServiceSession&&) noexcept = default;
ServiceSession::~ServiceSession() = default;

void ServiceSession::Close() {
    if (simulator) simulator->Stop();
    Settings() = ThreadSettings{};
}

int RunCommand(const std::function<int()>& work) {
    int code = kExitUsage;
    try {
        code = work();
    } catch (const ComError& e) {
        std::cerr << "fiscora: " << e.Description() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "fiscora: " << e.what() << "\n";
    }
    ConsoleUserInterface::RemoveInterruptHandler();
    Settings() = ThreadSettings{};
    return code;
}

ResultCount TakeResultCount() {
    ResultCount count;
    if (frmStatusCancelUUID::IsLoaded())
        for (const auto& r : frmStatusCancelUUID::Instance().State().rows)
            r.image == frmStatusCancelUUID::kImageFailed ? ++count.failed : ++count.done;
    frmStatusCancelUUID::Unload();
    return count;
}

std::vector<ProgressRow> FailedResultRows() {
    std::vector<ProgressRow> failed;
    if (frmProgress::IsLoaded())
        for (const auto& r : frmProgress::Instance().State().rows)
            if (r.image == frmProgress::kImageFailed) failed.push_back(r);
    if (frmStatusCancelUUID::IsLoaded())
        for (const auto& r : frmStatusCancelUUID::Instance().State().rows)
            if (r.image == frmStatusCancelUUID::kImageFailed) failed.push_back(r);
    return failed;
}

std::string MissingDatabase(const std::string& db) {
    return "la base de datos del anfitrión " + db + " no existe (ejecute antes `fiscora demo`)";
}

int UsageError(const std::string& message, const char* help) {
    std::cerr << "fiscora: " << message << "\n" << help;
    return kExitUsage;
}

std::optional<ServiceSession> OpenServiceSession(const ServiceOptions& o, const char* help, int& exitCode) {
    ServiceSession s;
    std::string db = o.db.empty() ? DefaultDatabasePath() : o.db;
    if (!fs::exists(db)) {
        std::cerr << "fiscora: " << MissingDatabase(db) << "\n";
        exitCode = kExitUsage;
        return std::nullopt;
    }
    if (o.sim && !o.service.empty()) {
        exitCode = UsageError("--sim y --service se excluyen", help);
        return std::nullopt;
    }
    s.engine = OpenHost(db);
    if (!o.service.empty()) PointAt(*s.engine, o.service);
    if (o.sim)
        s.simulator = StartSimulator(o.simData.empty() ? (fs::path(db).parent_path() / "sim").string() : o.simData,
                                     *s.engine, std::cout);
    s.main = std::make_shared<clsMain>();
    s.main->QuindleLib(s.engine);
    s.main->Conn(s.engine->DataLayer()->cn());
    s.main->HostSetUp();
    s.main->SoftwareType(10);
    s.main->ShowMsg(true);
    s.main->ShowProgress = true;
    return s;
}

} // namespace fiscora::cli
