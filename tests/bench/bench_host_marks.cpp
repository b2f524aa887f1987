// The pending marks' first fill on a host of 1,000,000 earlier documents (a
// database from before the marks): how long the host's write lock is held at
// a time. Arg: the records of a fill step; 0 is the whole fill in one step
// after the layout, close to the one pass of before (its hold was the sum of
// the layout's and the two steps'). Counters: "longest_hold_s", the longest
// transaction, "total_hold_s", all of them, "layout_hold_s", the first (the
// triggers, the empty marks and the partial index), and
// "longest_step_hold_s", the longest of the fill's steps.
//   ./build/tests/bench/bench_host_marks
#include "host/HostDemo.h"
#include "host/HostPendingMarks.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Variant.h"
#include "tests/support/OlderHostLayout.h"
#include "tests/support/StampedHistory.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>

namespace {

using namespace fiscora;

constexpr int kHistory = 1000000;

struct MarksBenchDatabase {
    std::unique_ptr<test::TempDir> dir;
    std::string path;
};

// Takes the marks' layout away, as a database made before them.
void MakeOlder(SqliteConnection& cn) { test::DropPendingMarksLayout(cn); }

const MarksBenchDatabase& Database() {
    static MarksBenchDatabase db = [] {
        MarksBenchDatabase made;
        made.dir = std::make_unique<test::TempDir>();
        made.path = HostDemo::Create(made.dir->path().string(), (test::TestDataDir() / "csd").string()).databasePath;
        auto cn = SqliteConnection::Open(made.path);
        test::AddStampedHistory(*cn, kHistory);
        return made;
    }();
    return db;
}

// Each transaction's time, from its BEGIN to its COMMIT or ROLLBACK done.
struct Holds {
    std::chrono::steady_clock::time_point begun;
    bool open = false;
    double first = -1, longest = 0, longestStep = 0, total = 0;
};

int Trace(unsigned, void* context, void* statement, void*) {
    auto* holds = static_cast<Holds*>(context);
    const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    const auto now = std::chrono::steady_clock::now();
    if (sql.rfind("BEGIN", 0) == 0) {
        holds->begun = now;
        holds->open = true;
    } else if (holds->open && (sql.rfind("COMMIT", 0) == 0 || sql.rfind("ROLLBACK", 0) == 0)) {
        const double held = std::chrono::duration<double>(now - holds->begun).count();
        holds->longest = std::max(holds->longest, held);
        holds->total += held;
        if (holds->first < 0)
            holds->first = held;
        else
            holds->longestStep = std::max(holds->longestStep, held);
        holds->open = false;
    }
    return 0;
}

void BM_MarksFirstFill(benchmark::State& state) {
    const MarksBenchDatabase& db = Database();
    const int records = state.range(0) == 0 ? INT_MAX : static_cast<int>(state.range(0));
    Holds holds;
    for (auto _ : state) {
        state.PauseTiming();
        auto cn = SqliteConnection::Open(db.path);
        MakeOlder(*cn);
        holds = Holds{};
        sqlite3_trace_v2(cn->Handle(), SQLITE_TRACE_PROFILE, Trace, &holds);
        state.ResumeTiming();
        if (!HostPendingMarks::Install(*cn)) state.SkipWithError("no layout");
        while (HostPendingMarks::FillStep(*cn, records)) {
        }
        state.PauseTiming();
        sqlite3_trace_v2(cn->Handle(), 0, nullptr, nullptr);
        if (!HostPendingMarks::Kept(*cn)) state.SkipWithError("not filled");
        state.ResumeTiming();
    }
    state.counters["longest_hold_s"] = holds.longest;
    state.counters["total_hold_s"] = holds.total;
    state.counters["layout_hold_s"] = holds.first;
    state.counters["longest_step_hold_s"] = holds.longestStep;
}

} // namespace

BENCHMARK(BM_MarksFirstFill)->Arg(0)->Arg(20000)->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
