// `fiscora stamp --cfdi 3.2`, `cancel --cfdi 3.3|3.2`, `open` and `call` run as
// processes on the demo host: their exit codes, what they say and what the
// host's rows and the simulator hold afterwards.
#include "tests/cli/CliFixture.h"
#include "tests/support/SettledRequests.h"
#include "platform/db/WriteLockWait.h"
#include "tests/support/Occurrences.h"

#include "cfdi_v32/clsDocument.h"
#include "cfdi_v32/clsDocuments.h"
#include "sim/SimCancellation.h"
#include "sim/SimFaults.h"
#include "sim/StampService.h"
#include "tests/support/SmtpTestServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

class Commands : public CliCommand {
protected:
    // Holds the service's answer to the next stamp request until the hold is
    // let go (HoldDelayedCalls(false)); the stamp requests counted before it.
    long HoldNextStamp() {
        sim::SimFault held;
        held.kind = sim::FaultKind::Delay;
        held.delayMs = 0;
        held.count = 1;
        sim->Sim().SetFault("TIMBRAR", held);
        sim->Sim().HoldDelayedCalls(true);
        return sim->Sim().Counters()["requests.TIMBRAR"];
    }
    // Until the service has a stamp request beyond the `before` counted.
    void AwaitStampRequest(long before) {
        for (const auto start = std::chrono::steady_clock::now();
             sim->Sim().Counters()["requests.TIMBRAR"] == before &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(120);)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};
// The same commands, in suites of their own so the long runs go side by side.
class CancelCommands : public CliCommand {};
class StampRuns : public CliCommand {};

TEST_F(Commands, HelpAndUsageErrors) {
    const std::string ready = (temp->path() / "ready.xml").string();
    WriteFileBytes(ready, "<cfdi:Comprobante/>");
    // A ready XML past the bound (sparse: it takes no room, and is refused by its size unread).
    const std::string huge = (temp->path() / "huge.xml").string();
    WriteFileBytes(huge, "<cfdi:Comprobante/>");
    fs::resize_file(huge, std::uintmax_t{64} << 20);
    // A file that is no database, and a file where a folder would have to be made.
    const std::string notes = (temp->path() / "notes.db").string(), blocker = (temp->path() / "a-file").string();
    WriteFileBytes(notes, "lista de pendientes\n");
    WriteFileBytes(blocker, "x");
    struct Case {
        std::string args;
        int code;
        std::string shows;
    };
    const std::vector<Case> cases = {
        {"--help", 0, "fiscora open --ids"},
        {"stamp --help", 0, "--cfdi 3.2"},
        {"cancel --help", 0, "--cfdi 3.3|3.2"},
        {"open --help", 0, "--kind FORMATO"},
        {"call --help", 0, "CancelacionConsultarEstadoSinMsg"},
        {"stamp --cfdi 4.0 --ids 1" + Db(), 2, "--cfdi toma 3.2"},
        {"stamp --cfdi 3.2" + Db(), 2, "indique --ids o --all-pending"},
        {"stamp --cfdi 3.2 --silent --ids 1" + Db(), 2, "no tiene camino --silent ni --one-receipt"},
        {"stamp --cfdi 3.2 --all-pending --type 31" + Db(), 2, "indique los cobros con --ids"},
        {"stamp --xml " + ready + " --id 1" + Db(), 2, "van con --cfdi 3.2"},
        {"stamp --cfdi 3.2 --xml " + ready + Db(), 2, "un XML listo lleva --xml ARCHIVO y --id N"},
        {"stamp --cfdi 3.2 --xml " + ready + " --id 0" + Db(), 2, "un XML listo lleva"},
        {"stamp --cfdi 3.2 --xml " + ready + " --id 5 --ids 5" + Db(), 2, "un XML listo lleva"},
        {"stamp --cfdi 3.2 --xml /nowhere/ready.xml --id 5" + Db(), 2, "no se puede leer"},
        {"stamp --cfdi 3.2 --xml " + huge + " --id 5" + Db(), 2, "tiene 67108864 bytes; un XML listo tiene a lo más 6000000"},
        {"stamp --cfdi 3.2 --xml " + ready + " --id -3" + Db(), 2, "un XML listo lleva"},
        {"stamp --cfdi 3.2 --xml " + ready + " --id 2147483648" + Db(), 2, "un XML listo lleva"},
        {"cancel --cfdi 4.0 --ids 1" + Db(), 2, "--cfdi toma 3.3 o 3.2"},
        {"cancel --cfdi 3.2 --ids 1 --reason 02" + Db(), 2, "no lleva --reason"},
        {"cancel --cfdi 3.2 --ids '1;DROP TABLE docDocument'" + Db(), 2, "indique los documentos con --ids"},
        {"open" + Db(), 2, "indique los documentos con --ids"},
        {"open --ids '1) OR (1=1'" + Db(), 2, "--ids toma ids de documento"},
        {"open --ids 1 --kind doc" + Db(), 2, "--kind es uno de xml, pdf, html"},
        {"open --ids 1 --db /nowhere/host.db", 2, "no existe"},
        {"call" + Db(), 2, "indique el NOMBRE de la operación"},
        {"call Bogus" + Db(), 2, "ninguna operación se llama 'Bogus'"},
        {"call timbrar" + Db(), 2, "ninguna operación se llama 'timbrar'"},
        {"call ' Timbrar'" + Db(), 2, "ninguna operación se llama ' Timbrar'"},
        {"call ''" + Db(), 2, "ninguna operación se llama ''"},
        {"call CreateCFDXML --ids x" + Db(), 2, "--ids toma ids de documento"},
        // A cancellation goes out only with a reason of the catalogue and a replacement in UUID form;
        // an operation that sends no reason does not take one.
        {"cancel --ids 1 --reason 01 --replacement X" + Db(), 2, "--replacement toma el UUID del CFDI que sustituye"},
        {"cancel --ids 1 --reason 01 --replacement '<b/>'" + Db(), 2, "no '<b/>'"},
        {"cancel --ids 1 --reason 02 --replacement 6F1D2C3B-4A59-4E8D-9C7B-2A1E3F4D5C61" + Db(), 2,
         "--replacement va solo con el motivo 01"},
        // Off a terminal nobody can choose the reason.
        {"cancel --ids 1" + Db(), 2, "cancel: sin una terminal que pregunte el motivo de cancelación, indíquelo con --reason"},
        {"call CancelarYTimbrar --ids 1" + Db(), 2, "CancelarYTimbrar necesita el motivo de cancelación en --reason"},
        {"call CancelarYTimbrar --ids 1 --reason 5" + Db(), 2, "--reason es uno de 01, 02, 03, 04"},
        {"call CancelarYTimbrar --ids 1 --reason 01 --replacement X" + Db(), 2, "--replacement toma el UUID"},
        {"call CancelarYTimbrar --reason 02" + Db(), 2, "CancelarYTimbrar cancela los documentos de --ids"},
        {"call Timbrar --ids 1 --reason 02" + Db(), 2, "--reason y --replacement van solo con CancelarYTimbrar"},
        {"call ActualizarEstatusCancelacion --replacement 6F1D2C3B-4A59-4E8D-9C7B-2A1E3F4D5C61" + Db(), 2,
         "ActualizarEstatusCancelacion no los envía"},
        {"call CancelarCFDI --ids 1" + Db(), 2, "CancelarCFDI necesita el motivo de cancelación en --reason"},
        {"call CancelarCFDI --reason 02" + Db(), 2, "CancelarCFDI cancela los CFDI descargados de --ids"},
        // A service that does not answer is a set-up error, whether or not anything is in process.
        {"status --service http://127.0.0.1:9/" + Db(), 2, "http://127.0.0.1:9/ no responde (rechaza la conexión)"},
        {"open --ids 1 --bogus" + Db(), 2, "open: opción desconocida '--bogus'"},
        // An option whose value is missing is named, whichever option follows it.
        {"stamp --ids" + Db(), 2, "stamp: falta el valor de --ids (lo que le sigue, '--db', es otra opción)"},
        {"cancel --reason --ids 1" + Db(), 2, "cancel: falta el valor de --reason (lo que le sigue, '--ids'"},
        {"mail --type --ids 1" + Db(), 2, "mail: falta el valor de --type (lo que le sigue, '--ids'"},
        {"demo --db --cfdi 3.3", 2, "demo: falta el valor de --db (lo que le sigue, '--cfdi'"},
        {"sim --port --data " + (temp->path() / "sim").string(), 2, "fiscora sim: falta el valor de --port"},
        {"sim --port 70000", 2, "fiscora sim: --port toma un número de 0 a 65535, no '70000'"},
        {"sim --help", 0, "--data CARPETA    su estado y su certificado de timbrado"},
        // An id the host does not have is said as every command says it.
        {"open --ids 99999" + Db(), 1, "fiscora: Factura ID99999: no existe el documento\n0 de 1 abiertos"},
        {"open --type 31 --ids 99999" + Db(), 1, "fiscora: Cobro Cliente ID99999: no existe el cobro\n"},
        // A file that is no database, a folder that cannot be made: said in Spanish, naming the path.
        {"stamp --ids 1 --db " + notes, 2,
         "fiscora: la base de datos del anfitrión " + notes + " no se puede abrir: el archivo no es una base de datos SQLite"},
        {"open --ids 1 --db " + notes, 2, "la base de datos del anfitrión " + notes + " no se puede abrir"},
        {"demo --db " + blocker + "/demo/x.db --csd " + (TestDataDir() / "csd").string(), 2,
         "fiscora: no se puede crear la carpeta " + blocker + "/demo: una parte de la ruta es un archivo"},
        {"stamp --ids 1 --sim --sim-data " + blocker + "/sim" + Db(), 2,
         "fiscora: no se puede crear la carpeta " + blocker + "/sim: una parte de la ruta es un archivo"},
        // Set-up errors of the demo: a database that is there already, a certificate folder without it.
        {"demo" + Db(), 2, "ya existe"},
        {"demo --db " + (temp->path() / "new" / "new.db").string() + " --csd /nowhere", 2,
         "fiscora: la carpeta /nowhere no tiene el archivo EKU9003173C9.cer del certificado público de prueba"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Fiscora(c.args), c.code) << output;
        EXPECT_NE(output.find(c.shows), std::string::npos) << output;
        // Never the libraries' English.
        for (const char* english : {"filesystem error", "file is not a database", "Cannot open the database"})
            EXPECT_EQ(output.find(english), std::string::npos) << output;
    }
    EXPECT_EQ(ReadFileBytes(notes), "lista de pendientes\n");
    EXPECT_EQ(sim->Sim().Stamps().size(), 0u);
    EXPECT_FALSE(fs::exists(opened));
    EXPECT_FALSE(fs::exists(temp->path() / "new"));
    // An unknown command is a usage error on the error output; nothing on the standard output.
    EXPECT_EQ(TmuxSession::Shell(binary.string() + " frobnicate 2>/dev/null; echo EXIT:$?"), "EXIT:2\n");
    EXPECT_EQ(Fiscora("frobnicate"), 2);
    EXPECT_EQ(output.rfind("fiscora: orden desconocida 'frobnicate'\nuso:", 0), 0u) << output;
}

// A demo's files stand beside its database under fixed names: a second demo
// in a folder that holds another database's is refused before it makes
// anything, whichever of those files are there.
TEST_F(Commands, ADemoRefusesAFolderHoldingAnotherDatabasesFiles) {
    for (const char* name : {"documents", "outbox", "sim", "csd"}) {
        SCOPED_TRACE(name);
        const fs::path folder = temp->path() / (std::string("taken-") + name);
        fs::create_directories(folder / name);
        WriteFileBytes(folder / "a.db", "the first demo's");
        WriteFileBytes(folder / name / "kept", "the first demo's");
        EXPECT_EQ(Fiscora("demo --db " + (folder / "b.db").string() + " --csd " + (TestDataDir() / "csd").string()), 2)
            << output;
        EXPECT_NE(output.find("fiscora: la carpeta " + folder.string() + " ya tiene los archivos de otra base de datos (" +
                              name + "/); la demostración los sobrescribiría"),
                  std::string::npos)
            << output;
        std::set<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            left.insert(fs::relative(entry.path(), folder).string());
        EXPECT_EQ(left, (std::set<std::string>{"a.db", name, std::string(name) + "/kept"}));
        EXPECT_EQ(ReadFileBytes(folder / name / "kept"), "the first demo's");
    }
}

// `--sim` points the run at its own simulator and stores nothing: a host
// whose settings name the real service keeps its three addresses, whatever
// command ran with it, and the run was served by its simulator.
TEST_F(Commands, ASimRunLeavesTheStoredAddressesAsTheyWere) {
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"UrlStampingService", "https://timbrado.example.mx/"},
        {"UrlBlobsService", "https://archivos.example.mx/blobs/"},
        {"UrlTokenService", "https://timbrado.example.mx/token"},
    };
    for (const auto& [key, value] : stored) engine->SaveDefaultValue(key, Variant(value));
    const std::string invoice = std::to_string(Id("B", "2001"));
    for (const std::string& command :
         std::vector<std::string>{"stamp --ids " + invoice, "status", "awaiting --ask", "open --ids " + invoice}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Fiscora(command + " --sim" + Db()), 0) << output;
        for (const auto& [key, value] : stored) EXPECT_EQ(Str(engine->GetDefaultValue(key)), value) << key;
    }
    EXPECT_EQ(Cfd(Id("B", "2001"), "CFDStatusID"), "3");
}

// The service's addresses the host stores change only through `fiscora
// service --set`, and never to an address that refuses the connection: a
// run's --service points that run alone, whether the address answers or not.
TEST_F(Commands, AServiceGivenToARunIsNeverStored) {
    const auto stored = [&] {
        std::vector<std::string> values;
        for (const char* key : {"UrlStampingService", "UrlBlobsService", "UrlTokenService"})
            values.push_back(Str(engine->GetDefaultValue(key)));
        return values;
    };
    const std::vector<std::string> before = stored();
    const std::string refused = " --service http://127.0.0.1:9/";
    // (Nothing awaits: `awaiting` asks no service and ends well.)
    for (const auto& [command, code] : std::vector<std::pair<std::string, int>>{
             {"stamp --ids " + std::to_string(Id("B", "2001")) + refused, 2}, {"awaiting --ask" + refused, 0}}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Fiscora(command + Db()), code) << output;
        EXPECT_EQ(stored(), before) << output;
    }
    EXPECT_EQ(Fiscora("service --set http://127.0.0.1:9/" + Db()), 2) << output;
    EXPECT_NE(output.find("fiscora: no se guard\xC3\xB3 la direcci\xC3\xB3n: el servicio de timbrado en "
                          "http://127.0.0.1:9/ no responde (rechaza la conexi\xC3\xB3n)"),
              std::string::npos)
        << output;
    EXPECT_EQ(stored(), before) << output;
    // An address that answers is stored with the services under it.
    const std::string other = sim->BaseUrl() + "otro/";
    EXPECT_EQ(Fiscora("service --set " + other + Db()), 0) << output;
    EXPECT_EQ(stored(), (std::vector<std::string>{other, other + "blobs/", other + "token"})) << output;
    EXPECT_EQ(Fiscora("service" + Db()), 0) << output;
    EXPECT_NE(output.find("Servicio de timbrado: " + other + "\n"), std::string::npos) << output;
}

// A lock another process holds on the host past the busy time-out is named
// in Spanish, never "database is locked" alone nor after it, on each road,
// and the batch's documents are counted as their lines tell them (an
// interrupted batch's as not processed, never "no timbrados").
TEST_F(Commands, ALockHeldTooLongIsToldInSpanish) {
    // The 4.0 batch meets the lock as it loads and is interrupted; the 3.2
    // road meets it at the document's claim, which the document's row tells.
    struct LockCase {
        std::string stamp, count, line;
    };
    const LockCase cases[] = {
        {"stamp --ids " + std::to_string(Id("B", "2001")),
         "\n0 timbrados, 0 no timbrados, 1 no procesado (el lote se interrumpi\xC3\xB3)\n",
         "fiscora: 1 documento no procesado (el lote se interrumpi\xC3\xB3)"},
        {"stamp --cfdi 3.2 --type 11 --ids " + std::to_string(payroll.at("N-1")), "\n0 timbrados, 1 no timbrado\n",
         "fiscora: Recibo de N\xC3\xB3mina N-1: la base de datos del anfitri\xC3\xB3n est\xC3\xA1 bloqueada por otro proceso"},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.stamp);
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(demo.databasePath.c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const int code = Fiscora(c.stamp + Service());
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        // The document's failure, counted as its line tells it: no set-up error.
        EXPECT_EQ(code, 1) << output;
        EXPECT_NE(output.find(c.count), std::string::npos) << output;
        EXPECT_NE(output.find(c.line), std::string::npos) << output;
        EXPECT_NE(output.find("la base de datos del anfitri\xC3\xB3n est\xC3\xA1 bloqueada por otro proceso"),
                  std::string::npos)
            << output;
        // Nor SQLite's English after it, on any line.
        EXPECT_EQ(output.find("database is locked"), std::string::npos) << output;
    }
}

// A run that meets the write lock held past the busy time-out by a writer
// still at work (its pages reach the log, as a run's commits do) waits its
// turn and finishes its batch: it neither gives up on the lock nor counts its
// documents unstamped.
TEST_F(Commands, ARunWaitsItsTurnWhileTheLocksHolderWorks) {
    const fs::path trace = temp->path() / "writes.trace";
    const int32_t invoice = Id("B", "2001");
    const std::string args = "stamp --ids " + std::to_string(invoice) + Service();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(demo.databasePath.c_str(), &holder), SQLITE_OK);
    // A cache of two pages: what the holder writes goes to the log before it commits.
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA cache_size = 2; CREATE TABLE IF NOT EXISTS tHolderWork (b BLOB)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto work = [&] {
        EXPECT_EQ(sqlite3_exec(holder, "INSERT INTO tHolderWork VALUES (randomblob(16384))", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    int code = -1;
    std::string said;
    std::atomic<bool> ended{false};
    std::thread run([&] {
        said = TmuxSession::Shell("FISCORA_WRITE_TRACE='" + trace.string() + "' FISCORA_HOME=" +
                                  ResourcesDir().string() + " " + binary.string() + " " + args +
                                  " </dev/null 2>&1; echo EXIT:$?");
        const std::size_t at = said.rfind("EXIT:");
        code = at == std::string::npos ? -1 : std::atoi(said.c_str() + at + 5);
        ended = true;
    });
    // The run waits for the lock (its trace says so), then the holder works
    // on for longer than the busy time-out.
    const auto waits = [&] {
        return fs::exists(trace) && ReadFileBytes(trace).find("event=\"wait\"") != std::string::npos;
    };
    for (const auto start = std::chrono::steady_clock::now();
         !waits() && !ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(120);)
        work();
    const bool waited = waits();
    const auto pastTheTimeOut = std::chrono::milliseconds(WriteLockWait::kStallMs + 1000);
    for (const auto since = std::chrono::steady_clock::now();
         waited && std::chrono::steady_clock::now() - since < pastTheTimeOut;)
        work();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    run.join();
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("1 timbrado"), std::string::npos) << said;
    EXPECT_EQ(said.find("bloqueada"), std::string::npos) << said;
    EXPECT_TRUE(waited) << said;
    EXPECT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", "DocumentID=" + std::to_string(invoice))), "3");
}

// A holder that keeps the write lock and writes nothing (a host's own long
// transaction, a stopped process) is given up on once nobody committed for
// the stall bound: the run waited that bound whole (its own reported
// figure), then ended on the lock and said so, well within a minute. A run
// still waiting a minute on is killed and fails the test, whatever the cause.
TEST_F(Commands, ARunGivesUpOnALockHeldWithoutWritingAfterTheStallBound) {
    const fs::path trace = temp->path() / "writes.trace";
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(demo.databasePath.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string said = TmuxSession::Shell(
        "FISCORA_WRITE_TRACE='" + trace.string() + "' FISCORA_HOME=" + ResourcesDir().string() +
        " timeout -s KILL 60 " + binary.string() + " stamp --cfdi 3.2 --type 11 --ids " +
        std::to_string(payroll.at("N-1")) + Service() + " </dev/null 2>&1; echo EXIT:$?");
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    const std::size_t at = said.rfind("EXIT:");
    const int code = at == std::string::npos ? -1 : std::atoi(said.c_str() + at + 5);
    ASSERT_NE(code, 128 + SIGKILL) << "the run still waited on the unused lock a minute on (its stall bound is "
                                   << WriteLockWait::kStallMs << " ms)\n" << said;
    EXPECT_EQ(code, 1) << said;
    EXPECT_NE(said.find("bloqueada por otro proceso"), std::string::npos) << said;
    const std::string lines = fs::exists(trace) ? ReadFileBytes(trace) : std::string();
    const std::size_t gaveUp = lines.find("event=\"gave up\"");
    ASSERT_NE(gaveUp, std::string::npos) << lines << said;
    const std::size_t still = lines.find(" still_ms=", gaveUp);
    ASSERT_NE(still, std::string::npos) << lines;
    EXPECT_GE(std::atol(lines.c_str() + still + 10), WriteLockWait::kStallMs) << "gave up before the bound: " << lines;
}

// A write transaction only writes: no print form, PDF, mail or service call
// is made while a run holds the write lock, on any road. The write trace
// notes each such call made inside one. Among the roads, a document another
// run stamped while this run's batch held it loaded, whose files that run
// left unmade here: this run makes them (the XML fetched again from the
// service) after its outcome is committed, never inside that commit.
TEST_F(Commands, AWriteTransactionNeverSpansAPrintAMailOrAServiceCall) {
    const fs::path trace = temp->path() / "writes.trace";
    const std::string traced = "FISCORA_WRITE_TRACE='" + trace.string() + "' ";
    const auto run = [&](const std::string& args) {
        return TmuxSession::Shell(traced + "FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() + " " +
                                  args + " </dev/null 2>&1; echo EXIT:$?");
    };
    // Three documents in the order a batch takes them; the middle one stamped
    // before, so that neither of the others is sealed ahead with a group.
    std::vector<int32_t> ids = {Id("A", "1001"), Id("A", "1003"), Id("B", "2001")};
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(ids[1]) + Service() + " --out " + out.string()), 0) << output;

    // The batch's first request waits at the service while another run
    // stamps its last document (silent: no PDF) into another folder, whose
    // XML is then lost.
    const long before = HoldNextStamp();
    std::string batchSaid;
    std::thread batch([&] {
        batchSaid = run("stamp --ids " + std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "," +
                        std::to_string(ids[2]) + Service() + " --out " + out.string());
    });
    AwaitStampRequest(before);
    const fs::path elsewhere = temp->path() / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string otherSaid =
        run("stamp --silent --ids " + std::to_string(ids[2]) + Service() + " --out " + elsewhere.string());
    for (const auto& file : fs::directory_iterator(elsewhere))
        if (file.path().extension() == ".xml") fs::remove(file.path());
    sim->Sim().HoldDelayedCalls(false);
    batch.join();
    sim->Sim().ClearFaults();
    EXPECT_NE(otherSaid.find("1 timbrado"), std::string::npos) << otherSaid;
    EXPECT_NE(batchSaid.find("1 timbrado, 2 ya estaban timbrados"), std::string::npos) << batchSaid;

    // The other roads, each with its files and mail: 3.3, 4.0 silent, 3.2.
    const Variant version = engine->GetDefaultValue("CFDIAnexo20");
    const auto serveAs = [&](const Variant& v) {
        engine->SaveDefaultValue("CFDIAnexo20", v);
        engine->SaveDefaultValue("CFDIVerAnexo20", v);
    };
    serveAs(Variant(std::string("3.3")));
    EXPECT_NE(run("stamp --ids " + std::to_string(Id("B", "2003")) + Service() + " --out " + out.string())
                  .find("EXIT:0"),
              std::string::npos);
    serveAs(version);
    EXPECT_NE(run("stamp --silent --ids " + std::to_string(Id("B", "2000")) + Service() + " --out " + out.string())
                  .find("EXIT:0"),
              std::string::npos);
    EXPECT_NE(run("stamp --cfdi 3.2 --ids " + std::to_string(Id("A", "1002")) + Service() + " --out " + out.string())
                  .find("EXIT:0"),
              std::string::npos);

    const std::string lines = ReadFileBytes(trace);
    EXPECT_NE(lines.find("kind=transaction"), std::string::npos) << "the runs were traced";
    EXPECT_EQ(lines.find("inside a write transaction"), std::string::npos) << lines;
}

// A run whose write meets the lock held by another process that writes
// nothing (a host's own transaction left open) gives up once nobody has
// committed for the stall bound, not minutes later, and says which
// document and why: a stamp that arrived and could not be recorded names
// the lock (never "no llegó su respuesta"), and is counted as awaiting the
// service, which holds its stamp for the next run to record.
TEST_F(Commands, AWriterThatGaveUpOnTheLockSaysWhichDocumentAndWhy) {
    const int32_t invoice = Id("B", "2001");
    const long before = HoldNextStamp();
    std::string said;
    std::atomic<bool> ended{false};
    std::thread run([&] {
        said = TmuxSession::Shell("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() +
                                  " stamp --silent --ids " + std::to_string(invoice) + Service() + " --out " +
                                  out.string() + " </dev/null 2>&1; echo EXIT:$?");
        ended = true;
    });
    AwaitStampRequest(before);
    // The request is at the service: the host takes the lock and sits on it.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(demo.databasePath.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    sim->Sim().HoldDelayedCalls(false);
    // Far longer than the stall bound (its record and its save each wait it
    // out once), far shorter than a bound of minutes.
    const auto bound = std::chrono::milliseconds(WriteLockWait::kStallMs);
    for (const auto start = std::chrono::steady_clock::now();
         !ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(90);)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool gaveUp = ended;
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    run.join();
    sim->Sim().ClearFaults();
    EXPECT_TRUE(gaveUp) << "still waiting for the lock 90 s on, with a stall bound of " << bound.count() << " ms";
    EXPECT_LE(bound, std::chrono::seconds(10));
    EXPECT_NE(said.find("EXIT:1"), std::string::npos) << said;
    EXPECT_NE(said.find("Factura B-2001: El servicio timbr\xC3\xB3 Factura B-2001 con el UUID"), std::string::npos)
        << said;
    EXPECT_NE(said.find("no acept\xC3\xB3 su registro: la base de datos del anfitri\xC3\xB3n est\xC3\xA1 bloqueada"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("no lleg\xC3\xB3 su respuesta"), std::string::npos) << said;
    EXPECT_NE(said.find("1 espera respuesta del servicio"), std::string::npos) << said;
    EXPECT_EQ(said.find("database is locked"), std::string::npos) << said;
    // The stamp the service holds is recorded by the next run, nothing sent.
    const long stamps = sim->Sim().Counters()["stamped"];
    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(invoice) + Service() + " --out " + out.string()), 0) << output;
    EXPECT_EQ(sim->Sim().Counters()["stamped"], stamps) << output;
    EXPECT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", "DocumentID=" + std::to_string(invoice))), "3");
}

// A host row an older version left as sent (status 2, no error, no UUID,
// no record of the send) is resent only when its text holds a seal: one
// holding the writer's placeholders (Sello="Sello", Certificado="Certificado")
// was never sealed, never sent, and the service would refuse its
// certificate as unreadable. The document is sealed anew and stamped, on
// every version's road, and the service refuses nothing.
TEST_F(Commands, AnUnsealedTextLeftAsSentIsSealedAnewNotResent) {
    for (const CancelRoad& road : CancelRoads()) {
        SCOPED_TRACE(road.version);
        const std::string id = std::to_string(road.id);
        // A sealed text of the document, refused once, turned back into
        // the text as written before its seal.
        sim::SimFault refusal;
        refusal.kind = sim::FaultKind::Refusal;
        refusal.code = "301";
        refusal.text = "Rechazo de prueba";
        sim->Sim().SetFault("TIMBRAR", refusal);
        EXPECT_EQ(Fiscora(road.stamp + " --ids " + id + Service()), 1) << output;
        sim->Sim().ClearFaults();
        std::string text = Str(engine->DLookup("CFDFileXML", "docDocumentCFD", "DocumentID=" + id));
        const bool v32 = std::string(road.version) == "3.2";
        text = std::regex_replace(text, std::regex(v32 ? " sello=\"[^\"]*\"" : " Sello=\"[^\"]*\""),
                                  v32 ? " sello=\"Sello\"" : " Sello=\"Sello\"");
        text = std::regex_replace(text, std::regex(v32 ? " certificado=\"[^\"]*\"" : " Certificado=\"[^\"]*\""),
                                  v32 ? " certificado=\"Certificado\"" : " Certificado=\"Certificado\"");
        ASSERT_NE(text.find(v32 ? "certificado=\"Certificado\"" : "Certificado=\"Certificado\""), std::string::npos)
            << text;
        Sql("DELETE FROM docDocumentCFDStamping WHERE DocumentID = " + id);
        Sql("UPDATE docDocumentCFD SET CFDStatusID = 2, CFDStatusError = NULL, CFDIFolioFiscal = NULL, CFDFileXML = " +
            SqlQuote(text) + " WHERE DocumentID = " + id);

        EXPECT_EQ(Fiscora(road.stamp + " --ids " + id + Service()), 0) << output;
        EXPECT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", "DocumentID=" + id)), "3") << output;
        for (const sim::RefusedDocument& r : sim->Sim().RefusedDocuments())
            ADD_FAILURE() << "refused " << r.code << ": " << r.text;
    }
}

// A run keeps the service it started with: another command that stores
// another address while the run goes moves none of its documents.
TEST_F(StampRuns, ARunStampsEveryDocumentAtTheServiceItStartedWith) {
    const std::string base = sim->BaseUrl();
    engine->SaveDefaultValue("UrlStampingService", Variant(base));
    engine->SaveDefaultValue("UrlBlobsService", Variant(base + "blobs/"));
    engine->SaveDefaultValue("UrlTokenService", Variant(base + "token"));
    // The first request is held at the service until the other address is
    // stored: the run has documents to go after the change, however slowly
    // the machine runs.
    sim::SimFault slow;
    slow.kind = sim::FaultKind::Delay;
    slow.delayMs = 1;
    slow.count = 100;
    sim->Sim().SetFault("TIMBRAR", slow);
    sim->Sim().HoldDelayedCalls(true);
    const std::vector<int32_t> ids = {Id("A", "1001"), Id("A", "1003"), Id("B", "2001")};
    const fs::path log = temp->path() / "run.log";
    const std::string command = "exec env FISCORA_HOME='" + ResourcesDir().string() + "' '" + binary.string() +
                                "' stamp --ids " + std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "," +
                                std::to_string(ids[2]) + Db() + " --out " + out.string() + " </dev/null >'" +
                                log.string() + "' 2>&1";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Once the run's first request is at the service, another command
    // stores an address that refuses every connection.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sim->Sim().Counters()["requests.TIMBRAR"] < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    engine->SaveDefaultValue("UrlStampingService", Variant(std::string("http://127.0.0.1:9/")));
    engine->SaveDefaultValue("UrlBlobsService", Variant(std::string("http://127.0.0.1:9/blobs/")));
    engine->SaveDefaultValue("UrlTokenService", Variant(std::string("http://127.0.0.1:9/token")));
    sim->Sim().HoldDelayedCalls(false);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string told = ReadFileBytes(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << told;
    for (const int32_t id : ids) EXPECT_EQ(Cfd(id, "CFDStatusID"), "3") << id << "\n" << told;
    EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], 3) << told;
}

// A document is named by its own kind whatever --type the command was given
// (invoices by default): a credit note, a transfer, a payroll receipt.
TEST_F(StampRuns, ADocumentIsNamedByItsOwnKind) {
    const int32_t note = Id("NC", "1"), transfer = Id("T", "1"), receipt = payroll.at("N-1");
    ASSERT_GT(note, 0);
    ASSERT_GT(transfer, 0);
    const std::string both = std::to_string(note) + "," + std::to_string(transfer);
    for (const std::string& command : {"open --ids " + both, "cancel --reason 02 --ids " + both + " --sim"}) {
        SCOPED_TRACE(command);
        Fiscora(command + Db());
        EXPECT_NE(output.find("fiscora: Nota de Crédito NC-1: "), std::string::npos) << output;
        EXPECT_NE(output.find("fiscora: Carta Porte T-1: "), std::string::npos) << output;
        EXPECT_EQ(output.find("Factura"), std::string::npos) << output;
    }
    // A ready 3.2 text stamped as a payroll receipt: named so on every line.
    const fs::path ready = temp->path() / "payroll.xml";
    WriteFileBytes(ready, Ready32Xml(11, receipt));
    const auto hostFolio = [&] {
        return Str(engine->DLookup("FolioPrefix", "docDocument", "DocumentID=" + std::to_string(receipt))) + "-" +
               Str(engine->DLookup("Folio", "docDocument", "DocumentID=" + std::to_string(receipt)));
    };
    ASSERT_EQ(hostFolio(), "N-1");
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --xml " + ready.string() + " --id " + std::to_string(receipt) + Service() +
                      " --out " + out.string()),
              0)
        << output;
    EXPECT_NE(output.find("HECHO      Timbrado"), std::string::npos) << output;
    EXPECT_NE(output.find("] Recibo de Nómina "), std::string::npos) << output;
    EXPECT_EQ(output.find("Factura"), std::string::npos) << output;
    EXPECT_EQ(Cfd(receipt, "CFDStatusID"), "3");
    // A text without series or folio leaves the host's as they were.
    EXPECT_EQ(hostFolio(), "N-1");
}

// A usage error gives its reason, the one usage form that fits what was
// typed, and where the rest is; never the whole help.
TEST_F(Commands, AUsageErrorShowsTheOneFormThatFits) {
    const struct {
        std::string args;
        std::string form;  // the usage line shown, from its start
    } cases[] = {
        {"stamp --cfdi 3.2" + Db(), "uso: fiscora stamp --cfdi 3.2 [--type N] [--ids 1,2,3 | --all-pending]"},
        {"stamp" + Db(), "uso: fiscora stamp [--ids 1,2,3 | --all-pending] [--silent]"},
        {"stamp --xml x.xml --id 1" + Db(), "uso: fiscora stamp --cfdi 3.2 --xml ARCHIVO --id N"},
        {"stamp --one-receipt --ids 1 --sim --service http://127.0.0.1:1" + Db(),
         "uso: fiscora stamp --type 31 --ids 1,2,3 --one-receipt"},
        {"cancel --cfdi 3.2 --ids 1 --reason 02" + Db(), "uso: fiscora cancel --cfdi 3.3|3.2 --ids 1,2,3"},
        {"cancel --cfdi 4.0 --ids 1" + Db(), "uso: fiscora cancel --cfdi 3.3|3.2 --ids 1,2,3"},
        {"requests accept" + Db(), "uso: fiscora requests accept --ids 1,2,3"},
        {"open --ids 1 --kind doc" + Db(), "uso: fiscora open --ids 1,2,3"},
        {"demo --bogus", "uso: fiscora demo [--cfdi 4.0|3.3]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Fiscora(c.args), 2) << output;
        EXPECT_NE(output.find("\n" + c.form), std::string::npos) << output;
        // The reason, the form (with its continuation), where to look: no description, no option list.
        EXPECT_LE(std::count(output.begin(), output.end(), '\n'), 6) << output;
        EXPECT_NE(output.find(" --help)"), std::string::npos) << output;
        EXPECT_EQ(output.find("--db RUTA   "), std::string::npos) << output;
    }
}

// `open` counts only what the desktop's opener opened, names each document
// it did not open with the reason, and keeps the opener's own words off the
// terminal.
TEST_F(Commands, OpenSaysWhyAFileWasNotOpened) {
    const int32_t invoice = Id("A", "1002");
    ASSERT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + std::to_string(invoice) + Service() + " --out " + out.string()), 0)
        << output;
    const std::string xml = Cfd(invoice, "CFDFileXML");
    const std::string open = "open --ids " + std::to_string(invoice) + Db() + " --out " + out.string();
    const auto opener = [&](const std::string& body) {
        WriteFileBytes(bin / "xdg-open", "#!/bin/sh\necho opener-noise\necho opener-noise >&2\n" + body);
    };
    // Without a desktop the opener says so and fails.
    opener("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    EXPECT_EQ(Fiscora(open), 1) << output;
    EXPECT_NE(output.find("fiscora: Factura A-1002: no se abrió: No se pudo abrir '" + xml +
                          "': este equipo no tiene un programa del escritorio para abrirlo (xdg-open, código 3)\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("no method available"), std::string::npos) << output;
    EXPECT_NE(output.find("0 de 1 abiertos"), std::string::npos) << output;
    EXPECT_EQ(output.find("Abierto:"), std::string::npos) << output;
    EXPECT_EQ(output.find("opener-noise"), std::string::npos) << output;
    // An opener that opens, talking as it goes.
    opener("echo \"$1\" >> '" + opened.string() + "'\n");
    EXPECT_EQ(Fiscora(open), 0) << output;
    EXPECT_NE(output.find("Abierto: " + xml + "\n1 de 1 abiertos"), std::string::npos) << output;
    EXPECT_EQ(output.find("opener-noise"), std::string::npos) << output;
    EXPECT_EQ(Opened(1), std::vector<std::string>{xml});
    // A PDF that cannot be made: the invoice's module has no print format.
    EXPECT_EQ(Fiscora(open + " --kind pdf"), 1) << output;
    EXPECT_NE(output.find("A-1002: no se abrió: no se pudo generar su PDF: su módulo no tiene formato de impresión"),
              std::string::npos)
        << output;
    EXPECT_EQ(Opened(1).size(), 1u);
}

// A sales invoice and a payroll receipt stamped in 3.2, their XML opened,
// the invoice cancelled and a second cancellation finding nothing to do.
TEST_F(StampRuns, StampOpenAndCancelIn32) {
    const int32_t invoice = Id("A", "1002"), notStamped = Id("B", "2002"), receipt = payroll.at("N-1");
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + std::to_string(invoice) + Service() + " --out " + out.string()), 0)
        << output;
    EXPECT_NE(output.find("1 timbrado, 0 no timbrados"), std::string::npos) << output;
    // Selected again with its files made: not stamped twice, and counted as
    // stamped before, not as stamped by this run nor as failed.
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + std::to_string(invoice) + Service() + " --out " + out.string()), 0)
        << output;
    // Its row says what the count says, not a failure.
    EXPECT_NE(output.find("Ya estaba timbrado"), std::string::npos) << output;
    EXPECT_EQ(output.find("El Documento ya fue timbrado anteriormente"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    EXPECT_NE(output.find("0 timbrados, 1 ya estaba timbrado, 0 no timbrados"), std::string::npos) << output;
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u);
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --type 11 --ids " + std::to_string(receipt) + Service() + " --out " +
                      out.string()),
              0)
        << output;
    for (int32_t id : {invoice, receipt}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Cfd(id, "CFDStatusID"), "3") << Cfd(id, "CFDStatusError");
        EXPECT_EQ(Cfd(id, "Anexo20Ver"), "3.2");
    }
    ASSERT_EQ(sim->Sim().Stamps().size(), 2u);
    for (const auto& st : sim->Sim().Stamps()) EXPECT_EQ(st.version, "3.2");

    // Opening: the stamped invoice's XML; the one not stamped is named.
    const std::string folder = " --out " + out.string();
    EXPECT_EQ(Fiscora("open --ids " + std::to_string(invoice) + "," + std::to_string(notStamped) + Db() + folder), 1)
        << output;
    EXPECT_NE(output.find("no han sido timbrado"), std::string::npos) << output;
    EXPECT_NE(output.find("ID" + std::to_string(notStamped)), std::string::npos) << output;
    EXPECT_NE(output.find("1 de 2 abiertos"), std::string::npos) << output;
    auto files = Opened(1);
    ASSERT_EQ(files.size(), 1u) << output;
    EXPECT_EQ(files[0], Cfd(invoice, "CFDFileXML"));
    EXPECT_NE(output.find("Abierto: " + files[0]), std::string::npos) << output;
    EXPECT_NE(ReadFileBytes(files[0]).find("version=\"3.2\""), std::string::npos);
    // The payroll road, its id repeated: opened once.
    EXPECT_EQ(Fiscora("open --type 11 --ids " + std::to_string(receipt) + "," + std::to_string(receipt) + Db() + folder),
              0)
        << output;
    files = Opened(2);
    ASSERT_EQ(files.size(), 2u) << output;
    EXPECT_EQ(files[1], Cfd(receipt, "CFDFileXML"));

    // Cancelling: the invoice goes to the 3.2 driver, the one not stamped is
    // dropped. Stamped a week ago at the service (past the short window after
    // issue), the receiver's acceptance is awaited: in process, not dated.
    const std::string uuid = Cfd(invoice, "CFDIFolioFiscal");
    sim::DateBeforeIssueWindow(sim->Sim(), uuid);
    const auto cancelledOn = [&](int32_t id) {
        return Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(id)));
    };
    EXPECT_EQ(Fiscora("cancel --cfdi 3.2 --ids " + std::to_string(notStamped) + "," + std::to_string(invoice) + Service()),
              1)
        << output;
    EXPECT_NE(output.find("Hay documentos que no fueron timbrados . Solo se cancelara 1 documento"), std::string::npos)
        << output;
    EXPECT_NE(output.find("0 cancelados, 1 en proceso (espera la respuesta del receptor), 1 no cancelado\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Motivo"), std::string::npos) << output;
    EXPECT_EQ(Cfd(invoice, "CFDCancelledStatusID"), "4");
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "pending");
    EXPECT_EQ(cancelledOn(invoice), "");
    EXPECT_EQ(cancelledOn(notStamped), "");
    // A payroll receipt (an egreso) needs no receiver's acceptance, by the
    // service's own rule: cancelled and dated.
    const std::string receiptUuid = Cfd(receipt, "CFDIFolioFiscal");
    EXPECT_EQ(Fiscora("cancel --cfdi 3.2 --type 11 --ids " + std::to_string(receipt) + Service()), 0) << output;
    EXPECT_NE(output.find("1 cancelado, 0 en proceso (espera la respuesta del receptor), 0 no cancelados"),
              std::string::npos)
        << output;
    EXPECT_EQ(Cfd(receipt, "CFDCancelledStatusID"), "3");
    EXPECT_EQ(Cfd(receipt, "Anexo20Ver"), "3.2");
    EXPECT_EQ(sim::CancellationState(sim->Sim(), receiptUuid), "cancelled");
    EXPECT_NE(cancelledOn(receipt), "");
    // Already cancelled: nothing is sent again.
    const auto cancellations = sim->Sim().Counters()["cancel.cancelled"];
    EXPECT_EQ(Fiscora("cancel --cfdi 3.2 --type 11 --ids " + std::to_string(receipt) + Service()), 0) << output;
    // Its own line, without a notice that repeats it.
    EXPECT_EQ(output.find("No hay documento por cancelar."), std::string::npos) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\\n[^\\n]*: Ya estaba cancelado\\n"))) << output;
    EXPECT_EQ(sim->Sim().Counters()["cancel.cancelled"], cancellations);
}

// A document refused once, whose next run is killed while the service
// stamps it, and then changed in the host: the run after that knows it as
// sent and sends the stored text again, so the service holds one stamp for
// it and that stamp is recorded. On the host's version's road and on 3.2.
TEST_F(StampRuns, ARefusedDocumentsKilledRunEndsWithOneStamp) {
    Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour')");
    for (const std::string road : {"", "--cfdi 3.2 "}) {
        SCOPED_TRACE(road.empty() ? "host version" : "3.2");
        const int32_t id = road.empty() ? Id("A", "1002") : Id("B", "2003");
        const std::string stamp = "stamp " + road + "--ids " + std::to_string(id) + Service() + " --out " + out.string();
        sim::SimFault refusal;
        refusal.kind = sim::FaultKind::Refusal;
        refusal.code = "302";
        refusal.text = "Sello mal formado";
        sim->Sim().SetFault("TIMBRAR", refusal);
        EXPECT_EQ(Fiscora(stamp), 1) << output;
        ASSERT_EQ(Cfd(id, "CFDStatusID"), "-1");

        // Killed while the service takes its time to stamp: it holds the
        // request until the run is gone (a gate, not a time a loaded machine
        // may run past), then stamps it.
        struct HeldUntilKilled {
            std::mutex mutex;
            std::condition_variable changed;
            bool open = false;
        };
        const auto gate = std::make_shared<HeldUntilKilled>();
        sim->Sim().RegisterAction("TIMBRAR", [gate](sim::ActionContext& ctx) {
            {
                std::unique_lock<std::mutex> lock(gate->mutex);
                gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->open; });
            }
            return sim::StampService::Stamp(ctx);
        });
        const auto stamps = sim->Sim().Stamps().size();
        const bool killed = KillOnceRequested(stamp, "requests.TIMBRAR");
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->open = true;
        }
        gate->changed.notify_all();
        EXPECT_TRUE(killed) << "the run ended before it was killed";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (sim->Sim().Stamps().size() == stamps && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(sim->Sim().Stamps().size(), stamps + 1) << "the service stamped it";
        const std::string issued = sim->Sim().Stamps().back().uuid;
        EXPECT_EQ(Cfd(id, "CFDStatusID"), "2");

        // Changed in the host, then run again.
        Sql("UPDATE docDocumentItem SET Description = Description || ' (corregido)' WHERE DocumentID = " +
            std::to_string(id));
        EXPECT_EQ(Fiscora(stamp), 0) << output;
        EXPECT_EQ(sim->Sim().Stamps().size(), stamps + 1) << "no second stamp";
        EXPECT_EQ(Cfd(id, "CFDStatusID"), "3") << Cfd(id, "CFDStatusError");
        EXPECT_EQ(Cfd(id, "CFDIFolioFiscal"), issued);
    }
}

// Concurrent `stamp --cfdi 3.2` runs over twin invoices alike in date and
// content, three with one series and folio and three without (each then
// takes the next folio, the same for all): their seals are one, so the
// service answers all but one with a stamp it made for another. Whatever the
// order, one UUID is recorded on one document only and no document's files
// are written over by another's.
TEST_F(StampRuns, ConcurrentRunsOverTwinsRecordEachStampOnce) {
    const std::string source = std::to_string(Id("A", "1002"));
    Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour') WHERE DocumentID = " + source);
    std::vector<int32_t> twins;
    for (const char* numbered : {"A", "A", "A", "", "", ""}) {
        const std::string folio = *numbered ? "'9001'" : "''";
        Sql("INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, "
            "Folio, DateDocument, CurrencyID, Rate, PaymentTermID, Comments) SELECT OwnedBusinessEntityID, "
            "BusinessEntityID, ModuleID, DocumentTypeID, '" + std::string(numbered) + "', " + folio + ", DateDocument, "
            "CurrencyID, Rate, PaymentTermID, Comments FROM docDocument WHERE DocumentID = " + source);
        const int32_t copy = CLng(engine->DataLayer()->ExecuteScalar("SELECT Max(DocumentID) FROM docDocument"));
        Sql("INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
            "UnitPrice, TaxTypeID, Total) SELECT " + std::to_string(copy) + ", LineNumber, ProductID, ProductKey, "
            "Description, Unit, Quantity, UnitPrice, TaxTypeID, Total FROM docDocumentItem WHERE DocumentID = " + source);
        twins.push_back(copy);
    }
    // All at once, one run a document; each run's screen is kept to say
    // what a run that did not stamp its document met.
    std::string runs;
    const auto screenOf = [&](int32_t id) { return out.parent_path() / ("run-" + std::to_string(id) + ".txt"); };
    for (const int32_t id : twins)
        runs += "FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() + " stamp --cfdi 3.2 --ids " +
                std::to_string(id) + Service() + " --out " + out.string() + " </dev/null >" +
                screenOf(id).string() + " 2>&1 & ";
    output = TmuxSession::Shell(runs + "wait; echo DONE");
    ASSERT_NE(output.find("DONE"), std::string::npos) << output;

    std::set<std::string> uuids, files;
    for (const int32_t id : twins) {
        SCOPED_TRACE(id);
        ASSERT_EQ(Cfd(id, "CFDStatusID"), "3") << Cfd(id, "CFDStatusError") << "\n" << ReadFileBytes(screenOf(id));
        const std::string uuid = Cfd(id, "CFDIFolioFiscal");
        EXPECT_TRUE(uuids.insert(uuid).second) << uuid << " is on two documents";
        const std::string file = Cfd(id, "CFDFileXML");
        EXPECT_TRUE(files.insert(file).second) << file << " is two documents' file";
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_NE(ReadFileBytes(file).find(uuid), std::string::npos) << file;
    }
    EXPECT_EQ(sim->Sim().Stamps().size(), twins.size()) << "one stamp a document at the service";
}

// A stamped receipt whose XML is gone: `open` fetches it from the service the
// host stores (the address `stamp --service` stored; the demo's is its
// simulator), not from the maker's own address.
TEST_F(StampRuns, AMissingXmlComesFromTheServiceTheHostStores) {
    const std::string receipt = std::to_string(payroll.at("N-1"));
    ASSERT_EQ(Fiscora("stamp --cfdi 3.2 --type 11 --ids " + receipt + Service() + " --out " + out.string()), 0) << output;
    const fs::path xml = Cfd(payroll.at("N-1"), "CFDFileXML");
    ASSERT_TRUE(fs::remove(xml)) << xml;
    EXPECT_EQ(Fiscora("open --type 11 --ids " + receipt + Db() + " --out " + out.string()), 0) << output;
    EXPECT_EQ(output.find(".example"), std::string::npos) << output;
    ASSERT_TRUE(fs::is_regular_file(xml)) << output;
    EXPECT_NE(ReadFileBytes(xml).find(Cfd(payroll.at("N-1"), "CFDIFolioFiscal")), std::string::npos);
    const auto files = Opened(1);
    ASSERT_EQ(files.size(), 1u) << output;
    EXPECT_EQ(files[0], xml.string());
}

// Every pending payroll receipt, then the whole selection again: the one
// stamped before and those this run stamped are never stamped twice.
TEST_F(StampRuns, AllPendingPayrollReceiptsOnce) {
    StampedBefore("N-3");
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --type 11 --all-pending" + Service() + " --out " + out.string()), 0) << output;
    std::set<std::string> stamped;
    for (const auto& [name, id] : payroll) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Cfd(id, "CFDStatusID"), "3") << Cfd(id, "CFDStatusError");
        if (name != "N-3") stamped.insert(Cfd(id, "CFDIFolioFiscal"));
    }
    const std::size_t issued = sim->Sim().Stamps().size();
    EXPECT_EQ(issued, payroll.size() - 1);
    for (const auto& st : sim->Sim().Stamps()) EXPECT_EQ(stamped.count(st.uuid), 1u) << st.uuid;
    // No sales document was taken.
    EXPECT_NE(Cfd(Id("A", "1002"), "CFDStatusID"), "3");
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --type 11 --all-pending" + Service() + " --out " + out.string()), 0) << output;
    EXPECT_NE(output.find("Nada que timbrar."), std::string::npos) << output;
    std::string all;
    for (const auto& [name, id] : payroll) all += (all.empty() ? "" : ",") + std::to_string(id);
    // Selected again: none is stamped twice; their rows say so (without a
    // print format no file can be completed), and the count says they were
    // stamped before.
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --type 11 --ids " + all + Service() + " --out " + out.string()), 0) << output;
    EXPECT_NE(output.find("Ya estaba timbrado"), std::string::npos) << output;
    EXPECT_EQ(output.find("El Documento ya fue timbrado anteriormente"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    EXPECT_NE(output.find("0 timbrados, " + std::to_string(payroll.size()) + " ya estaban timbrados, 0 no timbrados"),
              std::string::npos)
        << output;
    EXPECT_EQ(sim->Sim().Stamps().size(), issued);
}

// A stamped row the host replaced with an unstamped one (INSERT OR REPLACE
// runs no delete trigger): the next run over everything pending takes the
// document again.
TEST_F(StampRuns, ARowResetThroughReplaceIsPendingAgain) {
    const int32_t invoice = Id("A", "1003");
    const std::string id = std::to_string(invoice);
    EXPECT_EQ(Fiscora("stamp --silent --ids " + id + Service() + " --out " + out.string()), 0) << output;
    ASSERT_EQ(Cfd(invoice, "CFDStatusID"), "3") << output;
    // The row as it was before its stamp (its payment method and use kept).
    Sql("CREATE TEMP TABLE reset AS SELECT * FROM docDocumentCFD WHERE DocumentID = " + id);
    Sql("UPDATE reset SET CFDStatusID = 0, CFDIFolioFiscal = NULL, CFDFileXML = NULL");
    Sql("INSERT OR REPLACE INTO docDocumentCFD SELECT * FROM reset");
    ASSERT_EQ(Cfd(invoice, "CFDStatusID"), "0");
    // Taken (what the service answers for a text it stamped before is the
    // exchange's to settle; the demo's other pending documents go too).
    Fiscora("stamp --all-pending" + Service() + " --out " + out.string());
    EXPECT_NE(output.find("Factura A-1003"), std::string::npos) << output;
    EXPECT_NE(Cfd(invoice, "CFDStatusID"), "0") << output;
}

// A ready 3.2 XML handed over for a host document: stamped once under the
// name given, inside the destination folder; handed over again, it is not
// stamped a second time. A host document that is not there is named.
TEST_F(StampRuns, ReadyXmlStampedOnceUnderItsName) {
    const int32_t id = Id("A", "1002");
    const fs::path ready = temp->path() / "ready.xml";
    WriteFileBytes(ready, Ready32Xml(5, id));
    const std::string args = "stamp --cfdi 3.2 --xml " + ready.string() + Service() + " --out " + out.string();
    EXPECT_EQ(Fiscora(args + " --id 2147483647"), 1) << output;
    EXPECT_NE(output.find("fiscora: Factura ID2147483647: no existe el documento"), std::string::npos) << output;
    EXPECT_EQ(sim->Sim().Stamps().size(), 0u);

    // A file that is no XML: refused, nothing sent.
    const fs::path bad = temp->path() / "bad.xml";
    WriteFileBytes(bad, "no es xml");
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --xml " + bad.string() + " --id " + std::to_string(id) + Service() + " --out " +
                      out.string()),
              1)
        << output;
    EXPECT_NE(output.find("Error al cargar XML"), std::string::npos) << output;
    EXPECT_NE(output.find("0 timbrados, 1 no timbrado"), std::string::npos) << output;
    EXPECT_EQ(sim->Sim().Stamps().size(), 0u);

    EXPECT_EQ(Fiscora(args + " --id " + std::to_string(id) + " --name ../x/y"), 0) << output;
    EXPECT_EQ(Cfd(id, "CFDStatusID"), "3") << Cfd(id, "CFDStatusError");
    ASSERT_EQ(sim->Sim().Stamps().size(), 1u);
    const fs::path file = Cfd(id, "CFDFileXML");
    EXPECT_EQ(file.parent_path(), fs::weakly_canonical(out)) << file;
    EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(out.parent_path() / "x")) << file;

    EXPECT_EQ(Fiscora(args + " --id " + std::to_string(id)), 0) << output;
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u);
    EXPECT_EQ(Cfd(id, "CFDIFolioFiscal"), sim->Sim().Stamps().front().uuid);
}

// A 3.3 invoice cancelled under the host's "3.3" (the 3.3 driver) and under
// "4.0", each with its reason (the authority refuses a 3.3 cancellation
// without one: asked for before anything is sent); a version no driver
// stamps is a set-up error that leaves the rows as they were.
TEST_F(CancelCommands, CancelIn33) {
    const int32_t first = Id("B", "2003"), second = Id("B", "2001");
    engine->SaveDefaultValue("CFDIAnexo20", Variant("3.3"));
    engine->SaveDefaultValue("CFDIVerAnexo20", Variant("3.3"));
    const std::string both = std::to_string(first) + "," + std::to_string(second);
    EXPECT_EQ(Fiscora("stamp --ids " + both + Service() + " --out " + out.string()), 0) << output;
    for (int32_t id : {first, second}) {
        ASSERT_EQ(Cfd(id, "Anexo20Ver"), "3.3") << output;
        // Stamped a week ago at the service: past the short window after issue.
        sim::DateBeforeIssueWindow(sim->Sim(), Cfd(id, "CFDIFolioFiscal"));
    }

    engine->SaveDefaultValue("CFDIAnexo20", Variant("9.9"));
    EXPECT_EQ(Fiscora("cancel --cfdi 3.3 --reason 02 --ids " + both + Service()), 2) << output;
    EXPECT_NE(output.find("no se puede timbrar"), std::string::npos) << output;
    EXPECT_TRUE(Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(first))).empty());

    engine->SaveDefaultValue("CFDIAnexo20", Variant("3.3"));
    // No reason, no terminal to ask it: refused before anything is sent.
    EXPECT_EQ(Fiscora("cancel --cfdi 3.3 --ids " + std::to_string(first) + Service()), 2) << output;
    EXPECT_NE(output.find("indíquelo con --reason"), std::string::npos) << output;
    EXPECT_EQ(sim::CancellationState(sim->Sim(), Cfd(first, "CFDIFolioFiscal")), "") << output;
    // The 3.3 driver sends the reason: the service holds it, and so does the row.
    EXPECT_EQ(Fiscora("cancel --cfdi 3.3 --reason 02 --ids " + std::to_string(first) + Service()), 0) << output;
    EXPECT_NE(output.find("Motivo solicitado: 02"), std::string::npos) << output;
    EXPECT_NE(output.find("Se cancela: Factura B-2003\n"), std::string::npos) << output;
    EXPECT_NE(output.find("EN PROCESO  Cancelación en proceso (espera la respuesta del receptor)\n"
                          "0 cancelados, 1 en proceso (espera la respuesta del receptor), 0 no cancelados"),
              std::string::npos)
        << output;
    EXPECT_EQ(sim::CancellationHeld(sim->Sim(), Cfd(first, "CFDIFolioFiscal")).state, "pending") << output;
    EXPECT_EQ(sim::CancellationHeld(sim->Sim(), Cfd(first, "CFDIFolioFiscal")).reason, "02");
    EXPECT_EQ(Cfd(first, "CFDiCancellationReasonID"), "02");

    engine->SaveDefaultValue("CFDIAnexo20", Variant("4.0"));
    EXPECT_EQ(Fiscora("cancel --cfdi 3.3 --reason 02 --ids " + std::to_string(second) + Service()), 0) << output;
    EXPECT_NE(output.find("Motivo solicitado: 02"), std::string::npos) << output;
    EXPECT_NE(output.find("EN PROCESO  Cancelación en proceso (espera la respuesta del receptor)\n"
                          "0 cancelados, 1 en proceso (espera la respuesta del receptor), 0 no cancelados"),
              std::string::npos)
        << output;
    for (int32_t id : {first, second}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Cfd(id, "Anexo20Ver"), "3.3");
        // In process, waiting for the receiver: the host dates no cancellation yet.
        EXPECT_TRUE(Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(id))).empty());
    }
}

// A document goes down the road of the version it was stamped in, whatever
// a flag says: a --cfdi (or --type) that names another is refused before
// anything is sent, naming the document, its version (or type) and the flag,
// and the row stays as it was; without --cfdi a list of several versions is
// cancelled each on its own road (the 4.0 invoice with its reason, the 3.2
// one without), through the command and through the function table.
TEST_F(CancelCommands, EachDocumentGoesDownItsOwnVersionsRoad) {
    const int32_t invoice40 = Id("A", "1003"), invoice32 = Id("A", "1002");
    const std::string id40 = std::to_string(invoice40), id32 = std::to_string(invoice32);
    ASSERT_EQ(Fiscora("stamp --ids " + id40 + Service() + " --out " + out.string()), 0) << output;
    ASSERT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + id32 + Service() + " --out " + out.string()), 0) << output;
    const std::string uuid40 = Cfd(invoice40, "CFDIFolioFiscal"), uuid32 = Cfd(invoice32, "CFDIFolioFiscal");
    ASSERT_EQ(Cfd(invoice40, "Anexo20Ver"), "4.0");
    ASSERT_EQ(Cfd(invoice32, "Anexo20Ver"), "3.2");
    const std::string stateBefore = Cfd(invoice40, "CFDCancelledStatusID");

    struct Refused {
        std::string flags, says;
    };
    for (const Refused& r : {Refused{"--cfdi 3.2", "Factura A-1003 está timbrada en CFDI 4.0, no en 3.2 (--cfdi 3.2)"},
                             Refused{"--cfdi 3.3 --reason 02",
                                     "Factura A-1003 está timbrada en CFDI 4.0, no en 3.3 (--cfdi 3.3)"},
                             Refused{"--type 6 --reason 02", "Factura A-1003 es un documento de tipo 5, no 6 (--type 6)"}}) {
        SCOPED_TRACE(r.flags);
        EXPECT_EQ(Fiscora("cancel " + r.flags + " --ids " + id40 + Service()), 2) << output;
        EXPECT_NE(output.find(r.says), std::string::npos) << output;
        EXPECT_EQ(Cfd(invoice40, "CFDCancelledStatusID"), stateBefore);
        EXPECT_EQ(Cfd(invoice40, "CFDCancelStatusError"), "");
        EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid40), "");
    }
    EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], 0);

    // Several versions in one list, without --cfdi, through the command and
    // through the function table: each on its own road.
    struct Mixed {
        std::string run;
        int32_t v40, v32;
    };
    for (const Mixed& m : {Mixed{"cancel --reason 02", Id("A", "1001"), invoice32},
                           Mixed{"call CancelarYTimbrar --reason 02", invoice40, Id("B", "2003")}}) {
        SCOPED_TRACE(m.run);
        if (m.v40 != invoice40) {
            ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(m.v40) + Service() + " --out " + out.string()), 0) << output;
        }
        if (m.v32 != invoice32) {
            ASSERT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + std::to_string(m.v32) + Service() + " --out " + out.string()), 0)
                << output;
        }
        for (int32_t id : {m.v40, m.v32}) sim::SetNeedsAcceptance(sim->Sim(), Cfd(id, "CFDIFolioFiscal"), false);
        EXPECT_EQ(Fiscora(m.run + " --ids " + std::to_string(m.v40) + "," + std::to_string(m.v32) + Service()), 0)
            << output;
        // One table for both roads.
        EXPECT_EQ(Occurrences(output, "\nDocumento "), 1u) << output;
        for (int32_t id : {m.v40, m.v32}) {
            const sim::ServiceCancellation held = sim::CancellationHeld(sim->Sim(), Cfd(id, "CFDIFolioFiscal"));
            EXPECT_EQ(held.state, "cancelled") << id;
            EXPECT_EQ(held.reason, id == m.v40 ? "02" : "") << id;
            EXPECT_EQ(Cfd(id, "CFDCancelledStatusID"), "3") << id;
        }
    }
}

// The host's version setting names what new documents are stamped in,
// never the road of a stamped one's cancellation: under each setting a
// document of another version is cancelled on its own version's road (with
// the reason where that road sends one), never dropped without a word.
TEST_F(CancelCommands, TheVersionSettingNeverTurnsACancellationAway) {
    struct Case {
        std::string setting;
        int32_t id;
        std::string stampedIn, reason;
    };
    const std::vector<Case> cases = {
        {"3.2", Id("A", "1003"), "4.0", "03"},
        {"3.2", Id("B", "2003"), "3.3", "03"},
        {"4.0", Id("B", "2001"), "3.3", "02"},
        {"4.0", Id("A", "1002"), "3.2", ""},
    };
    for (const Case& c : cases) {
        const std::string id = std::to_string(c.id);
        for (const char* key : {"CFDIAnexo20", "CFDIVerAnexo20"})
            engine->SaveDefaultValue(key, Variant(c.stampedIn == "3.3" ? "3.3" : "4.0"));
        ASSERT_EQ(Fiscora("stamp" + std::string(c.stampedIn == "3.2" ? " --cfdi 3.2" : "") + " --ids " + id + Service() +
                          " --out " + out.string()),
                  0)
            << output;
        ASSERT_EQ(Cfd(c.id, "Anexo20Ver"), c.stampedIn);
        sim::SetNeedsAcceptance(sim->Sim(), Cfd(c.id, "CFDIFolioFiscal"), false);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stampedIn + " under " + c.setting);
        for (const char* key : {"CFDIAnexo20", "CFDIVerAnexo20"}) engine->SaveDefaultValue(key, Variant(c.setting));
        EXPECT_EQ(Fiscora("cancel" + (c.reason.empty() ? std::string() : " --reason " + c.reason) + " --ids " +
                          std::to_string(c.id) + Service()),
                  0)
            << output;
        const sim::ServiceCancellation held = sim::CancellationHeld(sim->Sim(), Cfd(c.id, "CFDIFolioFiscal"));
        EXPECT_EQ(held.state, "cancelled") << output;
        EXPECT_EQ(held.reason, c.reason);
        EXPECT_EQ(Cfd(c.id, "CFDCancelledStatusID"), "3") << Cfd(c.id, "CFDCancelStatusError");
    }
}

// A cancellation goes out only as the person chose it: never with the
// document's own UUID as its replacement, and the function table's
// cancellation with the reason given; a run in which a document's
// cancellation failed never ends as done.
TEST_F(CancelCommands, CancellationAsChosen) {
    const int32_t invoice = Id("A", "1002"), other = Id("B", "2001");
    const std::string id = std::to_string(invoice);
    EXPECT_EQ(Fiscora("stamp --ids " + id + "," + std::to_string(other) + Service() + " --out " + out.string()), 0)
        << output;
    const std::string uuid = Cfd(invoice, "CFDIFolioFiscal");
    sim::SetNeedsAcceptance(sim->Sim(), uuid, false);

    for (const std::string& own : {uuid, LCase(uuid)}) {
        EXPECT_EQ(Fiscora("cancel --ids " + id + " --reason 01 --replacement " + own + Service()), 2) << output;
        EXPECT_NE(output.find("es el UUID de Factura A-1002: un CFDI no se sustituye a sí mismo"),
                  std::string::npos)
            << output;
    }
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "");

    // The service refuses it: the documents that failed are named, the answer is not taken as done.
    sim::SimFault refused;
    refused.kind = sim::FaultKind::ErrorText;
    refused.text = "servicio caido";
    sim->Sim().SetFault("CANCELAR", refused);
    EXPECT_EQ(Fiscora("call CancelarYTimbrar --ids " + id + " --reason 02" + Service()), 1) << output;
    // An answer that cannot be read leaves the request awaiting the service's word.
    EXPECT_NE(output.find("CancelarYTimbrar: respondió que sí, pero 1 espera respuesta del servicio (fiscora status)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("fiscora: Factura A-1002: "), std::string::npos) << output;
    sim->Sim().ClearFaults();
    // That request left long ago: the service can no longer be carrying it out.
    Sql(AgeRequestMarksSql(2, "DocumentID = " + id));

    EXPECT_EQ(Fiscora("call CancelarYTimbrar --ids " + id + " --reason 01 --replacement " +
                      Cfd(other, "CFDIFolioFiscal") + Service()),
              0)
        << output;
    EXPECT_NE(output.find("Se cancela: Factura A-1002\nMotivo solicitado: 01 Comprobante emitido con errores "
                          "con relación\nFolio Sustitución: " + Cfd(other, "CFDIFolioFiscal") + "\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("CancelarYTimbrar: respondió que sí\n"), std::string::npos) << output;
    EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
    EXPECT_EQ(Cfd(invoice, "CFDiCancellationReasonID"), "01");
    EXPECT_EQ(Cfd(invoice, "CFDiCancellationReplacementFolio"), Cfd(other, "CFDIFolioFiscal"));
}

// The entry's stamping operation over a document stamped before: its row is
// "Ya estaba timbrado", which is no failure.
TEST_F(Commands, CallingTheStampOverAStampedDocumentIsNoFailure) {
    const std::string id = std::to_string(Id("A", "1002"));
    ASSERT_EQ(Fiscora("stamp --ids " + id + Service() + " --out " + out.string()), 0) << output;
    EXPECT_EQ(Fiscora("call Timbrar --ids " + id + Service()), 0) << output;
    EXPECT_NE(output.find("Ya estaba timbrado"), std::string::npos) << output;
    EXPECT_NE(output.find("Timbrar: respondió que sí\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("fall"), std::string::npos) << output;
    EXPECT_EQ(sim->Sim().Stamps().size(), 1u);
}

// A run that fails says why, once: a failure the operation showed as a
// message is not written again as the command's error.
TEST_F(Commands, AFailureIsSaidOnce) {
    const int32_t invoice = Id("A", "1002");
    const std::string id = std::to_string(invoice);
    EXPECT_EQ(Fiscora("stamp --ids " + id + Service() + " --out " + out.string()), 0) << output;
    struct Case {
        std::string args;
        std::string says;
        int exit;
    };
    const std::vector<Case> withoutCertificate = {
        {"call Timbrar --ids " + std::to_string(Id("B", "2001")), "Timbrar: respondió que no (vea el aviso anterior)\n", 1},
        // (The cancellation names each document it did not cancel, as `cancel` does.)
        {"call CancelarYTimbrar --reason 02 --ids " + id, "fiscora: Factura A-1002: no se canceló (vea el aviso anterior)\n",
         1},
        // A missing certificate is a set-up error of the command, as in `stamp`.
        {"cancel --reason 02 --ids " + id, "Se cancela: Factura A-1002\n", 2},
    };
    Sql("UPDATE orgBusinessEntityCFD SET CSDFileCER = '/nowhere/csd.cer'");
    for (const auto& c : withoutCertificate) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Fiscora(c.args + Service()), c.exit) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        const size_t said = output.find("No se encuentra el certificado '/nowhere/csd.cer'");
        ASSERT_NE(said, std::string::npos) << output;
        EXPECT_EQ(output.find("No se encuentra el certificado", said + 1), std::string::npos) << output;
    }
    // An operation whose answer is always False says so; one that found nothing to do says that.
    EXPECT_EQ(Fiscora("call CancelacionAceptar --ids 999999" + Service()), 1) << output;
    EXPECT_NE(output.find("CancelacionAceptar: respondió que no (esta operación responde siempre que no"), std::string::npos)
        << output;
    EXPECT_NE(Cfd(invoice, "CFDCancelledStatusID"), "3");
}

// A key that is missing or a folder is named as the key; `cancel` and
// `stamp` end as set-up errors (exit 2), and the reason an earlier run left
// on the row is never told as this run's.
TEST_F(Commands, AMissingKeyIsNamedAndNoEarlierReasonIsTold) {
    const std::string id = std::to_string(Id("A", "1002"));
    ASSERT_EQ(Fiscora("stamp --ids " + id + Service() + " --out " + out.string()), 0) << output;
    Sql("UPDATE docDocumentCFD SET CFDCancelledStatusID = -1, CFDCancelStatusError = 'La contraseña de la llave "
        "privada no es válida' WHERE DocumentID = " + id);
    const struct {
        std::string args;
        int exit;
    } runs[] = {
        {"cancel --reason 02 --ids " + id, 2},
        {"stamp --ids " + std::to_string(Id("B", "2001")), 2},
        {"call CancelarYTimbrar --reason 02 --ids " + id, 1},
    };
    for (const std::string& key : {std::string("/nowhere/csd.key"), temp->path().string()}) {
        Sql("UPDATE orgBusinessEntityCFD SET CSDFileKEY = '" + key + "'");
        for (const auto& run : runs) {
            SCOPED_TRACE(run.args + " " + key);
            EXPECT_EQ(Fiscora(run.args + Service()), run.exit) << output;
            EXPECT_NE(output.find("No se encuentra la llave privada '" + key + "'"), std::string::npos) << output;
            EXPECT_EQ(output.find("No se encuentra el certificado"), std::string::npos) << output;
            EXPECT_EQ(output.find("contraseña"), std::string::npos) << output;
        }
    }
}

// A row recorded stamped without the stamp's dates (a host that wrote its
// stamp by hand, as the demo's paid invoices are): the cancellation names the
// field and the document, and nothing is sent.
TEST_F(CancelCommands, ACancelNamesTheStampFieldItsRowLacks) {
    Sql("UPDATE docDocumentCFD SET CFDIFechaCertificacion = 'ayer' WHERE DocumentID = 6003");
    const struct {
        std::string args;
        std::string shown;
    } cases[] = {
        {"cancel --reason 02 --ids 6002",
         "No se puede cancelar Factura F-6002: el timbre que su registro guarda no tiene fecha de "
         "certificación (CFDIFechaCertificacion)"},
        {"cancel --reason 02 --ids 6003",
         "No se puede cancelar Factura F-6003: el timbre que su registro guarda tiene una fecha de "
         "certificación que no es fecha (CFDIFechaCertificacion 'ayer')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto before = sim->Sim().Counters().values;
        EXPECT_EQ(Fiscora(c.args + Service()), 1) << output;
        EXPECT_NE(output.find(c.shown), std::string::npos) << output;
        EXPECT_EQ(output.find("No coinciden los tipos"), std::string::npos) << output;
        // Only the token the command takes at its start.
        for (const auto& [name, count] : sim->Sim().Counters().values)
            if (name != "requests" && name != "requests.token" && count != (before.count(name) ? before.at(name) : 0))
                ADD_FAILURE() << "sent: " << name;
    }
}

// "Previously cancelled" on each version's road: an answer about another
// UUID, or about this one while the service's status query says it is live,
// leaves the document live, the answer its error, and the command ends with 1.
TEST_F(CancelCommands, PreviouslyCancelledLeavesALiveDocumentLiveOnEveryVersion) {
    for (const CancelRoad& r : CancelRoads()) {
        SCOPED_TRACE(r.version);
        engine->SaveDefaultValue("CFDIAnexo20", Variant(r.version));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(r.version));
        ASSERT_EQ(Fiscora(r.stamp + " --ids " + std::to_string(r.id) + Service() + " --out " + out.string()), 0)
            << output;
        const std::string uuid = Cfd(r.id, "CFDIFolioFiscal");
        ASSERT_FALSE(uuid.empty());
        for (const std::string message : {"UUID 0E0E0E0E-0000-4000-8000-0000000000CC Previamente cancelado",
                                          "UUID Previamente cancelado"}) {
            SCOPED_TRACE(message);
            sim::SimFault f;
            f.kind = sim::FaultKind::Refusal;
            f.statusId = -1;
            f.code = "202";
            f.text = message;
            sim->Sim().SetFault("CANCELAR", f);
            EXPECT_EQ(Fiscora(r.cancel + " --ids " + std::to_string(r.id) + Service()), 1) << output;
            EXPECT_NE(output.find("Previamente cancelado"), std::string::npos) << output;
            EXPECT_EQ(Cfd(r.id, "CFDCancelledStatusID"), "-1");
            EXPECT_NE(Cfd(r.id, "CFDCancelStatusError").find("Previamente cancelado"), std::string::npos);
            EXPECT_EQ(Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(r.id))), "");
            EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "");
            sim->Sim().ClearFaults();
        }
    }
}

// The answer to a cancellation with reason 01 and its replacement is lost;
// the next run, with reason 02, hears that the UUID was cancelled before: the
// host records the cancellation with the reason and replacement the service
// holds.
TEST_F(CancelCommands, AfterALostAnswerTheHostHoldsTheReasonTheServiceHolds) {
    const int32_t invoice = Id("A", "1003"), replacing = Id("A", "1002");
    engine->SaveDefaultValue("CFDIAnexo20", Variant("4.0"));
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(invoice) + "," + std::to_string(replacing) + Service() +
                      " --out " + out.string()),
              0)
        << output;
    const std::string uuid = Cfd(invoice, "CFDIFolioFiscal"), replacement = Cfd(replacing, "CFDIFolioFiscal");
    sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
    sim::SimFault lost;
    lost.kind = sim::FaultKind::LostAfterStamp;
    sim->Sim().SetFault("CANCELAR", lost);
    EXPECT_EQ(Fiscora("cancel --reason 01 --replacement " + replacement + " --ids " + std::to_string(invoice) +
                      Service()),
              1)
        << output;
    ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
    EXPECT_NE(Cfd(invoice, "CFDCancelledStatusID"), "3");

    EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + std::to_string(invoice) + Service()), 0) << output;
    // The first run's request cancelled it: this run did not.
    EXPECT_NE(output.find("0 cancelados, 1 ya estaba cancelado, 0 en proceso"), std::string::npos) << output;
    EXPECT_EQ(Cfd(invoice, "CFDCancelledStatusID"), "3");
    EXPECT_EQ(Cfd(invoice, "CFDiCancellationReasonID"), "01");
    EXPECT_EQ(Cfd(invoice, "CFDiCancellationReplacementFolio"), replacement);
    EXPECT_NE(Str(engine->DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(invoice))), "");
}

// The function table by name: a known name runs its operation and tells its
// answer in the exit code.
TEST_F(Commands, CallByName) {
    const int32_t invoice = Id("A", "1002"), notStamped = Id("B", "2002");
    EXPECT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + std::to_string(invoice) + Service() + " --out " + out.string()), 0)
        << output;
    // The file is named, not opened, unless asked.
    EXPECT_EQ(Fiscora("call CreateCFDXML --ids " + std::to_string(invoice) + Db() + " --out " + out.string()), 0) << output;
    EXPECT_NE(output.find("Archivo: " + Cfd(invoice, "CFDFileXML") + "\nCreateCFDXML: respondió que sí"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(opened));
    EXPECT_EQ(Fiscora("call CreateCFDXML --open --ids " + std::to_string(invoice) + Db() + " --out " + out.string()), 0)
        << output;
    EXPECT_NE(output.find("CreateCFDXML: respondió que sí"), std::string::npos) << output;
    const auto files = Opened(1);
    ASSERT_EQ(files.size(), 1u) << output;
    EXPECT_EQ(files[0], Cfd(invoice, "CFDFileXML"));
    EXPECT_EQ(Fiscora("call CreateCFDXML --ids " + std::to_string(notStamped) + Db() + " --out " + out.string()), 1) << output;
    EXPECT_NE(output.find("CreateCFDXML: respondió que no"), std::string::npos) << output;
    EXPECT_NE(output.find("no han sido timbrado"), std::string::npos) << output;
    // Without a selection the operation says what it misses.
    EXPECT_EQ(Fiscora("call CreateCFDPDF" + Db()), 1) << output;
    EXPECT_NE(output.find("fiscora: Tiene que seleccionar un documento"), std::string::npos) << output;
    EXPECT_EQ(Opened(1).size(), 1u);
    // The PDF made with the module's print format, and left closed.
    Sql("INSERT INTO engModulePrintFormat (PrintFormatID, ModuleID, FormatName, FileName, PrintQuery, FormatIsDefault) "
        "SELECT 1, ModuleID, 'Factura 3.2', 'Template_CFDI_32.html', NULL, 1 FROM docDocument WHERE DocumentID = " +
        std::to_string(invoice));
    EXPECT_EQ(Fiscora("call CreateCFDPDF --ids " + std::to_string(invoice) + Db() + " --out " + out.string()), 0) << output;
    fs::path pdf = Cfd(invoice, "CFDFileXML");
    pdf.replace_extension(".pdf");
    EXPECT_NE(output.find("Archivo: " + pdf.string() + "\nCreateCFDPDF: respondió que sí"), std::string::npos) << output;
    EXPECT_EQ(ReadFileBytes(pdf).rfind("%PDF-", 0), 0u);
    EXPECT_EQ(Opened(1).size(), 1u);
}

// A stamping run whose mails do not go says so for each document and fails;
// `mail` takes each document's files where its stamping left them and sends
// it, or names it with the reason and fails; `mail --pending` sends the mails
// owed. A server that did not answer is tried once in a run.
TEST_F(Commands, MailSendsEachDocumentWithItsFilesOrNamesThoseItDidNot) {
    const int32_t a = Id("A", "1002"), b = Id("B", "2001");
    const std::string ids = std::to_string(a) + "," + std::to_string(b);
    ClosedPort gone;
    engine->SaveDefaultValue("SmtpServer", Variant("127.0.0.1"));
    engine->SaveDefaultValue("SmtpPort", Variant(std::to_string(gone.Port())));
    EXPECT_EQ(Fiscora("stamp --ids " + ids + Service() + " --out " + out.string()), 1) << output;
    EXPECT_NE(output.find("A-1002: timbrado; el correo no se envió: El servidor de correo 127.0.0.1 no contestó ("),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("B-2001: timbrado; el correo no se envió: El servidor de correo 127.0.0.1 no contestó "
                          "antes en esta corrida"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("2 timbrados, 0 no timbrados, 2 correos pendientes"), std::string::npos) << output;
    EXPECT_NE(Cfd(a, "CFDMailPending"), "");

    // B's XML gone where the row says, and no service to fetch it again.
    SmtpTestServer smtp;
    engine->SaveDefaultValue("SmtpPort", Variant(std::to_string(smtp.Port())));
    engine->SaveDefaultValue("UrlBlobsService", Variant("http://127.0.0.1:9/"));
    const std::string xmlB = Cfd(b, "CFDFileXML");
    const std::string bytesB = ReadFileBytes(xmlB);
    fs::remove(xmlB);
    EXPECT_EQ(Fiscora("mail --ids " + ids + Db()), 1) << output;
    EXPECT_NE(output.find("B-2001: no se envió: falta " + xmlB), std::string::npos) << output;
    EXPECT_EQ(output.find("A-1002: no se envió"), std::string::npos) << output;
    EXPECT_EQ(output.find("Correos: "), std::string::npos) << output;  // no outbox with a server
    ASSERT_EQ(smtp.Messages().size(), 1u);
    EXPECT_NE(smtp.Messages()[0].data.find(fs::path(Cfd(a, "CFDFileXML")).filename().string()), std::string::npos);
    EXPECT_EQ(Cfd(a, "CFDMailPending"), "");
    EXPECT_NE(Cfd(b, "CFDMailPending"), "");

    WriteFileBytes(xmlB, bytesB);
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_EQ(smtp.Messages().size(), 2u);
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_NE(output.find("No hay correos pendientes."), std::string::npos) << output;
    EXPECT_EQ(smtp.Messages().size(), 2u);
}

// What the commands say when something is in the way: an --out that cannot
// take the files is a set-up error in Spanish; a failure is said once, on a
// "fiscora:" line, not again as a message; a stored service address that no
// longer answers is named with what to do; `open` finds the files where the
// row says the stamp put them; a status row without folio is named by its id.
TEST_F(Commands, SetUpErrorsAndFailuresAreSaidOnceInSpanish) {
    const int32_t invoice = Id("A", "1002");
    const std::string id = std::to_string(invoice);
    ASSERT_EQ(Fiscora("stamp --cfdi 3.2 --ids " + id + Service() + " --out " + out.string()), 0) << output;
    const std::string xml = Cfd(invoice, "CFDFileXML");
    // No --out: the file the row names, not one fetched again into the company's folder.
    EXPECT_EQ(Fiscora("open --ids " + id + Db()), 0) << output;
    EXPECT_EQ(Opened(1), std::vector<std::string>{xml}) << output;

    const fs::path blocker = temp->path() / "a-file";
    WriteFileBytes(blocker, "x");
    for (const std::string& command : {"open --kind pdf --ids " + id, "call CreateCFDPDF --ids " + id}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Fiscora(command + Db() + " --out " + (blocker / "out").string()), 2) << output;
        EXPECT_NE(output.find("no puede recibir los archivos: no se puede crear (una parte de la ruta es un archivo)"),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("[INFO]"), std::string::npos) << output;
        EXPECT_EQ(output.find("No se encontró la ruta de acceso"), std::string::npos) << output;
    }

    // Nothing in process: said once, without the entry's message besides.
    EXPECT_EQ(Fiscora("status" + Db()), 0) << output;
    EXPECT_EQ(Occurrences(output, "No hay"), 1u) << output;
    // One in process, the service the host stores gone.
    Sql("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID = 2 WHERE DocumentID = " + id);
    Sql("UPDATE docDocument SET FolioPrefix = '', Folio = '' WHERE DocumentID = " + id);
    engine->SaveDefaultValue("UrlStampingService", Variant(std::string("http://127.0.0.1:9/")));
    EXPECT_EQ(Fiscora("status" + Db()), 2) << output;
    EXPECT_NE(output.find("fiscora: el servicio de timbrado en http://127.0.0.1:9/ no responde"), std::string::npos)
        << output;
    EXPECT_NE(output.find("--sim inicia el simulador"), std::string::npos) << output;
    EXPECT_EQ(output.find("Tiempo agotado"), std::string::npos) << output;
    // Every command that calls the service checks that address first, as
    // stamp does: the same message, the usage exit code, nothing sent.
    const std::vector<std::string> callers = {"stamp --ids " + std::to_string(Id("B", "2001")),
                                              "cancel --reason 02 --ids " + id,
                                              "cancel --cfdi 3.2 --ids " + id,
                                              "requests accept --ids 1",
                                              "requests --refresh",
                                              "call CancelarYTimbrar --reason 02 --ids " + id,
                                              "call ActualizarEstatusCancelacion"};
    for (const std::string& command : callers) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Fiscora(command + Db()), 2) << output;
        EXPECT_NE(output.find("fiscora: el servicio de timbrado en http://127.0.0.1:9/ no responde (rechaza la conexión); "
                              "--sim inicia el simulador del servicio para esta corrida, --service URL indica otro\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("Tiempo agotado"), std::string::npos) << output;
        EXPECT_EQ(output.find("Se cancela"), std::string::npos) << output;
    }
    // An address given by --service that refuses the connection is said so
    // too, never as a time-out, with the same exit code.
    for (const std::string& command :
         std::vector<std::string>{"stamp --ids " + std::to_string(Id("B", "2001")), "cancel --reason 02 --ids " + id}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Fiscora(command + Db() + " --service http://127.0.0.1:9/"), 2) << output;
        EXPECT_NE(output.find("fiscora: el servicio de timbrado en http://127.0.0.1:9/ no responde (rechaza la conexión)"),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("Tiempo agotado"), std::string::npos) << output;
    }
    // What asks the service nothing runs as before.
    EXPECT_EQ(Fiscora("requests" + Db()), 0) << output;
    // Against a service that answers, the row (a UUID) is named by the document's kind and id.
    EXPECT_NE(Fiscora("status" + Service()), 2) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\\nFactura ID" + id + " " + Cfd(invoice, "CFDIFolioFiscal") + " "))) << output;

    // A batch that cannot start: its reason once, on the error output's line.
    Sql("UPDATE orgBusinessEntityCFD SET LogoEmpresa = '/nowhere/logo.png'");
    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(Id("B", "2001")) + Service()), 2) << output;
    EXPECT_EQ(Occurrences(output, "/nowhere/logo.png"), 1u) << output;
    EXPECT_NE(output.find("fiscora: No se encontro el archivo del logotipo"), std::string::npos) << output;
}

} // namespace
} // namespace fiscora::test
