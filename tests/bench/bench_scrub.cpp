// The scrubber's cost in a run that cancels 500 documents: each document's
// key container (about 1.5 KB of Base64) registered at its key-container
// call and forgotten once its exchange ended; the time of a registration and
// of a forgetting, the growth of the resident memory, and the time to scrub
// one screen line (about 120 characters) from 1 and 4 threads at once.
//   ./build/tests/bench/bench_scrub
#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/SecretScrubber.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

using namespace fiscora;

constexpr int kDocuments = 500;

const std::vector<std::string>& Containers() {
    static const std::vector<std::string> containers = [] {
        std::mt19937 gen(42);
        std::vector<std::string> out;
        for (int k = 0; k < kDocuments; ++k) {
            std::string bytes(1100, '\0');
            for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
            out.push_back(Base64Encode(bytes));
        }
        return out;
    }();
    return containers;
}

double ResidentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// What every run holds: the key's password, the service token, the mail password.
void RegisterStandingSecrets() {
    RegisterSecret("Hb4t8#k-5qw29zd");
    RegisterSecret("T0k3n-de-servicio-9f8e7d6c5b4a");
    RegisterSecret("correo-2026");
}

// A run's start: only the standing secrets held; the resident memory then.
double StartRun() {
    ForgetSecrets();
    RegisterStandingSecrets();
    return ResidentMegabytes();
}

const std::string kScreenLine = "ESPERA: el servicio respondi\xC3\xB3 307 tras 1.2 s; folio A-00012, UUID "
                                "6F9619FF-8B86-D011-B42D-00C04FC964FF, reintento 3 de 5.";

void Report(benchmark::State& state, double registerMicroseconds, double growthMegabytes) {
    state.counters["register_us"] = registerMicroseconds;
    state.counters["rss_growth_MB"] = growthMegabytes;
    ForgetSecrets();
}

using Clock = std::chrono::steady_clock;
double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The run: each container registered, used (its answer's line scrubbed) and forgotten.
void BM_CancelRun500_ForgetEachAfterUse(benchmark::State& state) {
    const auto& containers = Containers();
    double registering = 0, forgetting = 0, growth = 0;
    for (auto _ : state) {
        const double before = StartRun();
        for (const std::string& c : containers) {
            const auto t0 = Clock::now();
            RegisterSecret(c);
            const auto t1 = Clock::now();
            benchmark::DoNotOptimize(ScrubSecrets("Respuesta: " + c.substr(100, 60) + " fin"));
            const auto t2 = Clock::now();
            ForgetSecret(c);
            const auto t3 = Clock::now();
            registering += Microseconds(t1 - t0);
            forgetting += Microseconds(t3 - t2);
        }
        growth += ResidentMegabytes() - before;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["forget_us"] = forgetting / runs / kDocuments;
    Report(state, registering / runs / kDocuments, growth / runs);
}
BENCHMARK(BM_CancelRun500_ForgetEachAfterUse)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same 500 containers never forgotten (what a run did before forgetting
// existed): registration and memory with every one held.
void BM_CancelRun500_AllHeld(benchmark::State& state) {
    const auto& containers = Containers();
    double registering = 0, growth = 0, forgetLast = 0;
    for (auto _ : state) {
        const double before = StartRun();
        const auto t0 = Clock::now();
        for (const std::string& c : containers) RegisterSecret(c);
        registering += Microseconds(Clock::now() - t0);
        growth += ResidentMegabytes() - before;
        const auto t1 = Clock::now();
        ForgetSecret(containers.back()); // one forgotten with 499 others held
        forgetLast += Microseconds(Clock::now() - t1);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["forget_one_of_500_us"] = forgetLast / runs;
    Report(state, registering / runs / kDocuments, growth / runs);
}
BENCHMARK(BM_CancelRun500_AllHeld)->Unit(benchmark::kMillisecond)->Iterations(1);

// One screen line scrubbed with the standing secrets and `held` containers
// registered, from 1 and 4 threads at once.
void BM_ScrubScreenLine(benchmark::State& state) {
    const int held = static_cast<int>(state.range(0));
    if (state.thread_index() == 0) {
        ForgetSecrets();
        RegisterStandingSecrets();
        for (int k = 0; k < held; ++k) RegisterSecret(Containers()[static_cast<size_t>(k)]);
    }
    for (auto _ : state) benchmark::DoNotOptimize(ScrubSecrets(kScreenLine));
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) ForgetSecrets();
}
BENCHMARK(BM_ScrubScreenLine)->Arg(1)->Arg(500)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
