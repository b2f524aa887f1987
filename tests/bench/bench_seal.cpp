// Seals per second of a typical CFDI 4.0 invoice with the stylesheet and the
// CSD already cached (the steady state of a batch), next to the cost of the
// RSA signature alone on the same machine.
//
// BM_SealStepsAgainstLeastWork seals the invoice as a document's silent
// sealer does (the shared sealing steps over the reference host) and, in the
// same iterations, does the least work a seal needs: parse the text, apply
// the cached stylesheet, sign with RSA. Its counters give both times and
// their ratio (least work / seal; 1 would mean no overhead at all).
//
// BM_AuthoritySchemaCheck is the part of the seal steps that checks the
// sealed invoice against the authority's schemas, with the schema set
// compiled once (as in a run); its counter compile_ms is that first
// compilation.
//
//   ./build/tests/bench/bench_seal
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/common/ThreadSettings.h"
#include "core/stamp/SealSteps.h"
#include "core/write/AuthoritySchemas.h"
#include "host/HostDemo.h"
#include "host/HostEngine.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Variant.h"
#include "platform/signing/OpenSsl.h"
#include "platform/signing/PrivateKey.h"
#include "platform/signing/Sealer.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlResourceResolver.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "platform/xml/XsltTransformer.h"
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

struct SealedText {
    std::string XML;
    int16_t CFDStatusID = 0;
    std::string RespuestaError;
    std::string RespuestaCFDICadenaOriginal;
    std::string RespuestaCFDSello;
    std::string RespuestaCFDCertificado;
};

void BM_SealStepsAgainstLeastWork(benchmark::State& state) {
    Inputs in = Load();
    // The reference host with its demo data, as a batch runs on it.
    test::TempDir dir;
    HostDemo::Create(dir.path().string(), (test::TestDataDir() / "csd").string());
    HostOptions options;
    options.databasePath = (dir.path() / HostDemo::kDatabaseName).string();
    auto engine = HostEngine::Open(options);
    // The activity log is the host's choice and costs its file writes; the
    // seal is measured without it.
    engine->SaveDefaultValue("CFDILogActivated", Variant("0"));
    Settings().gQuindleLib = engine;
    Settings().gFileKEY = in.key;
    Settings().gFileCER = in.cer;
    Settings().gCSDPassword = in.password;
    SetComponentFolder(test::ResourcesDir().string());

    // As the 4.0 document's silent sealer.
    SealStepsOptions o;
    o.stylesheetFile = "cadenaoriginal_4_0.xslt";
    o.stylesheetMissingMessage = "No se pudo cargar el esquema de XSL 4.0";
    o.documentType = 5;
    o.version = "4.0";
    o.logCheckpoints = false;
    o.showUnexpectedError = false;
    const std::string stylesheet = ResolvePath(ComponentFilePath(o.stylesheetFile));
    auto key = PrivateKey::Load(in.key, in.password);

    auto seal = [&] {
        SealedText d;
        d.XML = in.xml;
        if (!SealDocument(d, o)) state.SkipWithError(d.RespuestaError.c_str());
        return d.RespuestaCFDSello;
    };
    auto leastWork = [&] {
        auto doc = XmlDocument::Create();
        doc->loadXML(in.xml);
        return Base64Encode(key->Sign(XsltTransformer::Transform(stylesheet, *doc), SealDigest::Sha256));
    };
    if (seal() != leastWork()) state.SkipWithError("the two roads give different seals");

    using Clock = std::chrono::steady_clock;
    Clock::duration sealTime{}, leastTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(seal());
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(leastWork());
        const auto t2 = Clock::now();
        sealTime += t1 - t0;
        leastTime += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double sealUs = std::chrono::duration<double, std::micro>(sealTime).count() / n;
    const double leastUs = std::chrono::duration<double, std::micro>(leastTime).count() / n;
    state.counters["seal_us"] = sealUs;
    state.counters["least_us"] = leastUs;
    state.counters["ratio"] = sealUs > 0 ? leastUs / sealUs : 0;
    state.SetLabel("seal steps vs parse + cached stylesheet + RSA, cfdi40-valid.xml");
    Settings().gQuindleLib = nullptr;
}
BENCHMARK(BM_SealStepsAgainstLeastWork)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_AuthoritySchemaCheck(benchmark::State& state) {
    const Inputs in = Load();
    SetComponentFolder(test::ResourcesDir().string());
    XmlResourceResolver::SetMirrorFolder(test::ResourcesDir() / "sat");
    auto doc = XmlDocument::Create();
    if (!doc->loadXML(in.xml)) state.SkipWithError("the invoice does not parse");
    XmlSchemaValidator::ClearCache();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string first = AuthoritySchemaRefusal(*doc);
    const double compileMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!first.empty()) state.SkipWithError(first.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(AuthoritySchemaRefusal(*doc));
    state.counters["compile_ms"] = compileMs;
    state.SetLabel("cfdi40-valid.xml against cfdv40.xsd and its complements, schemas compiled");
}
BENCHMARK(BM_AuthoritySchemaCheck)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
