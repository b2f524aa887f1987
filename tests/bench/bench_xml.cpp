// Original chains per second for a CFDI 4.0 document, the stylesheet
// compiled once (the first call compiles it; the timed loop reuses it).
//   ./build/tests/bench/bench_xml
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlResourceResolver.h"
#include "platform/xml/XsltTransformer.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>

namespace {

using namespace fiscora;

std::string Stylesheet() {
    return (test::ResourcesDir() / "sat/www.sat.gob.mx/sitio_internet/cfd/4/cadenaoriginal_4_0/cadenaoriginal_4_0.xslt")
        .string();
}

void Setup(const std::string& sample, std::string& xml) {
    XmlResourceResolver::SetMirrorFolder(test::ResourcesDir() / "sat");
    xml = test::ReadFileBytes(test::TestDataDir() / "cfdi" / sample);
    XsltTransformer::Transform(Stylesheet(), xml); // compile once, outside the timing
}

// From the XML text, as the sealing step hands it over.
void BM_OriginalChain40_FromText(benchmark::State& state) {
    std::string xml;
    Setup("cfdi40-valid.xml", xml);
    const std::string path = Stylesheet();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string chain = XsltTransformer::Transform(path, xml);
        bytes += chain.size();
        benchmark::DoNotOptimize(chain);
    }
    state.counters["chains/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_OriginalChain40_FromText);

// From a document already loaded into the DOM.
void BM_OriginalChain40_FromDocument(benchmark::State& state) {
    std::string xml;
    Setup("cfdi40-valid.xml", xml);
    auto doc = XmlDocument::Create();
    doc->loadXML(xml);
    const std::string path = Stylesheet();
    for (auto _ : state) {
        std::string chain = XsltTransformer::Transform(path, *doc);
        benchmark::DoNotOptimize(chain);
    }
    state.counters["chains/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OriginalChain40_FromDocument);

} // namespace

BENCHMARK_MAIN();
