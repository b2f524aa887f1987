// Seals per second of a typical CFDI 4.0 invoice with the stylesheet and the
// CSD already cached (the steady state of a batch), next to the cost of the
// RSA signature alone on the same machine.
//
//   ./build/tests/bench/bench_seal
#include <benchmark/benchmark.h>

#include <string>

#include "platform/runtime/Variant.h"
#include "platform/signing/PrivateKey.h"
#include "platform/signing/Sealer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace fiscora;
using namespace fiscora::signing;

struct Inputs {
    std::string xml;
    std::string xslt;
    std::string key;
    std::string cer;
    std::string password;
};

Inputs Load() {
    Inputs in;
    auto data = test::TestDataDir();
    in.xml = test::ReadFileBytes(data / "cfdi" / "cfdi40-valid.xml");
    in.xslt = (test::ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd" / "4" / "cadenaoriginal_4_0" /
               "cadenaoriginal_4_0.xslt").string();
    in.key = (data / "csd" / "EKU9003173C9.key").string();
    in.cer = (data / "csd" / "EKU9003173C9.cer").string();
    in.password = test::ReadFileBytes(data / "csd" / "EKU9003173C9.password");
    while (!in.password.empty() && (in.password.back() == '\n' || in.password.back() == '\r')) in.password.pop_back();
    return in;
}

void BM_SealInvoice40(benchmark::State& state) {
    Inputs in = Load();
    Sealer sealer;
    Variant xml(in.xml);
    // First call compiles the stylesheet and opens the key and certificate.
    SealResult warm = sealer.ApplySealToDocument(xml, in.xslt, in.key, in.cer, in.password, 5, "4.0");
    if (!warm.Error.empty()) {
        state.SkipWithError(warm.Error.c_str());
        return;
    }
    for (auto _ : state) {
        SealResult r = sealer.ApplySealToDocument(xml, in.xslt, in.key, in.cer, in.password, 5, "4.0");
        benchmark::DoNotOptimize(r.Sello);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("seals of cfdi40-valid.xml (" + std::to_string(in.xml.size()) + " bytes)");
}
BENCHMARK(BM_SealInvoice40)->Unit(benchmark::kMicrosecond);

void BM_RsaSignatureOnly(benchmark::State& state) {
    Inputs in = Load();
    Sealer sealer;
    SealResult warm = sealer.ApplySealToDocument(Variant(in.xml), in.xslt, in.key, in.cer, in.password, 5, "4.0");
    if (!warm.Error.empty()) {
        state.SkipWithError(warm.Error.c_str());
        return;
    }
    auto key = PrivateKey::Load(in.key, in.password);
    for (auto _ : state) {
        std::string sig = key->Sign(warm.CadenaOriginal, SealDigest::Sha256);
        benchmark::DoNotOptimize(sig);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("RSA-2048 PKCS#1 v1.5 SHA-256 over the invoice's chain");
}
BENCHMARK(BM_RsaSignatureOnly)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
