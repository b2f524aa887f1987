// Opening a host database that holds one UUID on two sales documents, with
// years of history: the open names them from its note and costs the same
// with 300,000 stamped rows as with none. BM_TryUuidIndex is what each open
// paid before (the unique index tried, and refused after reading every row).
//   ./build/tests/bench/bench_host_open
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"
#include "tests/support/StampedHistory.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

using namespace fiscora;

// One demo database per history size, made once: its unique index dropped,
// one UUID put on two sales documents, and opened once (the open that finds
// them and keeps its note).
struct HostOpenBenchDatabase {
    std::unique_ptr<test::TempDir> dir;
    std::string path;
};

const HostOpenBenchDatabase& HostOpenBenchDatabaseWith(int history) {
    static std::map<int, HostOpenBenchDatabase> made;
    auto found = made.find(history);
    if (found != made.end()) return found->second;
    HostOpenBenchDatabase db;
    db.dir = std::make_unique<test::TempDir>();
    const DemoSummary demo = HostDemo::Create(db.dir->path().string(), (test::TestDataDir() / "csd").string());
    db.path = demo.databasePath;
    {
        auto cn = SqliteConnection::Open(db.path);
        if (history > 0) test::AddStampedHistory(*cn, history);
        cn->RunScript("DROP INDEX uxDocumentCFDFolioFiscal;"
                      "INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDIFolioFiscal) "
                      "SELECT DocumentID, 0, 3, '0F1C0D2E-0000-4000-8000-000000000001' FROM docDocument "
                      "WHERE DocumentTypeID = 5 ORDER BY DocumentID LIMIT 2;");
    }
    HostOptions options;
    options.databasePath = db.path;
    HostEngine::Open(options);
    return made.emplace(history, std::move(db)).first->second;
}

void BM_HostOpenWithUuidTwice(benchmark::State& state) {
    const HostOpenBenchDatabase& db = HostOpenBenchDatabaseWith(static_cast<int>(state.range(0)));
    HostOptions options;
    options.databasePath = db.path;
    for (auto _ : state) {
        auto engine = HostEngine::Open(options);
        if (engine->SchemaNotes().empty()) state.SkipWithError("the note names nothing");
        benchmark::DoNotOptimize(engine);
    }
}

void BM_TryUuidIndex(benchmark::State& state) {
    const HostOpenBenchDatabase& db = HostOpenBenchDatabaseWith(static_cast<int>(state.range(0)));
    auto cn = SqliteConnection::Open(db.path);
    for (auto _ : state) {
        try {
            cn->RunScript("CREATE UNIQUE INDEX IF NOT EXISTS uxDocumentCFDFolioFiscal ON docDocumentCFD "
                          "(CFDIFolioFiscal) WHERE DocumentID > 0 AND CFDIFolioFiscal <> ''");
            state.SkipWithError("the index was made");
        } catch (const ComError&) {
        }
    }
}

} // namespace

BENCHMARK(BM_HostOpenWithUuidTwice)->Arg(0)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TryUuidIndex)->Arg(0)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
