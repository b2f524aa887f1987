// The simulator's stamping throughput: stamps per second of a typical 4.0
// invoice over loopback HTTP with keep-alive (every request a new document:
// parse, schema, seal check, stamp, QR, store), next to the cost of the
// stamp's RSA signature alone and of a re-send (answered from the store).
#include "sim/StampSigner.h"
#include "tests/sim/SimTestDocs.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <memory>

using namespace fiscora;
using namespace fiscora::test;

namespace {

constexpr int kDocuments = 300;
constexpr int kConnections = 8;
constexpr int kParallelDocuments = 600;   // after the first kDocuments

struct Fixture {
    std::unique_ptr<SimServer> server = std::make_unique<SimServer>();
    std::string token = server->Token("EKU9003173C9");
    std::vector<std::string> requests;
    Fixture() {
        // Distinct issue dates give distinct seals: each request is a new document.
        for (int i = 0; i < kDocuments + kParallelDocuments; ++i)
            requests.push_back(
                StampRequestXml(SealedDocument(server->Sim(), kInvoice40, 60 + 2 * i), token, std::to_string(i + 1)));
    }
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

void BM_StampOverLoopback(benchmark::State& state) {
    Fixture& f = Shared();
    httplib::Client client("127.0.0.1", f.server->Port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);   // as libcurl does
    size_t i = 0, stamped = 0;
    for (auto _ : state) {
        auto r = client.Post("/cfdi/Stamp", f.requests[i++ % kDocuments], "application/xml");
        if (!r || r->body.find("<StatusId>3</StatusId>") == std::string::npos) {
            state.SkipWithError("not stamped");
            break;
        }
        ++stamped;
    }
    state.SetItemsProcessed(static_cast<int64_t>(stamped));
}
BENCHMARK(BM_StampOverLoopback)->Iterations(kDocuments)->Unit(benchmark::kMillisecond)->UseRealTime();

// Several clients at once, each on its own keep-alive connection.
std::atomic<size_t> nextParallel{0};
void BM_StampOverLoopbackConnections(benchmark::State& state) {
    Fixture& f = Shared();
    httplib::Client client("127.0.0.1", f.server->Port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    size_t stamped = 0;
    for (auto _ : state) {
        size_t i = kDocuments + nextParallel++ % kParallelDocuments;
        auto r = client.Post("/cfdi/Stamp", f.requests[i], "application/xml");
        if (!r || r->body.find("<StatusId>3</StatusId>") == std::string::npos) {
            state.SkipWithError("not stamped");
            break;
        }
        ++stamped;
    }
    state.SetItemsProcessed(static_cast<int64_t>(stamped));
}
BENCHMARK(BM_StampOverLoopbackConnections)
    ->Threads(kConnections)
    ->Iterations(kParallelDocuments / kConnections)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ResendOverLoopback(benchmark::State& state) {
    Fixture& f = Shared();
    httplib::Client client("127.0.0.1", f.server->Port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);   // as libcurl does
    for (auto _ : state) {
        auto r = client.Post("/cfdi/Stamp", f.requests[0], "application/xml");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResendOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StampSignatureOnly(benchmark::State& state) {
    Fixture& f = Shared();
    const std::string chain =
        "||1.1|D75706D6-0D08-4C49-850D-A955EEF8E61B|2026-12-12T02:14:30|FSI010101AB1|" + std::string(344, 'A') +
        "|20001000000123456789||";
    for (auto _ : state) benchmark::DoNotOptimize(f.server->Sim().Signer().Sign(chain));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StampSignatureOnly)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
