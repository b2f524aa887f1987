// Documents per second through the whole stamping road of a batch: load ->
// gate -> seal -> stamp at the loopback simulator -> save -> XML file (and,
// in the second family, HTML and PDF), on one host thread and on as many
// threads as cores. Each thread is its own host: its own copy of the
// database, settings block, entry object and user interface. Peak memory is
// reported as the process's maximum resident size.
//
// Each figure is set against the least work of one document, measured in
// the same run on one thread: the issuer's seal (parse, cached stylesheet,
// RSA signature) plus the service's stamp (parse, schema, chain, seal check,
// stamp signature). "least_ms" is that work, "x_least" how many times it one
// document takes on one thread of the batch (1 would be no overhead at all),
// "docs_per_s" is of all threads together (the time column of a threaded
// run is its wall time over all threads' iterations),
// "of_cores" the share of what the threads' cores allow at the least work.
//
// The print families also show the PDF renderer's share: "pdf_ms" is the
// wall time of one PDF (its browser's start left out: "start_ms", once per
// host), "browser_ms" the CPU of the browser's processes per document (its
// start included), "cpu_ms" the host thread's own CPU per document (the
// simulator's threads are not in it). BM_BatchWithHtmlPdf prints with the
// host's default renderer, BM_BatchWithHtmlPdfChromium with the full
// `chromium` browser, for comparison in the same run.
//
// BM_BatchXmlOnlyHistory stamps the same on a host with 0, 100,000, 500,000
// and 1,000,000 earlier stamped documents (tests/support/StampedHistory.h: their
// rows as stamping leaves them), each database built once per run and
// copied for each benchmark: its time per document stays flat when every
// per-document query is keyed by an index.
//
// BM_RunHistory/<command>/<pending>/<history> is a whole run of the command,
// `fiscora stamp --all-pending --silent --sim`, as a process: its start, its
// selection of what is pending and its batch, on a host whose only pending
// documents are <pending> new invoices (0: nothing to stamp), with 0,
// 100,000, 500,000 and 1,000,000 earlier stamped documents. Its time is the CPU of
// the process (user and system), which stays flat when every query the run
// makes once is keyed too. <command> "new" is the command of this build;
// FISCORA_BENCH_BASELINE=/path/to/an/earlier/fiscora adds that command as
// "baseline", each case measured beside the new one in the same run (its
// database without the marks of what can be pending nor the index of the
// unstamped rows, as before them); FISCORA_BENCH_EARLIER=/path/to/a/fiscora
// of an earlier build that keeps them adds it as "earlier", on the same
// database as the new one.
//
//   ./build/tests/bench/bench_batch --benchmark_counters_tabular=true
#include "core/common/ThreadSettings.h"
#include "entry/ComponentClasses.h"
#include "entry/clsMain.h"
#include "host/HostCipher.h"
#include "host/HostDataLayer.h"
#include "host/HostDemo.h"
#include "host/HostDemoDocuments.h"
#include "host/HostEngine.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/signing/Certificate.h"
#include "platform/signing/PrivateKey.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "platform/xml/XsltTransformer.h"
#include "sim/StampSigner.h"
#include "tests/support/OlderHostLayout.h"
#include "tests/support/SimServer.h"
#include "tests/support/StampedHistory.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <time.h>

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
        // Stamping and its files, without the mail to each customer the demo
        // company sends after stamping (a message with the XML and PDF
        // written to the outbox: about a tenth of a document's CPU), as
        // these figures were measured before the demo mailed.
        engine->DataLayer()->ExecuteNonQuery("UPDATE orgBusinessEntityCFD SET ActionAfterProcessEmailFilesID = 0");
        s.templateDb = demo.databasePath;
        SetComponentFolder(test::ResourcesDir().string());
    });
    return s;
}

// The least work of one document's whole road, in milliseconds of one
// thread: measured once per run, before the batches.
double LeastWorkMs() {
    static const double ms = [] {
        Shared& s = Common();
        const fs::path data = test::TestDataDir();
        const std::string xml = test::ReadFileBytes(data / "cfdi" / "cfdi40-valid.xml");
        std::string password = test::ReadFileBytes(data / "csd" / "EKU9003173C9.password");
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
        auto key = signing::PrivateKey::Load((data / "csd" / "EKU9003173C9.key").string(), password);
        auto cert = signing::Certificate::Load((data / "csd" / "EKU9003173C9.cer").string());
        const std::string chainXslt = (test::ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd" /
                                       "4" / "cadenaoriginal_4_0" / "cadenaoriginal_4_0.xslt")
                                          .string();
        // The sample is a stamped invoice: its stamp's schema is read too.
        const std::string schemas =
            "http://www.sat.gob.mx/sitio_internet/cfd/4/cfdv40.xsd|"
            "http://www.sat.gob.mx/sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd";
        const std::string tfdChain = "||1.1|D75706D6-0D08-4C49-850D-A955EEF8E61B|2026-12-12T02:14:30|SPR190613I52|" +
                                     std::string(344, 'A') + "|30001000000500003456||";
        auto once = [&] {
            // The issuer: parse, chain, seal.
            auto doc = XmlDocument::Create();
            doc->loadXML(xml);
            const std::string seal = key->Sign(XsltTransformer::Transform(chainXslt, *doc), signing::SealDigest::Sha256);
            // The service: parse, schema, chain, seal check, stamp signature.
            auto received = XmlDocument::Create();
            received->loadXML(xml);
            std::string reason;
            if (!XmlSchemaValidator::Validate(*received, schemas, reason)) throw std::runtime_error(reason);
            const std::string chain = XsltTransformer::Transform(chainXslt, *received);
            benchmark::DoNotOptimize(cert->Verify(chain, seal, signing::SealDigest::Sha256));
            benchmark::DoNotOptimize(s.sim->Sim().Signer().Sign(tfdChain));
        };
        once();  // the stylesheet and schemas compiled, as in a batch's steady state
        constexpr int kRounds = 200;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) once();
        const double perDocument =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / kRounds;
        // The batches start as in a fresh process: nothing compiled.
        XsltTransformer::ClearCache();
        XmlSchemaValidator::ClearCache();
        return perDocument;
    }();
    return ms;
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
    int number = 0;
};

// The template database with `history` earlier stamped documents added,
// built the first time it is asked for in this run.
fs::path HistoryTemplate(int history) {
    Shared& s = Common();
    if (history == 0) return s.templateDb;
    static std::mutex guard;
    static std::map<int, fs::path> made;
    std::lock_guard<std::mutex> lock(guard);
    if (auto it = made.find(history); it != made.end()) return it->second;
    const fs::path folder = s.temp->path() / ("history-" + std::to_string(history));
    fs::create_directories(folder);
    const fs::path db = folder / s.templateDb.filename();
    fs::copy_file(s.templateDb, db);
    fs::copy_file(s.templateDb.parent_path() / "host.key", folder / "host.key");
    {
        // Opened as the host opens it, so the history carries the schema's
        // indexes even when the template was made without some.
        HostOptions o;
        o.databasePath = db.string();
        o.hostFolder = folder.string();
        auto engine = HostEngine::Open(o);
        test::AddStampedHistory(*engine->Data()->Connection(), history);
    }
    return made[history] = db;
}

Host OpenHost(bool withPrint, int history = 0) {
    Shared& s = Common();
    const fs::path templateDb = HistoryTemplate(history);
    Host h;
    h.folder = std::make_unique<test::TempDir>();
    const fs::path db = h.folder->path() / "host.db";
    fs::copy_file(templateDb, db);
    // The copy written to disk before the batches: otherwise the first
    // commit's sync writes the whole copy (a gigabyte with a million earlier
    // documents) inside the time measured.
    if (const int fd = ::open(db.c_str(), O_RDONLY); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    fs::copy_file(s.templateDb.parent_path() / "host.key", h.folder->path() / "host.key");
    HostOptions o;
    o.databasePath = db.string();
    o.hostFolder = h.folder->path().string();
    h.engine = HostEngine::Open(o);
    if (!withPrint) h.engine->DataLayer()->ExecuteNonQuery("DELETE FROM engModulePrintFormat");
    // Each host's documents are its own: their folios carry the host's
    // number in this process (other threads, other repetitions), so their
    // seals differ and the service stamps each one instead of answering an
    // earlier stamp as a re-send. A round that comes back to a document gives
    // it a folio of its own again (see StampBatches).
    static std::atomic<int> hostsOpened{0};
    h.number = hostsOpened++;
    h.engine->DataLayer()->ExecuteNonQuery("UPDATE docDocument SET Folio = Folio || '-" + std::to_string(h.number) +
                                           "' WHERE FolioPrefix <> 'H'");
    h.ui = std::make_shared<ScriptedUserInterface>();
    SetThreadUserInterface(h.ui);
    Settings() = ThreadSettings{};
    h.engine->InstallYieldHook();
    return h;
}

// CPU time of the calling thread.
std::chrono::nanoseconds ThreadCpuTime() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// CPU time of the whole process.
std::chrono::nanoseconds ProcessCpuTime() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The road a batch takes: the same invoices issued as CFDI 4.0 or 3.3.
enum class Road { V40, V33 };

// `renderer`, when given, is the host setting "PdfRenderer" (else the
// host's default).
// `history`: earlier stamped documents in the host's database.
void StampBatches(benchmark::State& state, bool withPrint, Road road = Road::V40, const std::string& renderer = {},
                  int history = 0) {
    const int batch = static_cast<int>(state.range(0));
    Shared& s = Common();
    Host host = OpenHost(withPrint, history);
    if (!renderer.empty()) host.engine->SaveDefaultValue("PdfRenderer", Variant(renderer));
    if (road == Road::V33) {
        host.engine->SaveDefaultValue("CFDIAnexo20", Variant("3.3"));
        host.engine->SaveDefaultValue("CFDIVerAnexo20", Variant("3.3"));
    }
    const fs::path out = host.folder->path() / "out";
    size_t next = 0;
    long documents = 0, stamped = 0;
    const double leastMs = LeastWorkMs();
    std::chrono::steady_clock::duration busy{};
    std::chrono::nanoseconds processCpu{};
    std::chrono::nanoseconds cpu{};
    std::string label;  // the first failure of the run, when there is one
    for (auto _ : state) {
        state.PauseTiming();
        std::string ids;
        std::vector<int32_t> chosen;
        for (int i = 0; i < batch; ++i) {
            const int32_t id = s.ids[next++ % s.ids.size()];
            chosen.push_back(id);
            ids += (ids.empty() ? "" : ",") + std::to_string(id);
        }
        // A document stamped by an earlier round is made pending again, with
        // a folio it has not had, so that it is a new document to the service
        // and not a re-send answered from its store.
        host.engine->DataLayer()->ExecuteNonQuery(
            "UPDATE docDocumentCFD SET CFDStatusID = 0, CFDStatusError = NULL, CFDIFolioFiscal = NULL WHERE DocumentID IN (" +
            ids + ")");
        if (const long round = documents / static_cast<long>(s.ids.size()); round > 0)
            host.engine->DataLayer()->ExecuteNonQuery("UPDATE docDocument SET Folio = substr(Folio, 1, instr(Folio, '-')) || '" +
                                                      std::to_string(host.number) + "." + std::to_string(round) +
                                                      "' WHERE DocumentID IN (" + ids + ")");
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

        const auto started = std::chrono::steady_clock::now();
        const auto processCpuStarted = ProcessCpuTime();
        const auto cpuStarted = ThreadCpuTime();
        if (!(road == Road::V33 ? main.Timbrar33() : main.Timbrar40()))
            state.SkipWithError(("batch failed: " + main.ErrorDescription).c_str());
        busy += std::chrono::steady_clock::now() - started;
        processCpu += ProcessCpuTime() - processCpuStarted;
        cpu += ThreadCpuTime() - cpuStarted;

        state.PauseTiming();
        documents += batch;
        if (documents == batch) {
            // The first failure of a run, when there is one, says why.
            auto rs = host.engine->DataLayer()->GetRecordset(
                "SELECT CFDStatusID || ' ' || IFNULL(substr(CFDStatusError, 1, 60), '') AS E, COUNT(*) AS N FROM docDocumentCFD WHERE CFDStatusID <> 3 AND "
                "DocumentID IN (" + ids + ") GROUP BY 1");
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
    // Re-sends the service answered from its store so far in this process: 0
    // when every stamp measured was a new one.
    state.counters["resent"] = benchmark::Counter(static_cast<double>(s.sim->Sim().Counters()["duplicates"]),
                                                  benchmark::Counter::kAvgThreads);
    state.counters["docs_per_s"] = benchmark::Counter(static_cast<double>(documents), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] =
        benchmark::Counter(static_cast<double>(PeakRssKb()) / 1024.0, benchmark::Counter::kAvgThreads);
    // Against the least work: per document on this thread, and as a share of
    // what the threads' cores would do at the least work.
    const double perDocumentMs =
        documents > 0 ? std::chrono::duration<double, std::milli>(busy).count() / static_cast<double>(documents) : 0;
    state.counters["least_ms"] = benchmark::Counter(leastMs, benchmark::Counter::kAvgThreads);
    // The whole process's CPU per document while the batches ran (the
    // simulator's threads too): steadier than the wall time on a busy machine.
    state.counters["proc_cpu_ms"] = benchmark::Counter(
        documents > 0 ? std::chrono::duration<double, std::milli>(processCpu).count() / static_cast<double>(documents) : 0,
        benchmark::Counter::kAvgThreads);
    state.counters["x_least"] = benchmark::Counter(leastMs > 0 ? perDocumentMs / leastMs : 0, benchmark::Counter::kAvgThreads);
    state.counters["of_cores"] =
        benchmark::Counter(perDocumentMs > 0 ? leastMs / perDocumentMs : 0, benchmark::Counter::kAvgThreads);
    if (withPrint) {
        // The renderer's share, against this thread's own CPU per document.
        auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        const auto perDocument = [&](double total) { return documents > 0 ? total / static_cast<double>(documents) : 0; };
        state.counters["cpu_ms"] = benchmark::Counter(perDocument(ms(cpu)), benchmark::Counter::kAvgThreads);
        HostPdfRenderer::Usage used;
        int starts = 0;
        if (const HostPdfRenderer* r = host.engine->PdfRenderer()) {
            used = r->Used();
            starts = r->Starts();
        }
        // Which browser printed.
        if (label.empty()) {
            const std::string program = renderer.empty() ? HostEngine::DefaultPdfRenderer() : renderer;
            state.SetLabel(fs::path(program).filename().string());
        }
        state.counters["pdf_ms"] = benchmark::Counter(
            used.renders > 0 ? ms(used.renderTime) / used.renders : 0, benchmark::Counter::kAvgThreads);
        state.counters["start_ms"] =
            benchmark::Counter(starts > 0 ? ms(used.startTime) / starts : 0, benchmark::Counter::kAvgThreads);
        state.counters["browser_ms"] =
            benchmark::Counter(perDocument(used.cpuSeconds * 1000.0), benchmark::Counter::kAvgThreads);
    }
    SetThreadUserInterface(nullptr);
    Settings() = ThreadSettings{};
}

void BM_BatchXmlOnly(benchmark::State& state) { StampBatches(state, false); }
void BM_BatchWithHtmlPdf(benchmark::State& state) { StampBatches(state, true); }
void BM_BatchWithHtmlPdfChromium(benchmark::State& state) { StampBatches(state, true, Road::V40, "chromium"); }
void BM_Batch33XmlOnly(benchmark::State& state) { StampBatches(state, false, Road::V33); }
void BM_BatchXmlOnlyHistory(benchmark::State& state) {
    StampBatches(state, false, Road::V40, {}, static_cast<int>(state.range(1)));
}

const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

// The history template of a run: nothing pending (every document and
// payment that waited is deleted), built the first time it is asked for.
fs::path RunTemplate(int history) {
    static std::mutex guard;
    static std::map<int, fs::path> made;
    const fs::path source = HistoryTemplate(history);
    std::lock_guard<std::mutex> lock(guard);
    if (auto it = made.find(history); it != made.end()) return it->second;
    const fs::path folder = Common().temp->path() / ("run-" + std::to_string(history));
    fs::create_directories(folder);
    const fs::path db = folder / source.filename();
    fs::copy_file(source, db);
    fs::copy_file(Common().templateDb.parent_path() / "host.key", folder / "host.key");
    {
        HostOptions o;
        o.databasePath = db.string();
        o.hostFolder = folder.string();
        auto engine = HostEngine::Open(o);
        auto dl = engine->DataLayer();
        dl->ExecuteNonQuery("UPDATE docDocument SET DeletedOn = '2024-01-01' WHERE DocumentID IN (SELECT DocumentID FROM "
                            "docDocumentToStamp)");
        dl->ExecuteNonQuery("UPDATE docFinancialOperation SET DeletedOn = '2024-01-01' WHERE FinancialOperationID IN "
                            "(SELECT FinancialOperationID FROM docFinancialOperationToStamp)");
    }
    return made[history] = db;
}

// A database as one made before the marks of what can be pending.
void DropPendingMarks(const fs::path& db) {
    auto cn = SqliteConnection::Open(db.string());
    test::DropPendingMarksLayout(*cn);
}

// Runs the command; its exit code and its CPU (user and system) in seconds.
int RunCommand(const fs::path& binary, const std::vector<std::string>& args, const fs::path& log, double& cpuSeconds) {
    std::vector<char*> argv;
    std::vector<std::string> all = {binary.string()};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage used{};
    if (::wait4(pid, &status, 0, &used) != pid) return -1;
    cpuSeconds = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                 static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RunHistory(benchmark::State& state, const fs::path& binary, bool marks) {
    const int pending = static_cast<int>(state.range(0));
    const int history = static_cast<int>(state.range(1));
    if (!fs::exists(binary)) {
        state.SkipWithError(("no command at " + binary.string()).c_str());
        return;
    }
    const fs::path source = RunTemplate(history);
    test::TempDir folder;
    const fs::path db = folder.path() / source.filename();
    fs::copy_file(source, db);
    fs::copy_file(source.parent_path() / "host.key", folder.path() / "host.key");
    if (!marks) DropPendingMarks(db);
    if (const int fd = ::open(db.c_str(), O_RDONLY); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    const fs::path log = folder.path() / "run.log";
    long stamped = 0, runs = 0;
    double cpuTotal = 0;
    unsigned seed = 1;
    for (auto _ : state) {
        std::string ids;
        if (pending > 0) {
            // New invoices, each new to the service, issued an hour ago;
            // opened without the host's schema steps, so that a database
            // without the marks stays so.
            HostOptions o;
            o.databasePath = db.string();
            o.hostFolder = folder.path().string();
            auto engine = HostEngine::Open(SqliteConnection::Open(db.string()), o,
                                           HostCipher::ForFolder(folder.path().string(), false));
            for (const int32_t id : HostDemoDocuments::AddGeneratedInvoices(*engine, pending, seed++))
                ids += (ids.empty() ? "" : ",") + std::to_string(id);
            engine->DataLayer()->ExecuteNonQuery(
                "UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour') WHERE DocumentID IN (" +
                ids + ")");
        }
        double cpu = 0;
        const int code =
            RunCommand(binary, {"stamp", "--all-pending", "--silent", "--sim", "--db", db.string()}, log, cpu);
        if (code != 0) {
            state.SkipWithError(("the run ended with " + std::to_string(code) + ": see " + log.string()).c_str());
            break;
        }
        state.SetIterationTime(cpu);
        cpuTotal += cpu;
        ++runs;
        if (pending > 0) {
            auto cn = SqliteConnection::Open(db.string());
            stamped += static_cast<long>(CDbl(cn->Scalar("SELECT COUNT(*) FROM docDocumentCFD WHERE CFDStatusID = 3 AND "
                                                         "FinancialOperationID = 0 AND DocumentID IN (" + ids + ")")));
        }
    }
    state.counters["stamped_per_run"] = runs > 0 ? static_cast<double>(stamped) / static_cast<double>(runs) : 0;
    state.counters["cpu_ms"] = runs > 0 ? cpuTotal * 1000.0 / static_cast<double>(runs) : 0;
}

// Each case measured with the new command, then with the baseline's when
// one is given.
const bool kRunHistoryRegistered = [] {
    std::vector<std::pair<std::string, std::pair<fs::path, bool>>> commands = {
        {"new", {test::BuildDir() / "cli" / "fiscora", true}}};
    if (const char* baseline = std::getenv("FISCORA_BENCH_BASELINE"); baseline && *baseline)
        commands.push_back({"baseline", {fs::path(baseline), false}});
    if (const char* earlier = std::getenv("FISCORA_BENCH_EARLIER"); earlier && *earlier)
        commands.push_back({"earlier", {fs::path(earlier), true}});
    for (const int history : {0, 100000, 500000, 1000000})
        for (const int pending : {0, 5})
            for (const auto& [name, command] : commands) {
                const auto [binary, marks] = command;
                benchmark::RegisterBenchmark(("BM_RunHistory/" + name).c_str(),
                                             [binary, marks](benchmark::State& state) { RunHistory(state, binary, marks); })
                    ->Args({pending, history})
                    ->UseManualTime()
                    ->Iterations(5)
                    ->Unit(benchmark::kMillisecond);
            }
    return true;
}();

} // namespace

// Peak memory is the process's: compare batch sizes in separate runs, e.g.
// --benchmark_filter='BM_BatchXmlOnly/100/' against '.../400/'.
BENCHMARK(BM_BatchXmlOnly)->Arg(25)->Arg(100)->Arg(400)->Threads(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchXmlOnly)->Arg(25)->Arg(100)->Threads(kCores)->UseRealTime()->Unit(benchmark::kMillisecond);
// The 3.3 road over the same invoices: it shares the 4.0 road's steps.
BENCHMARK(BM_Batch33XmlOnly)->Arg(100)->Threads(1)->Threads(kCores)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchWithHtmlPdf)->Arg(5)->Arg(25)->Threads(1)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchWithHtmlPdf)->Arg(5)->Arg(25)->Threads(kCores)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);
// Per document the same with 0, 100,000, 500,000 and 1,000,000 earlier stamped documents.
BENCHMARK(BM_BatchXmlOnlyHistory)
    ->Args({100, 0})
    ->Args({100, 100000})
    ->Args({100, 500000})
    ->Args({100, 1000000})
    ->Threads(1)
    ->UseRealTime()
    ->MinTime(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchWithHtmlPdfChromium)->Arg(25)->Threads(1)->Threads(kCores)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
