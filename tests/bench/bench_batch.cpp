// Documents per second through the whole stamping road of a batch: load ->
// gate -> seal -> stamp at the loopback simulator -> save -> XML file (and,
// in the second family, HTML and PDF), on one host thread and on as many
// threads as cores. Each thread is its own host: its own copy of the
// database, settings block, entry object and user interface. Peak memory is
// reported as the process's maximum resident size.
//
//   ./build/tests/bench/bench_batch --benchmark_counters_tabular=true
#include "core/ThreadSettings.h"
#include "entry/ComponentClasses.h"
#include "entry/clsMain.h"
#include "host/HostDemo.h"
#include "host/HostDemoDocuments.h"
#include "host/HostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "tests/support/SimServer.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace fs = std::filesystem;
using namespace fiscora;

namespace {

constexpr int kInvoicesPerHost = 400;

struct Shared {
    std::unique_ptr<test::TempDir> temp;
    std::unique_ptr<test::SimServer> sim;
    fs::path templateDb;
    std::vector<int32_t> ids;
};

Shared& Common() {
    static Shared s;
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterComponentClasses();
        s.temp = std::make_unique<test::TempDir>();
        s.sim = std::make_unique<test::SimServer>();
        DemoSummary demo = HostDemo::Create((s.temp->path() / "template").string(),
                                            (test::TestDataDir() / "csd").string());
        HostOptions o;
        o.databasePath = demo.databasePath;
        auto engine = HostEngine::Open(o);
        HostDemoDocuments::AddSalesDocuments(*engine);
        s.ids = HostDemoDocuments::AddGeneratedInvoices(*engine, kInvoicesPerHost);
        // Issued today: the service refuses documents older than 72 hours.
        engine->DataLayer()->ExecuteNonQuery("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour')");
        test::PointHostAt(*engine, *s.sim);
        // The road without the diagnostic activity log (one file open and close per checkpoint).
        engine->SaveDefaultValue("CFDILogActivated", Variant("0"));
        s.templateDb = demo.databasePath;
        SetComponentFolder(test::ResourcesDir().string());
    });
    return s;
}

long PeakRssKb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// One host per benchmark thread.
struct Host {
    std::unique_ptr<test::TempDir> folder;
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScriptedUserInterface> ui;
};

Host OpenHost(bool withPrint) {
    Shared& s = Common();
    Host h;
    h.folder = std::make_unique<test::TempDir>();
    const fs::path db = h.folder->path() / "host.db";
    fs::copy_file(s.templateDb, db);
    fs::copy_file(s.templateDb.parent_path() / "host.key", h.folder->path() / "host.key");
    HostOptions o;
    o.databasePath = db.string();
    o.hostFolder = h.folder->path().string();
    h.engine = HostEngine::Open(o);
    if (!withPrint) h.engine->DataLayer()->ExecuteNonQuery("DELETE FROM engModulePrintFormat");
    h.ui = std::make_shared<ScriptedUserInterface>();
    SetThreadUserInterface(h.ui);
    Settings() = ThreadSettings{};
    h.engine->InstallYieldHook();
    return h;
}

void StampBatches(benchmark::State& state, bool withPrint) {
    const int batch = static_cast<int>(state.range(0));
    Shared& s = Common();
    Host host = OpenHost(withPrint);
    const fs::path out = host.folder->path() / "out";
    size_t next = 0;
    long documents = 0, stamped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string ids;
        std::vector<int32_t> chosen;
        for (int i = 0; i < batch; ++i) {
            const int32_t id = s.ids[next++ % s.ids.size()];
            chosen.push_back(id);
            ids += (ids.empty() ? "" : ",") + std::to_string(id);
        }
        // A document stamped by an earlier round is made pending again.
        host.engine->DataLayer()->ExecuteNonQuery(
            "UPDATE docDocumentCFD SET CFDStatusID = 0, CFDStatusError = NULL, CFDIFolioFiscal = NULL WHERE DocumentID IN (" +
            ids + ")");
        clsMain main;
        main.QuindleLib(host.engine);
        main.Conn(host.engine->DataLayer()->cn());
        main.CFDIBusinessEntityID(1);
        main.SoftwareType(10);
        main.SoftwareVersion("QD1.0");
        main.DocumentType = 5;
        main.AllIDs = ids;
        main.DestinationDirectory = out.string();
        state.ResumeTiming();

        if (!main.Timbrar40()) state.SkipWithError(("batch failed: " + main.ErrorDescription).c_str());

        state.PauseTiming();
        documents += batch;
        if (documents == batch) {
            // The first failure of a run, when there is one, says why.
            auto rs = host.engine->DataLayer()->GetRecordset(
                "SELECT CFDStatusID || ' ' || IFNULL(substr(CFDStatusError, 1, 60), '') AS E, COUNT(*) AS N FROM docDocumentCFD WHERE CFDStatusID <> 3 AND "
                "DocumentID IN (" + ids + ") GROUP BY 1");
            std::string label;
            for (; !rs->Eof(); rs->MoveNext()) label += Str(rs->Value("N")) + "x " + Str(rs->Value("E")) + "; ";
            host.engine->DataLayer()->Dispose(rs);
            auto boxes = host.ui->CallsOf("MsgBox");
            if (!boxes.empty()) label += std::to_string(boxes.size()) + " messages, first: " + Left(boxes[0].text, 100);
            if (!label.empty()) state.SetLabel(label);
        }
        stamped += CLng(host.engine->DataLayer()->ExecuteScalar(
            "SELECT COUNT(*) FROM docDocumentCFD WHERE CFDStatusID = 3 AND DocumentID IN (" + ids + ")"));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(documents);
    state.counters["stamped"] = static_cast<double>(stamped);
    state.counters["docs_per_s"] = benchmark::Counter(static_cast<double>(documents), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
    SetThreadUserInterface(nullptr);
    Settings() = ThreadSettings{};
}

void BM_BatchXmlOnly(benchmark::State& state) { StampBatches(state, false); }
void BM_BatchWithHtmlPdf(benchmark::State& state) { StampBatches(state, true); }

const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

} // namespace

BENCHMARK(BM_BatchXmlOnly)->Arg(25)->Arg(100)->Threads(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchXmlOnly)->Arg(25)->Arg(100)->Threads(kCores)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchWithHtmlPdf)->Arg(5)->Threads(1)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchWithHtmlPdf)->Arg(5)->Threads(kCores)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
