// The seam's cost on a large answer: `FromAnotherSide` over a 1 MB and a
// 10 MB answer (a stamp's "ERROR:" text with quoted lines and Base64 runs)
// with the secrets a cancelling run holds registered: the key's password,
// the key container's password, the service token, the mail password, the
// key file's bytes and one key container. CPU time of the call (the
// benchmark's own figure) and how far it raised the process's peak
// resident memory (the 1 MB case runs first); and the whole of a 1 MB
// answer scrubbed, what the search itself costs.
//   ./build/tests/bench/bench_foreign_text
#include "core/cancel/CancellationExchange.h"
#include "core/cancel/KeyContainerHold.h"
#include "core/service/ServiceExchange.h"
#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/ForeignBytes.h"
#include "platform/runtime/ForeignText.h"
#include "platform/runtime/SecretScrubber.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <sys/resource.h>

namespace {

using namespace fiscora;

std::string Bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

// The process's peak resident memory so far.
double PeakMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void RegisterRunSecrets() {
    ForgetSecrets();
    RegisterSecret("Hb4t8#k-5qw29zd");                  // the key's password
    RegisterSecret("12345678a");                        // the key container's password
    RegisterSecret("T0k3n-de-servicio-9f8e7d6c5b4a");   // the service token
    RegisterSecret("correo-2026");                      // the mail password
    RegisterSecret(Bytes(1217, 5));                     // the key file
    RegisterSecret(Base64Encode(Bytes(2600, 6)));       // a key container
}

// An answer of `size` bytes: lines of a service's error text and of Base64.
std::string LargeAnswer(size_t size) {
    const std::string base64 = Base64Encode(Bytes(size / 2, 7));
    std::string out = "ERROR: ";
    out.reserve(size + 200);
    size_t at = 0;
    for (int line = 0; out.size() < size; ++line) {
        if (line % 2 == 0) {
            out += "el servicio rechaz\xC3\xB3 la solicitud 305 folio A-" + std::to_string(line) +
                   " &lt;Incidencia&gt; %20 reintente m\xC3\xA1s tarde\r\n";
        } else {
            out += base64.substr(at % (base64.size() - 76), 76) + "\r\n";
            at += 76;
        }
    }
    out.resize(size);
    return out;
}

void BM_FromAnotherSide_OneLine(benchmark::State& state) {
    RegisterRunSecrets();
    const std::string answer = LargeAnswer(static_cast<size_t>(state.range(0)) << 20);
    const double before = PeakMegabytes();
    for (auto _ : state) {
        const ForeignText shown = OneLineFromAnotherSide(answer);
        benchmark::DoNotOptimize(shown.Shown().data());
    }
    state.counters["peak_rss_growth_MB"] = PeakMegabytes() - before;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
    ForgetSecrets();
}
BENCHMARK(BM_FromAnotherSide_OneLine)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole answer scrubbed (no line limit): the search's own cost per
// megabyte, every reading of it.
void BM_FromAnotherSide_Whole(benchmark::State& state) {
    RegisterRunSecrets();
    const std::string answer = LargeAnswer(static_cast<size_t>(state.range(0)) << 20);
    const double before = PeakMegabytes();
    for (auto _ : state) {
        const ForeignText shown = FromAnotherSide(answer);
        benchmark::DoNotOptimize(shown.Shown().data());
    }
    state.counters["peak_rss_growth_MB"] = PeakMegabytes() - before;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
    ForgetSecrets();
}
BENCHMARK(BM_FromAnotherSide_Whole)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// What each road does with a large answer of the service, from the bytes
// the client hands over to the line a row, the log and the screen get:
// 0 the stamp service's "ERROR:" text (classified, logged, its words shown),
// 1 a stamp refusal whose StatusMessage and ResponseValue are that large,
// 2 a cancellation or status answer whose StatusMessage is that large,
// 3 the key-container service's <string> of that size (checked to be a
//   container before it is held, logged).
void BM_AnswerRoad(benchmark::State& state) {
    RegisterRunSecrets();
    const size_t size = static_cast<size_t>(state.range(1)) << 20;
    const std::string text = LargeAnswer(size);
    std::string body;
    switch (state.range(0)) {
    case 0: body = text; break;
    case 1:
        body = "<StampDocumentResponse><StatusId>4</StatusId><StatusMessage>" + text.substr(7) +
               "</StatusMessage><ResponseValue>" + text.substr(7, 64) + "</ResponseValue></StampDocumentResponse>";
        break;
    case 2:
        body = "<StampDocumentResponse><StatusId>7</StatusId><StatusMessage>" + text.substr(7) +
               "</StatusMessage></StampDocumentResponse>";
        break;
    default: body = "<string>" + Base64Encode(Bytes(size * 3 / 4, 8)) + "</string>"; break;
    }
    const ForeignBytes answer = ForeignBytes::Received(body);
    const double before = PeakMegabytes();
    for (auto _ : state) {
        std::string line;
        switch (state.range(0)) {
        case 0:
        case 1: {
            // The road tells a person what the classification raised.
            try {
                line = ClassifyStampAnswer(answer).StatusMessage.Shown().Shown();
            } catch (const std::exception& e) {
                line = e.what();
            }
            line += StampAnswerToLog(answer) + answer.Shown().Shown();
            break;
        }
        case 2: line = CancellationAnswerToLog(answer) + answer.Shown().Shown(); break;
        default:
            line = KeyServiceAnswerToLog(answer) +
                   (cancel::KeyContainerHold::IsKeyContainer(std::string(answer.BytesToParse())) ? "1" : "0");
            break;
        }
        benchmark::DoNotOptimize(line.data());
    }
    state.counters["peak_rss_growth_MB"] = PeakMegabytes() - before;
    ForgetSecrets();
}
BENCHMARK(BM_AnswerRoad)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
