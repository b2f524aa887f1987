// `fiscora requests` run as a process on the demo database, and the option
// table every command reads its arguments with.
#include "tests/requests/RequestsFixture.h"

#include "cli/CommandOptions.h"
#include "core/cancel/CancellationSteps.h"
#include "sim/SimCancellation.h"
#include "sim/SimStore.h"
#include "tests/support/FixedTokenService.h"
#include "tests/support/HostTablesText.h"
#include "tests/support/SecretLeaks.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace fiscora::test {
namespace {

// ---- The option table ------------------------------------------------------------

struct Opts {
    std::string db;
    bool sim = false;
    int type = 5;
};

const cli::OptionTable<Opts> kTable = {{"--db", &Opts::db}, {"--sim", &Opts::sim}, {"--type", &Opts::type}};

TEST(CommandOptions, ReadsWhatTheTableNamesAndNothingElse) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string db;
        bool sim;
        int type;
    };
    for (const Case& c : std::vector<Case>{
             {{}, true, "", false, 5},
             {{"--db", "x.db", "--sim"}, true, "x.db", true, 5},
             {{"--db", "-x.db"}, true, "-x.db", false, 5},  // a value is taken as it stands
             {{"--type", "31", "--db", "--sim"}, false, "", false, 0},  // another option is no value
             {{"--type", "0"}, true, "", false, 0},
             {{"--type", "-1"}, false, "", false, 0},
             {{"--type", "3x"}, false, "", false, 0},
             {{"--type", " 3"}, false, "", false, 0},
             {{"--type", "1234567890"}, false, "", false, 0},
             {{"--type"}, false, "", false, 0},
             {{"--db"}, false, "", false, 0},
             {{"--bogus"}, false, "", false, 0},
             {{"x.db"}, false, "", false, 0},
         }) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        const auto o = cli::ParseOptions(c.args, kTable);
        ASSERT_EQ(o.has_value(), c.ok) << shown;
        if (!o) continue;
        EXPECT_EQ(o->db, c.db) << shown;
        EXPECT_EQ(o->sim, c.sim) << shown;
        EXPECT_EQ(o->type, c.type) << shown;
    }
}

// ---- The command -------------------------------------------------------------------

struct CommandRun {
    int code = -1;
    std::string output;
};

class RequestsCommand : public Requests {
protected:
    void SetUp() override {
        binary = BuildDir() / "cli" / "fiscora";
        if (!fs::exists(binary)) GTEST_SKIP() << "the fiscora command is not built";
        CancelWorkflow::SetUp();  // the demo's requests stay
    }
    void TearDown() override {
        if (engine) CancelWorkflow::TearDown();
    }
    CommandRun Fiscora(const std::string& args, bool withService = true) {
        const std::string cmd = "FISCORA_HOME=" + ResourcesDir().string() + " FISCORA_DATA_ROOT=" +
                                (temp->path() / "data").string() + " " + binary.string() + " " + args +
                                (withService ? " --db " + demo.databasePath + " --service " + sim->BaseUrl() : "") +
                                " </dev/null 2>&1";
        CommandRun r;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
        const int status = ::pclose(p);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    std::vector<std::string> DemoUuids() {
        std::vector<std::string> out;
        auto rs = engine->DataLayer()->GetRecordset("SELECT UUID FROM orgCFDIToConfirmCancellation ORDER BY ID");
        for (; !rs->Eof(); rs->MoveNext()) out.push_back(Str(rs->Value("UUID")));
        return out;
    }
    // Each demo request filed at the simulator by the supplier its downloaded copy names.
    void FiledAsDownloaded(const std::vector<std::string>& uuids) {
        for (const auto& uuid : uuids) {
            sim::KnownCfdi c;
            c.uuid = uuid;
            c.issuerRfc = Sat(uuid, "RFCEmisor");
            c.receiverRfc = kCompany;
            c.total = Sat(uuid, "Total");
            c.needsAcceptance = 1;
            sim::RegisterKnownCfdi(sim->Sim(), c);
            sim::RequestCancellationAsIssuer(sim->Sim(), uuid);
        }
    }
    static bool Has(const CommandRun& r, const std::string& text) { return r.output.find(text) != std::string::npos; }
    // `accept --ids` of the one request of `uuid`: accepted, and the CFDI
    // cancelled in the rows and at the service; `before`: the service held
    // the acceptance already, which the run says and counts apart.
    void ExpectAccepted(const CommandRun& run, const std::string& uuid, bool before = false) {
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_TRUE(Has(run, before ? "Ya se había aceptado" : "Aceptación exitosa")) << run.output;
        EXPECT_TRUE(Has(run, before ? "\n0 aceptadas, 1 ya se había aceptado, 0 sin respuesta\n"
                                    : "\n1 aceptada, 0 sin respuesta\n"))
            << run.output;
        EXPECT_EQ(Request(uuid, "ResponseStatusID"), "2");
        EXPECT_EQ(Sat(uuid, "Status"), "Cancelado");
        EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
    }

    fs::path binary;
};

TEST_F(RequestsCommand, ListsAcceptsAndRejectsOnTheDemoDatabase) {
    const auto uuids = DemoUuids();
    ASSERT_EQ(uuids.size(), 3u) << "the demo holds requests to answer";
    FiledAsDownloaded(uuids);

    CommandRun list = Fiscora("requests");
    EXPECT_EQ(list.code, 0) << list.output;
    for (const auto& uuid : uuids) EXPECT_TRUE(Has(list, uuid)) << list.output;
    EXPECT_TRUE(Has(list, "Pendiente")) << list.output;
    EXPECT_TRUE(Has(list, "IIA040805DZ4")) << list.output;

    ExpectAccepted(Fiscora("requests accept --ids 1"), uuids[0]);

    CommandRun reject = Fiscora("requests reject --ids 2,3");
    EXPECT_EQ(reject.code, 0) << reject.output;
    EXPECT_TRUE(Has(reject, "Rechazo exitoso")) << reject.output;
    EXPECT_TRUE(Has(reject, "\n2 rechazadas, 0 sin respuesta\n")) << reject.output;
    EXPECT_EQ(Request(uuids[1], "ResponseStatusID"), "3");
    EXPECT_EQ(Request(uuids[2], "ResponseStatusID"), "3");
    EXPECT_EQ(Sat(uuids[1], "Status"), "");

    // Answered already: the answer the service holds is shown, the row stays
    // rejected, and the acceptance asked for counts as not given.
    CommandRun again = Fiscora("requests accept --ids 3");
    EXPECT_EQ(again.code, 1) << again.output;
    EXPECT_TRUE(Has(again, "Ya se había rechazado")) << again.output;
    EXPECT_EQ(Request(uuids[2], "ResponseStatusID"), "3");

    // Nothing is pending at the service any more, and it holds each answer
    // the host recorded: the refresh keeps them.
    CommandRun refreshed = Fiscora("requests list --refresh");
    EXPECT_EQ(refreshed.code, 0) << refreshed.output;
    EXPECT_TRUE(Has(refreshed, "No hubo cambios")) << refreshed.output;
    EXPECT_TRUE(Has(refreshed, "Aceptada")) << refreshed.output;
    EXPECT_TRUE(Has(refreshed, "Rechazada")) << refreshed.output;
    EXPECT_FALSE(Has(refreshed, "Ya no pendiente")) << refreshed.output;
    EXPECT_EQ(Request(uuids[1], "ResponseStatusID"), "3");
    EXPECT_EQ(RequestRows(), 3);
}

// A request list as the host stores it, holding what drives a terminal
// (clear screen, cursor home, an OSC 8 link, a bare CR, backspaces, a bell,
// bidi overrides and isolates, zero-width characters) in its UUID, its
// issuer and its date, and a 10,000-character UUID: `requests` shows them
// as escapes, and every row keeps its columns.
TEST_F(RequestsCommand, AListHoldingControlsNeitherDrivesTheTerminalNorMovesAColumn) {
    const std::string hostile = "\x1b[2J\x1b[H\x1b]8;;http://x\x07liga\x1b]8;;\x07\rOK\b\b\a\xE2\x80\xAE" "1\xE2\x81\xA6"
                                "2\xE2\x80\x8B" "3\xEF\xBB\xBF";
    Sql("INSERT INTO orgCFDIToConfirmCancellation (OwnedBusinessEntityID, UUID, RfcEmisor, Total, RequestedOn, "
        "ResponseStatusID) VALUES (1, " + SqlQuote(hostile) + ", " + SqlQuote(hostile) + ", 10, " +
        SqlQuote("2026-01-02 " + hostile) + ", 1), (1, " + SqlQuote(std::string(10000, 'U')) + ", 'X', 20, "
        "'2026-01-03', 1)");
    const CommandRun list = Fiscora("requests");
    EXPECT_EQ(list.code, 0) << list.output;
    // Nothing a terminal acts on: no C0 control but the line break, and no
    // format character.
    for (const char c : list.output) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE(byte < 0x20 && byte != '\n') << "byte " << static_cast<int>(byte) << " in:\n" << list.output;
    }
    for (const char* format : {"\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x80\x8B", "\xEF\xBB\xBF"})
        EXPECT_FALSE(Has(list, format)) << list.output;
    EXPECT_TRUE(Has(list, "\\x1B[2J\\x1B[H")) << list.output;
    EXPECT_TRUE(Has(list, "\\u202E1\\u20662")) << list.output;
    // Every row's state where the header's "Estado" is.
    const std::vector<std::string> lines = Split(list.output, "\n");
    const auto header = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.rfind("ID    UUID", 0) == 0; });
    ASSERT_NE(header, lines.end()) << list.output;
    const long stateAt = Len(header->substr(0, header->find("Estado")));
    int rows = 0;
    for (auto line = header + 1; line != lines.end() && !line->empty() && std::isdigit(line->front()); ++line, ++rows)
        EXPECT_EQ(Mid(*line, stateAt + 1, 9), "Pendiente") << list.output;
    EXPECT_EQ(rows, 5) << list.output;
}

// Requests the service no longer lists are asked about: after an acceptance
// whose answer was lost the refresh records the acceptance the service holds
// (the downloaded CFDI cancelled on the service's date); a recorded rejection
// stays; a request the service cannot be asked about stays as it was, named,
// and the run ends with 1; one the service holds no answer for is no longer
// pending.
TEST_F(RequestsCommand, TheRefreshRecordsTheAnswerTheServiceHolds) {
    const auto uuids = DemoUuids();
    ASSERT_EQ(uuids.size(), 3u);
    FiledAsDownloaded(uuids);
    sim::SimFault lost;
    lost.kind = sim::FaultKind::LostAfterStamp;
    sim->Sim().SetFault("CANCELAR_RESPONDER_CANCELACION", lost);
    EXPECT_EQ(Fiscora("requests accept --ids 1").code, 1);
    ASSERT_EQ(sim::CancellationState(sim->Sim(), uuids[0]), "cancelled");
    ASSERT_EQ(Request(uuids[0], "ResponseStatusID"), "1");
    CommandRun rejected = Fiscora("requests reject --ids 2");
    ASSERT_EQ(rejected.code, 0) << rejected.output;

    // The service's status query failing: nothing changes, each request named.
    sim::SimFault down;
    down.kind = sim::FaultKind::Http500;
    down.count = 2;
    sim->Sim().SetFault("CANCELAR_CONSULTAR_ESTADO", down);
    CommandRun unanswered = Fiscora("requests list --refresh");
    EXPECT_EQ(unanswered.code, 1) << unanswered.output;
    EXPECT_TRUE(Has(unanswered, "fiscora: " + uuids[0] + ": " + cancel::kAwaitsServiceText)) << unanswered.output;
    EXPECT_TRUE(Has(unanswered, "fiscora: " + uuids[1] + ": ")) << unanswered.output;
    EXPECT_EQ(Request(uuids[0], "ResponseStatusID"), "1");
    EXPECT_EQ(Request(uuids[1], "ResponseStatusID"), "3");
    EXPECT_EQ(Sat(uuids[0], "Status"), "");
    sim->Sim().ClearFaults();

    // The third withdrawn at the service without an answer of the company.
    sim::AnswerAsReceiver(sim->Sim(), uuids[2], false);
    sim->Sim().Store().Exec("UPDATE Cancellation SET State = '' WHERE Uuid = ?1", {uuids[2]});
    CommandRun refreshed = Fiscora("requests list --refresh");
    EXPECT_EQ(refreshed.code, 0) << refreshed.output;
    EXPECT_EQ(Request(uuids[0], "ResponseStatusID"), "2");
    EXPECT_EQ(Sat(uuids[0], "Status"), "Cancelado");
    EXPECT_EQ(Request(uuids[1], "ResponseStatusID"), "3");
    EXPECT_EQ(Request(uuids[2], "ResponseStatusID"), "5");
    EXPECT_TRUE(Has(refreshed, "2 documentos actualizados")) << refreshed.output;
}

// A refresh whose list the service does not give changes no row, says
// what happened (never an empty line) and ends with 1, whatever the failure.
TEST_F(RequestsCommand, ARefreshWithoutTheServicesListSaysWhyAndFails) {
    const auto uuids = DemoUuids();
    ASSERT_FALSE(uuids.empty());
    struct Failure {
        const char* name;
        sim::FaultKind kind;
        const char* said;
    };
    const Failure failures[] = {
        // The post itself fails: the exchange has no text of its own.
        {"HTTP 500", sim::FaultKind::Http500, "No se obtuvo del servicio la lista de solicitudes de cancelación pendientes"},
        {"an empty answer", sim::FaultKind::EmptyAnswer, "El servicio no regreso información"},
        {"ERROR: text", sim::FaultKind::ErrorText, "Hubo un error al llamar el servicio"},
        {"not XML", sim::FaultKind::NonXml, "El servicio no regreso información"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        sim::SimFault fault;
        fault.kind = f.kind;
        fault.text = "caido";
        sim->Sim().SetFault("CANCELAR_OBTENER_PENDIENTES", fault);
        CommandRun run = Fiscora("requests list --refresh");
        sim->Sim().ClearFaults();
        EXPECT_EQ(run.code, 1) << run.output;
        EXPECT_TRUE(Has(run, std::string("fiscora: La lista de solicitudes no se actualizó: ") + f.said)) << run.output;
        EXPECT_FALSE(Has(run, "Consultar Estado: \n")) << run.output;
        EXPECT_FALSE(Has(run, "Resultado:")) << run.output;
        EXPECT_EQ(Request(uuids[0], "ResponseStatusID"), "1");
    }
}

// An acceptance the service recorded whose answer never came back: the run
// fails, and the next one learns the acceptance and records it, which a
// refresh then keeps.
TEST_F(RequestsCommand, AnAcceptanceWhoseAnswerWasLostIsRecordedByTheNextRun) {
    const auto uuids = DemoUuids();
    ASSERT_FALSE(uuids.empty());
    for (const auto& uuid : uuids) Received(uuid, true, Sat(uuid, "Total"));
    sim::SimFault lost;
    lost.kind = sim::FaultKind::LostAfterStamp;
    sim->Sim().SetFault("CANCELAR_RESPONDER_CANCELACION", lost);

    CommandRun first = Fiscora("requests accept --ids 1");
    EXPECT_EQ(first.code, 1) << first.output;
    // Its line says the service may hold the answer and how to learn it.
    EXPECT_TRUE(Has(first, "fiscora: " + uuids[0] + ": Error al llamar el Webservice de Aceptación o Rechazo; puede "
                           "que el servicio ya tenga la respuesta: fiscora requests --refresh trae la que tiene\n"))
        << first.output;
    EXPECT_EQ(Request(uuids[0], "ResponseStatusID"), "1");
    ASSERT_EQ(sim::CancellationState(sim->Sim(), uuids[0]), "cancelled");

    // The acceptance is the first run's: this one says so and gives none.
    ExpectAccepted(Fiscora("requests accept --ids 1"), uuids[0], true);

    CommandRun refreshed = Fiscora("requests list --refresh");
    EXPECT_EQ(refreshed.code, 0) << refreshed.output;
    EXPECT_EQ(Request(uuids[0], "ResponseStatusID"), "2");
}

// Two acceptances of one request at once, then a third: the service takes
// one answer, and only the run whose answer it took says it accepted.
TEST_F(RequestsCommand, OnlyTheRunWhoseAnswerTheServiceTookAcceptsIt) {
    const auto uuids = DemoUuids();
    ASSERT_FALSE(uuids.empty());
    FiledAsDownloaded(uuids);
    const std::string run = "FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() +
                            " requests accept --ids 1 --db " + demo.databasePath + " --service " + sim->BaseUrl() +
                            " </dev/null";
    CommandRun both = {};
    FILE* p = ::popen(("(" + run + " & " + run + " & wait) 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) both.output.append(buf, n);
    ::pclose(p);
    const auto count = [&](const std::string& text) {
        size_t k = 0;
        for (size_t at = both.output.find(text); at != std::string::npos; at = both.output.find(text, at + 1)) ++k;
        return k;
    };
    EXPECT_EQ(count("\n1 aceptada, 0 sin respuesta\n"), 1u) << both.output;
    EXPECT_EQ(count("\n0 aceptadas, 1 ya se había aceptado, 0 sin respuesta\n"), 1u) << both.output;
    EXPECT_EQ(AnswersSent(), 2);

    ExpectAccepted(Fiscora("requests accept --ids 1"), uuids[0], true);
}


// An answer that runs past the service's time-out says so, naming the
// service; the requests the run then does not answer say which service did
// not answer, never a failed signature or call.
TEST_F(RequestsCommand, AnswersAfterATimeOutNameTheServiceThatDidNotAnswer) {
    const auto uuids = DemoUuids();
    ASSERT_EQ(uuids.size(), 3u);
    FiledAsDownloaded(uuids);
    engine->DataLayer()->ExecuteNonQuery(
        "INSERT OR REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES ('ServiceTimeout', '3')");
    sim::SimFault stalled;
    stalled.kind = sim::FaultKind::Stall;
    stalled.delayMs = 20000;  // well past the run's time-out: no answer ever comes
    sim->Sim().SetFault("CANCELAR_RESPONDER_CANCELACION", stalled);
    const std::string base = sim->BaseUrl();
    const std::string service = base.substr(0, base.find('/', base.find("://") + 3));

    CommandRun run = Fiscora("requests accept --ids 1,2,3");
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_EQ(AnswersSent(), 1) << run.output;
    EXPECT_TRUE(Has(run, "fiscora: " + uuids[0] + ": Tiempo agotado: El servicio en " + service + " no contestó en "))
        << run.output;
    EXPECT_TRUE(Has(run, "; puede que el servicio ya tenga la respuesta: fiscora requests --refresh trae la que tiene"))
        << run.output;
    for (size_t i = 1; i < uuids.size(); ++i)
        EXPECT_TRUE(Has(run, "fiscora: " + uuids[i] + ": El servicio en " + service + " no contestó antes en esta corrida"))
            << uuids[i] << "\n" << run.output;
    EXPECT_FALSE(Has(run, "Error al Firmar solicitud")) << run.output;
    EXPECT_FALSE(Has(run, "Error al llamar el Webservice")) << run.output;
}

TEST_F(RequestsCommand, UsageErrorsOfEveryCommand) {
    struct Case {
        const char* args;
        int code;
        const char* text;
    };
    for (const Case& c : {
             Case{"requests --help", 0, "fiscora requests accept --ids"},
             Case{"requests accept", 2, "accept necesita las --ids de las solicitudes"},
             Case{"requests reject --ids '1) OR (1=1'", 2, "reject necesita las --ids de las solicitudes"},
             Case{"requests forget --ids 1", 2, "la acción es list, accept o reject"},
             Case{"requests list --ids 1", 2, "list no lleva --ids"},
             Case{"requests accept --ids 1 --refresh", 2, "--refresh va con list"},
             Case{"requests --sim --service http://127.0.0.1:1/", 2, "--sim y --service se excluyen"},
             Case{"cancel --ids 1 --type x", 2, "cancel: --type toma un número entero, no 'x'"},
             Case{"status --ids 1", 2, "status: opción desconocida '--ids'"},
             Case{"stamp --ids 1 --bogus", 2, "stamp: opción desconocida '--bogus'"},
             Case{"mail --ids 1 --sim", 2, "mail: opción desconocida '--sim'"},
             Case{"stamp --ids 1 --type", 2, "stamp: falta el valor de --type"},
             Case{"open --ids 1 -x", 2, "open: opción desconocida '-x'"},
             Case{"call CreateCFDPDF --kind pdf", 2, "call: opción desconocida '--kind'"},
             Case{"requests list --all", 2, "requests: opción desconocida '--all'"},
             Case{"demo --bogus", 2, "demo: opción desconocida '--bogus'"},
             Case{"demo --documents many", 2, "demo: --documents toma un número entero"},
             Case{"demo --cfdi 3.2", 2, "demo: --cfdi toma 4.0 o 3.3, no '3.2'"},
             Case{"demo --db", 2, "demo: falta el valor de --db"},
             Case{"frobnicate", 2, "fiscora: orden desconocida 'frobnicate'"},
             Case{"sim --data /dev/null/x", 1,
                  "fiscora sim: la carpeta de datos /dev/null/x no se puede usar (una parte de la ruta es un archivo)"},
         }) {
        const std::string db = std::string(c.args).find("--sim") != std::string::npos
                                   ? " --db " + demo.databasePath
                                   : std::string();
        const CommandRun r = Fiscora(std::string(c.args) + db, false);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.output;
        EXPECT_TRUE(Has(r, c.text)) << c.args << "\n" << r.output;
    }
    EXPECT_EQ(Request(DemoUuids()[0], "ResponseStatusID"), "1");
}

// ---- A service quoting the run's secrets --------------------------------------------

class RequestsAnswerSecrets : public RequestsCommand {
protected:
    void SetUp() override {
        RequestsCommand::SetUp();
        if (IsSkipped()) return;
        // The runs ask this service for their token, so the test knows it.
        tokens = std::make_unique<FixedTokenService>(sim->Sim());
        std::string base = sim->BaseUrl();
        if (base.back() != '/') base += '/';
        engine->SaveDefaultValue("UrlStampingService", Variant(base));
        engine->SaveDefaultValue("UrlBlobsService", Variant(base + "blobs/"));
        engine->SaveDefaultValue("UrlTokenService", Variant(tokens->Url()));
        std::string password = ReadFileBytes((TestDataDir() / "csd" / "EKU9003173C9.password").string());
        while (!password.empty() && std::isspace(static_cast<unsigned char>(password.back()))) password.pop_back();
        secrets = {{"key password", password},
                   {"container password", kKeyContainerPassword},
                   {"token", tokens->TokenFor(kCompany)}};
    }
    void TearDown() override {
        tokens.reset();
        RequestsCommand::TearDown();
    }
    // The command on the host's stored addresses (the token service above).
    CommandRun Run(const std::string& args) { return Fiscora(args + " --db " + demo.databasePath, false); }
    // The service quotes every secret, and `more`, in `fields` of its answers to `call`.
    void Quote(const std::string& call, const std::string& fields, const std::vector<std::string>& more = {}) {
        sim::SimFault echo;
        echo.kind = sim::FaultKind::SecretsEcho;
        echo.count = 100;
        echo.code = fields;
        for (const WatchedSecret& s : secrets) echo.text += s.value + "\n";
        for (const std::string& m : more) echo.text += m + "\n";
        sim->Sim().SetFault(call, echo);
    }
    void ExpectNoSecret(const std::string& text, const std::string& where) {
        for (const std::string& leak : SecretLeaks(text, secrets)) ADD_FAILURE() << leak << " in " << where;
    }
    // The activity log as the last run left it (each run starts it anew).
    void ExpectNoSecretInTheLog(const std::string& run) {
        const std::filesystem::path file = ResourcesDir() / "LogCFDI2.txt";
        if (std::filesystem::exists(file)) ExpectNoSecret(ReadFileBytes(file.string()), "the activity log of " + run);
    }
    // Nothing a terminal acts on: no C0 control but a line break (LF, or CR
    // LF), no format character.
    static void ExpectNothingDrivesTheTerminal(const CommandRun& run) {
        for (size_t i = 0; i < run.output.size(); ++i) {
            const auto byte = static_cast<unsigned char>(run.output[i]);
            const bool lineBreak = byte == '\n' || (byte == '\r' && i + 1 < run.output.size() && run.output[i + 1] == '\n');
            EXPECT_FALSE(byte < 0x20 && !lineBreak) << "byte " << static_cast<int>(byte) << " in:\n" << run.output;
        }
        for (const char* format : {"\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x80\x8B"})
            EXPECT_FALSE(Has(run, format)) << run.output;
    }

    std::unique_ptr<FixedTokenService> tokens;
    std::vector<WatchedSecret> secrets;
};

// The list of requests quoting the secrets and entries that would drive a
// terminal (clear screen, an OSC 8 link, a bare CR, backspaces, bidi
// controls) as requests: `requests --refresh` stores none of them, names
// each on its line as escapes, and the next `requests` lists the company's
// requests alone, in their columns. An acceptance and a rejection answered
// with the secrets in their code, state and message show none. No secret
// on the screen, in the activity log or in the host.
TEST_F(RequestsAnswerSecrets, NoSecretOrControlOfTheServiceReachesTheScreenTheLogOrTheHost) {
    const auto uuids = DemoUuids();
    ASSERT_EQ(uuids.size(), 3u);
    FiledAsDownloaded(uuids);
    const std::string hostile = "\x1b[2J\x1b[H\x1b]8;;http://x\x07liga\x1b]8;;\x07\rOK\b\b\xE2\x80\xAE" "1\xE2\x81\xA6"
                                "2\xE2\x80\x8B" "3";
    Quote("CANCELAR_OBTENER_PENDIENTES", "Cancellation_ListResult", {hostile});
    const CommandRun refreshed = Run("requests list --refresh");
    sim->Sim().ClearFaults();
    EXPECT_EQ(refreshed.code, 1) << refreshed.output;
    EXPECT_TRUE(Has(refreshed, "no es un UUID, no se guard\xC3\xB3: '\\x1B[2J\\x1B[H")) << refreshed.output;
    ExpectNothingDrivesTheTerminal(refreshed);
    ExpectNoSecret(refreshed.output, "the refresh's output");
    ExpectNoSecretInTheLog("the refresh");
    EXPECT_EQ(RequestRows(), 3) << "nothing but the company's requests is stored";

    const CommandRun list = Run("requests");
    EXPECT_EQ(list.code, 0) << list.output;
    ExpectNothingDrivesTheTerminal(list);
    for (const auto& uuid : uuids) EXPECT_TRUE(Has(list, "\n1     " + uuid) || Has(list, uuid)) << list.output;
    EXPECT_FALSE(Has(list, "\\x1B")) << list.output;
    ExpectNoSecretInTheLog("the list");

    Quote("CANCELAR_RESPONDER_CANCELACION", "Cancellation_StatusCode,Cancellation_State,StatusMessage");
    for (const char* answer : {"accept", "reject"}) {
        SCOPED_TRACE(answer);
        const CommandRun run = Run(std::string("requests ") + answer + " --ids " + (answer[0] == 'a' ? "1" : "2"));
        EXPECT_EQ(run.code, 1) << run.output;
        ExpectNothingDrivesTheTerminal(run);
        ExpectNoSecret(run.output, std::string("the ") + answer + " run's output");
        ExpectNoSecretInTheLog(answer);
    }
    sim->Sim().ClearFaults();
    ExpectNoSecret(HostTablesText(*engine->DataLayer()), "the host's tables");
}

} // namespace
} // namespace fiscora::test
