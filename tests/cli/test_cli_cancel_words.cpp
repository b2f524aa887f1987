// What a person reads of `cancel`, `call CancelarYTimbrar` and `status`, run
// as processes against the simulator: `call` refuses what `cancel` refuses,
// each document is named by its own kind in one table, a request whose
// answer never came is told as awaiting the service's word (pointing to
// `fiscora status`), and a cancellation an earlier request made is told as
// one that was there before the run.
#include "tests/cli/CliFixture.h"

#include "core/cancel/CancellationSteps.h"
#include "tests/support/SettledRequests.h"
#include "sim/SimCancellation.h"
#include "sim/SimEchoForms.h"
#include "tests/support/SecretLeaks.h"

#include <sqlite3.h>

#include <cctype>
#include <map>
#include <regex>

namespace fiscora::test {
namespace {

class CancelWords : public CliCommand {
protected:
    void Stamp(const std::string& how, int32_t id) {
        ASSERT_EQ(Fiscora(how + " --ids " + std::to_string(id) + Service() + " --out " + out.string()), 0) << output;
    }
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
        return n;
    }
    bool Says(const std::string& text) const { return output.find(text) != std::string::npos; }
    // A signer or key-container service quoting its request in each of
    // `forms` (the simulator's echo) leaves nothing of the key, its
    // password, the container or its password in the output, the activity
    // log or the row; with `plainRounds`, the plain quote on every road too.
    void EchoesLeaveNoKeyMaterial(const std::vector<const char*>& forms, bool plainRounds);
    // Whether a line of the output is `text` alone.
    bool SaysLine(const std::string& text) const {
        return output.rfind(text + "\n", 0) == 0 || Says("\n" + text + "\n");
    }
    // The service as the run's texts name it: its scheme, host and port.
    std::string ServiceNamed() const {
        const std::string base = sim->BaseUrl();
        return base.substr(0, base.find('/', base.find("://") + 3));
    }
    void SetVersion(const std::string& version) {
        engine->SaveDefaultValue("CFDIAnexo20", Variant(version));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(version));
    }
    // The output's line that starts with `lead` ("" when none does).
    std::string LineStarting(const std::string& lead) const {
        const size_t at = output.rfind(lead, 0) == 0 ? 0 : output.find("\n" + lead);
        if (at == std::string::npos) return {};
        const size_t from = at == 0 ? 0 : at + 1;
        return output.substr(from, output.find('\n', from) - from);
    }
    // Where `text` starts in the output (npos when it is not there).
    size_t At(const std::string& text) const { return output.find(text); }
    void ServiceTimeoutSeconds(int seconds) {
        Sql("INSERT OR REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES ('ServiceTimeout', '" +
            std::to_string(seconds) + "')");
    }
    void StallOnce(const std::string& action) {
        sim::SimFault stalled;
        stalled.kind = sim::FaultKind::Stall;
        stalled.delayMs = 20000;  // well past the run's time-out: no answer ever comes
        sim->Sim().SetFault(action, stalled);
    }
    // A CFDI downloaded from the authority for the host's stamped document; its DocSatID.
    std::string Downloaded(int32_t id) {
        Sql("INSERT INTO docDocumentCFDISAT (UUID, FechaCertificacion, RFCEmisor, RFCReceptor, TipoComprobante, "
            "DocumentID, Total) SELECT c.CFDIFolioFiscal, c.CFDIFechaCertificacion, 'EKU9003173C9', "
            "COALESCE(m.OfficialNumber, ''), 'I', c.DocumentID, d.Total FROM docDocumentCFD c JOIN docDocument d ON "
            "d.DocumentID = c.DocumentID LEFT JOIN orgBusinessEntityMainInfo m ON m.BusinessEntityID = d.BusinessEntityID WHERE c.DocumentID = " +
            std::to_string(id));
        return Str(engine->DataLayer()->ExecuteScalar("SELECT max(DocSatID) FROM docDocumentCFDISAT"));
    }
};

// The same mismatch is refused by `cancel` and by `call CancelarYTimbrar`,
// before anything is announced or sent, with exit code 2.
TEST_F(CancelWords, CallRefusesWhatCancelRefuses) {
    StampedBefore("N-1");  // a 3.2 payroll receipt
    const std::string receipt = std::to_string(payroll.at("N-1")), invoice = std::to_string(Id("A", "1003"));
    const std::string state = Cfd(payroll.at("N-1"), "CFDCancelledStatusID");
    struct Refused {
        std::string options, says;
    };
    for (const Refused& r : {
             Refused{"--ids " + receipt + " --type 5 --reason 02",
                     "Recibo de Nómina N-1 es un documento de tipo 11, no 5 (--type 5)"},
             Refused{"--ids " + receipt + " --reason 02", "una cancelación CFDI 3.2 no lleva --reason ni --replacement"},
             Refused{"--ids " + invoice + " --type 11 --reason 02",
                     "Factura A-1003 es un documento de tipo 5, no 11 (--type 11)"},
         }) {
        for (const std::string command : {"cancel", "call CancelarYTimbrar"}) {
            SCOPED_TRACE(command + " " + r.options);
            EXPECT_EQ(Fiscora(command + " " + r.options + Service()), 2) << output;
            EXPECT_TRUE(Says(r.says)) << output;
            EXPECT_FALSE(Says("Se cancela")) << output;
            EXPECT_EQ(Cfd(payroll.at("N-1"), "CFDCancelledStatusID"), state);
            EXPECT_EQ(Cfd(payroll.at("N-1"), "CFDCancelStatusError"), "");
        }
    }
    EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], 0);
}

// A list the 3.2 road alone cancels sends no reason: `call` asks for none
// and announces none.
TEST_F(CancelWords, CallAnnouncesAReasonOnlyWhereOneIsSent) {
    StampedBefore("N-1");
    Fiscora("call CancelarYTimbrar --ids " + std::to_string(payroll.at("N-1")) + Service());
    EXPECT_TRUE(Says("Se cancela: Recibo de Nómina N-1\n")) << output;
    EXPECT_FALSE(Says("Motivo")) << output;
    EXPECT_FALSE(Says("necesita el motivo")) << output;
}

// `call CancelarYTimbrar` over several roads counts its progress over the
// whole list, as `cancel` does, never one count per road.
TEST_F(CancelWords, CallCountsItsProgressOverEveryRoad) {
    const int32_t receipt = payroll.at("N-1"), note = Id("NC", "1");
    Stamp("stamp --cfdi 3.2 --type 11", receipt);
    Stamp("stamp --type 6", note);
    EXPECT_EQ(Fiscora("call CancelarYTimbrar --reason 02 --ids " + std::to_string(receipt) + "," + std::to_string(note) +
                      Service()),
              0)
        << output;
    EXPECT_TRUE(Says("[1/2] Recibo de Nómina N-1")) << output;
    EXPECT_TRUE(Says("[2/2] Nota de Crédito NC-1")) << output;
    EXPECT_FALSE(Says("[1/1] ")) << output;
}

// A list of several versions and kinds: one table, each row naming its
// document by its kind; `status` names the one left in process by kind,
// folio and UUID.
TEST_F(CancelWords, EachDocumentByItsKindInOneTable) {
    const int32_t note = Id("NC", "1"), invoice = Id("A", "1003"), receipt = payroll.at("N-1");
    Stamp("stamp --type 6", note);
    Stamp("stamp", invoice);
    Stamp("stamp --cfdi 3.2 --type 11", receipt);
    sim::SetNeedsAcceptance(sim->Sim(), Cfd(invoice, "CFDIFolioFiscal"), true);
    const std::string ids = std::to_string(receipt) + "," + std::to_string(note) + "," + std::to_string(invoice);

    EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + ids + Service()), 0) << output;
    EXPECT_EQ(Count("Documento "), 1u) << output;
    for (const std::string name : {"Recibo de Nómina N-1 ", "Nota de Crédito NC-1 ", "Factura A-1003 "})
        EXPECT_EQ(Count("\n" + name), 1u) << name << "\n" << output;  // its row in the table
    EXPECT_FALSE(Says("Factura N-1")) << output;
    EXPECT_FALSE(Says("Factura NC-1")) << output;
    EXPECT_TRUE(Says("2 cancelados, 1 en proceso")) << output;

    EXPECT_EQ(Fiscora("status" + Service()), 0) << output;
    EXPECT_TRUE(Says("Factura A-1003 " + Cfd(invoice, "CFDIFolioFiscal"))) << output;
}

// A document whose load fails (a line's price the host keeps as an
// infinity) is never sent to be cancelled: `cancel` names the load's failure
// on its line, counts it not cancelled and ends with 1, its row as it was.
TEST_F(CancelWords, ADocumentThatFailedToLoadIsToldByItsLoadAndSentNothing) {
    const int32_t invoice = Id("A", "1001");
    Stamp("stamp", invoice);
    Sql("UPDATE docDocumentItem SET UnitPrice = 9e999 WHERE DocumentID = " + std::to_string(invoice));
    const long sent = sim->Sim().Counters()["requests.CANCELAR"];
    EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + std::to_string(invoice) + Service()), 1) << output;
    EXPECT_NE(LineStarting("fiscora: Factura A-1001: ").find("no es un importe (Infinity)"), std::string::npos)
        << output;
    EXPECT_TRUE(Says("0 cancelados")) << output;
    EXPECT_FALSE(Says("exitosa")) << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], sent);
    EXPECT_EQ(Cfd(invoice, "CFDCancelledStatusID") + "|" + Cfd(invoice, "CFDCancelStatusError"), "0|");
}

// A document cancelled before the run, on every road and kind: `cancel` and
// `call CancelarYTimbrar` alike tell it on its own line "Ya estaba
// cancelado" (no note beside it that says there is nothing to cancel),
// count it, name no reason (no request carries one), send nothing and end
// with 0. In a list over two roads with live documents each announced
// document has its row, in the order announced, and its count.
TEST_F(CancelWords, ADocumentCancelledBeforeIsToldAndCountedAlikeByCancelAndCall) {
    struct Road {
        const char* name;
        int32_t id;
        const char* version;  // the host's version while it is stamped
        std::string stamp, options;
    };
    const Road roads[] = {
        {"Factura A-1003", Id("A", "1003"), "4.0", "stamp", "--reason 03"},
        {"Factura B-2003", Id("B", "2003"), "3.3", "stamp", "--reason 03"},
        {"Factura A-1002", Id("A", "1002"), "4.0", "stamp --cfdi 3.2", ""},
        {"Recibo de Nómina N-1", payroll.at("N-1"), "4.0", "stamp --cfdi 3.2 --type 11", "--type 11"},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        SetVersion(r.version);
        Stamp(r.stamp, r.id);
        SetVersion("4.0");
        sim::SetNeedsAcceptance(sim->Sim(), Cfd(r.id, "CFDIFolioFiscal"), false);
        const std::string ids = " " + r.options + " --ids " + std::to_string(r.id);
        ASSERT_EQ(Fiscora("cancel" + ids + Service()), 0) << output;
        ASSERT_EQ(Cfd(r.id, "CFDCancelledStatusID"), "3");
        const long sent = sim->Sim().Counters()["requests.CANCELAR"];
        for (const std::string command : {"cancel", "call CancelarYTimbrar"}) {
            SCOPED_TRACE(command);
            EXPECT_EQ(Fiscora(command + ids + Service()), 0) << output;
            EXPECT_TRUE(SaysLine(std::string(r.name) + ": Ya estaba cancelado")) << output;
            EXPECT_TRUE(Says("0 cancelados, 1 ya estaba cancelado, 0 en proceso")) << output;
            for (const char* untold : {"No hay documento por cancelar", "Motivo solicitado:", "respondió que sí", "falló"})
                EXPECT_FALSE(Says(untold)) << untold << "\n" << output;
        }
        EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], sent);
    }

    // Announced as A-1001, A-1003, N-2; the 3.2 road runs first, and
    // A-1003's driver drops it: the table still reads in the announced order.
    const int32_t live40 = Id("A", "1001"), live32 = payroll.at("N-2");
    Stamp("stamp", live40);
    Stamp("stamp --cfdi 3.2 --type 11", live32);
    sim::SetNeedsAcceptance(sim->Sim(), Cfd(live40, "CFDIFolioFiscal"), false);
    const std::string list = std::to_string(live40) + "," + std::to_string(Id("A", "1003")) + "," + std::to_string(live32);
    EXPECT_EQ(Fiscora("call CancelarYTimbrar --reason 02 --ids " + list + Service()), 0) << output;
    EXPECT_TRUE(Says("Se cancelan: Factura A-1001, Factura A-1003, Recibo de Nómina N-2\n")) << output;
    EXPECT_TRUE(Says("2 cancelados, 1 ya estaba cancelado, 0 en proceso")) << output;
    EXPECT_TRUE(SaysLine("Factura A-1003: Ya estaba cancelado")) << output;
    const size_t first = At("\nFactura A-1001 "), second = At("\nFactura A-1003 "), third = At("\nRecibo de Nómina N-2 ");
    ASSERT_NE(second, std::string::npos) << "A-1003 has its row\n" << output;
    EXPECT_LT(first, second) << output;
    EXPECT_LT(second, third) << output;
    EXPECT_NE(output.find("HECHO", second), std::string::npos) << output;
    // One count, over the whole list, never the last road's.
    EXPECT_FALSE(Says("1 documento cancelado")) << output;
    EXPECT_FALSE(Says("[1/1] ")) << output;
}

// `status` over a request the service does not show yet (the cancel call
// answered HTTP 500): it asked, so it counts the document consulted, and
// awaiting; its line says that every run asks and from when the service's
// "no request" is final. A status query that fails itself is told as this
// run saw it, not as the earlier `cancel`'s mark tells that run's failure.
TEST_F(CancelWords, StatusCountsWhatItAskedAndTellsWhatThisRunSaw) {
    const int32_t invoice = Id("A", "1003");
    Stamp("stamp", invoice);
    const std::string named = "fiscora: Factura A-1003 " + Cfd(invoice, "CFDIFolioFiscal") + ": ";
    sim::SimFault fault;
    fault.kind = sim::FaultKind::Http500;
    sim->Sim().SetFault("CANCELAR", fault);
    EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + std::to_string(invoice) + Service()), 1) << output;
    sim->Sim().ClearFaults();
    ASSERT_NE(Cfd(invoice, "CFDCancelStatusError").find("HTTP 500"), std::string::npos)
        << Cfd(invoice, "CFDCancelStatusError");

    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    EXPECT_TRUE(Says("\n1 documento consultado, 0 con error, 1 espera respuesta del servicio (fiscora status)\n"))
        << output;
    EXPECT_TRUE(Says(", y su respuesta de que no la tiene será definitiva a partir del ")) << output;
    EXPECT_FALSE(Says("se consultará de nuevo")) << output;

    fault.kind = sim::FaultKind::LostAfterStamp;
    sim->Sim().SetFault(cancel::kStatusQueryAction, fault);
    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    // Its line carries its row's message, not the mark's.
    const std::string row = LineStarting("Factura A-1003 " + Cfd(invoice, "CFDIFolioFiscal") + "  ");
    const size_t state = row.find("ESPERA");
    ASSERT_NE(state, std::string::npos) << output;
    const std::string said = Trim(row.substr(state + std::string("ESPERA").size()));
    const std::string line = LineStarting(named);
    EXPECT_EQ(line.rfind(named + cancel::kAwaitsServiceText, 0), 0u) << output;
    EXPECT_NE(line.find(said), std::string::npos) << said << "\n" << output;
    EXPECT_EQ(line.find("HTTP 500"), std::string::npos) << output;
    // The failure is told once, in the line of the row it is about, never
    // as a message apart nor by a procedure's name.
    EXPECT_TRUE(Says(": ESPERA - Error al llamar el Webservice de cancelación: La solicitud al servicio en "))
        << output;
    EXPECT_FALSE(Says("[INFO]")) << output;
    EXPECT_FALSE(Says("WSCancelar")) << output;
    EXPECT_TRUE(Says("\n1 documento consultado, 0 con error, 1 espera respuesta del servicio (fiscora status)\n"))
        << output;
}

// A SIGTERM heard once the key container answered, before the signature is
// asked: nothing is sent, and the document names the stop, never a signer
// that did not answer, on every road.
TEST_F(CancelWords, AStopWhileTheRequestIsSignedNamesTheStop) {
    for (const CancelRoad& r : CancelRoads()) {
        SCOPED_TRACE(r.version);
        SetVersion(r.version);
        Stamp(r.stamp, r.id);
        const long before = sim->Sim().Counters()["requests.CANCELAR"];
        output = TmuxSession::Shell(TestHooksAssignment() + " FISCORA_STAMP_KILL_AT=cancel-signature/TERM FISCORA_HOME=" +
                                    ResourcesDir().string() + " " + binary.string() + " " + r.cancel + " --ids " +
                                    std::to_string(r.id) + Service() + " </dev/null 2>&1; echo EXIT:$?");
        EXPECT_TRUE(Says("EXIT:1")) << output;
        EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], before) << output;
        EXPECT_TRUE(Says(cancel::kRequestNotSentOnStopText)) << output;
        for (const char* untold : {"Error al realizar la firma", "servicio de firma", "espera respuesta del servicio"})
            EXPECT_FALSE(Says(untold)) << untold << "\n" << output;
        EXPECT_NE(Cfd(r.id, "CFDCancelledStatusID"), "3");
    }
}

// A key-container or signing service that fails quoting what it was sent
// (the key, its password, the container and its password), as it came or
// XML-escaped, URL-encoded, JSON-escaped or wrapped: the document names the
// failure in the service's own words, and neither its row, the run's output
// nor the activity log carries any piece of a secret in any form, on every
// road and through the function table, whether the failure is the row's
// text itself or the reason a request out awaits the service's word (an
// earlier run lost its answer).
void CancelWords::EchoesLeaveNoKeyMaterial(const std::vector<const char*>& forms, bool plainRounds) {
    std::vector<CancelRoad> roads = CancelRoads();
    roads.push_back({"4.0", Id("A", "1001"), "stamp", "call CancelarYTimbrar --reason 02"});
    const std::regex longBase64("[A-Za-z0-9+/=]{64,}");
    const std::filesystem::path csd = TestDataDir() / "csd";
    std::string password = ReadFileBytes((csd / "EKU9003173C9.password").string());
    while (!password.empty() && std::isspace(static_cast<unsigned char>(password.back()))) password.pop_back();
    const std::vector<WatchedSecret> secrets = {{"key", ReadFileBytes((csd / "EKU9003173C9.key").string())},
                                                {"key password", password},
                                                {"container password", kKeyContainerPassword}};
    const std::regex quotedSecret("(PfxFileEncoded|PfxFilePassword)>[^*<]");
    // What a person could read once the quote's encoding is undone: no
    // secret, no container in its element, and (on the screen and the row,
    // where no request is logged with its public certificate) no long Base64
    // run at all.
    const auto leaks = [&](const std::string& text, bool anyRun) {
        std::vector<std::string> found = SecretLeaks(text, secrets);
        const std::string readable = ReadableOf(text);
        std::smatch run;
        if (std::regex_search(readable, run, quotedSecret)) found.push_back("the container or its password");
        if (anyRun && std::regex_search(readable, run, longBase64))
            found.push_back("a long Base64 run (" + run.str().substr(0, 80) + ")");
        return found;
    };
    const auto row = [this](int32_t id) {
        std::map<std::string, std::string> columns;
        auto data = engine->DataLayer();
        auto rs = data->GetRecordset("SELECT * FROM docDocumentCFD WHERE DocumentID=" + std::to_string(id));
        for (const auto& f : rs->GetFields()->All()) columns[f->Name()] = Str(f->Value());
        data->Dispose(rs);
        return columns;
    };
    struct Echo {
        const char* call;  // the simulator's key of the failing service
        const char* form;
        bool earlierLost;
    };
    // Each form on both services, spread over the roads; the plain quote of
    // the signer on every road, also after a lost answer.
    std::vector<Echo> spread;
    for (const char* call : {"sign", "pfx"})
        for (const char* form : forms) spread.push_back({call, form, false});
    for (size_t i = 0; i < roads.size(); ++i) {
        const CancelRoad& r = roads[i];
        SetVersion(r.version);
        Stamp(r.stamp, r.id);
        std::vector<Echo> echoes;
        if (plainRounds) echoes = {{"sign", "raw", false}, {"sign", "raw", true}};
        for (size_t k = i; k < spread.size(); k += roads.size()) echoes.push_back(spread[k]);
        for (const Echo& e : echoes) {
            SCOPED_TRACE(r.cancel + ", " + e.call + " quoting " + e.form + (e.earlierLost ? " after a lost answer" : ""));
            if (e.earlierLost) {
                sim::SimFault lost;
                lost.kind = sim::FaultKind::LostAfterStamp;
                sim->Sim().SetFault("CANCELAR", lost);
                EXPECT_EQ(Fiscora(r.cancel + " --ids " + std::to_string(r.id) + Service()), 1) << output;
                sim->Sim().ClearFaults();
            }
            const auto before = row(r.id);
            sim::SimFault echo;
            echo.kind = sim::FaultKind::Echo;
            echo.text = e.form;
            sim->Sim().SetFault(e.call, echo);
            EXPECT_EQ(Fiscora(r.cancel + " --ids " + std::to_string(r.id) + Service()), 1) << output;
            sim->Sim().ClearFaults();
            const std::filesystem::path logFile = ResourcesDir() / "LogCFDI2.txt";
            const std::string log = std::filesystem::exists(logFile) ? ReadFileBytes(logFile.string()) : "";
            if (std::string(e.call) == "sign" && plainRounds) {
                EXPECT_TRUE(Says("Error al realizar la firma del token de cancelaci\xC3\xB3n - ")) << output;
            }
            // A failure names where, never the secret itself (the test's own log keeps none either).
            for (const std::string& leak : leaks(output, true)) ADD_FAILURE() << leak << " in the run's output";
            for (const std::string& leak : leaks(log, false)) ADD_FAILURE() << leak << " in the activity log";
            for (const auto& [column, text] : row(r.id)) {
                if (text == before.at(column)) continue;  // the stamp's own seals are no leftover of the run
                for (const std::string& leak : leaks(text, true)) ADD_FAILURE() << leak << " in " << column;
            }
            if (e.earlierLost) {
                EXPECT_EQ(Cfd(r.id, "CFDCancelStatusError").rfind(cancel::kAwaitsServiceText, 0), 0u)
                    << Cfd(r.id, "CFDCancelStatusError");
            }
        }
    }
}

TEST_F(CancelWords, AFailingSignerNeverLeavesTheKeyContainerAnywhere) {
    EchoesLeaveNoKeyMaterial({"raw", "xml", "url", "urllower", "json", "wrap60", "wrap76"}, true);
}

// The same with the quote cut by what a mail reader, a web page or a dump
// puts between pieces, or encoded byte by byte (sim::kCutEchoForms): each
// form on the signer and the key-container service, spread over the roads.
TEST_F(CancelWords, AServiceQuotingInACutFormNeverLeavesTheKeyContainerAnywhere) {
    EchoesLeaveNoKeyMaterial(std::vector<const char*>(std::begin(sim::kCutEchoForms), std::end(sim::kCutEchoForms)), false);
}

// A `cancel` under a host whose write lock another process keeps without
// writing past the wait: its lines name the lock, never another run that
// held the document (there is none).
TEST_F(CancelWords, ACancelUnderTheHostsWriteLockNamesTheLock) {
    const int32_t invoice = Id("A", "1003");
    Stamp("stamp", invoice);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(demo.databasePath.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const int code = Fiscora("cancel --reason 02 --ids " + std::to_string(invoice) + Service());
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(code, 1) << output;
    EXPECT_TRUE(Says("la base de datos del anfitri\xC3\xB3n est\xC3\xA1 bloqueada por otro proceso")) << output;
    EXPECT_FALSE(Says("otra ejecuci\xC3\xB3n")) << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], 0) << output;
}

// The answer to the request is lost: the run names the document as awaiting
// the service's word with the command that asks for it, counts it apart and
// ends with 1, through `cancel` and through `call`. The rerun learns that the
// service cancelled it with the earlier request: it was cancelled before.
TEST_F(CancelWords, ALostAnswerAwaitsTheServiceAndItsCancellationWasThereBefore) {
    struct Road {
        const char* run;
        int32_t id;
        const char* name;
    };
    for (const Road& r : {Road{"cancel --reason 02", Id("A", "1003"), "Factura A-1003"},
                          Road{"call CancelarYTimbrar --reason 02", Id("A", "1001"), "Factura A-1001"}}) {
        SCOPED_TRACE(r.run);
        Stamp("stamp", r.id);
        const std::string uuid = Cfd(r.id, "CFDIFolioFiscal"), ids = " --ids " + std::to_string(r.id);
        sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
        sim::SimFault lost;
        lost.kind = sim::FaultKind::LostAfterStamp;
        sim->Sim().SetFault("CANCELAR", lost);
        EXPECT_EQ(Fiscora(std::string(r.run) + ids + Service()), 1) << output;
        ASSERT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled");
        EXPECT_TRUE(Says("fiscora: " + std::string(r.name) + ": " + cancel::kAwaitsServiceText)) << output;
        EXPECT_TRUE(Says("para preguntarle: fiscora status")) << output;
        EXPECT_TRUE(Says("1 espera respuesta del servicio (fiscora status)")) << output;
        EXPECT_FALSE(Says("1 no cancelado")) << output;
        EXPECT_FALSE(Says("1 documento falló")) << output;
        // Its row awaits too, as a stamp run's does: ESPERA, never ERROR.
        EXPECT_TRUE(Says("ESPERA")) << output;
        EXPECT_FALSE(Says("ERROR")) << output;
        // A status query without an answer leaves it awaiting, said the same way.
        sim::SimFault unanswered;
        unanswered.kind = sim::FaultKind::Http500;
        sim->Sim().SetFault(cancel::kStatusQueryAction, unanswered);
        EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
        EXPECT_TRUE(Says("1 espera respuesta del servicio (fiscora status)")) << output;
        EXPECT_TRUE(Says("fiscora: " + std::string(r.name) + " " + uuid + ": " + cancel::kAwaitsServiceText)) << output;
        EXPECT_TRUE(Says("ESPERA")) << output;
        EXPECT_FALSE(Says("ERROR")) << output;

        sim->Sim().ClearFaults();
        EXPECT_EQ(Fiscora("cancel --reason 02" + ids + Service()), 0) << output;
        EXPECT_TRUE(Says("0 cancelados, 1 ya estaba cancelado, 0 en proceso")) << output;
        EXPECT_TRUE(Says("Ya estaba cancelado")) << output;
        EXPECT_EQ(Cfd(r.id, "CFDCancelledStatusID"), "3");
    }
}

// A cancellation service that stops answering costs the run one request's
// time-out: the document whose request ran out says so, and every document
// the run then did not send says which service did not answer, on every
// road and kind (never a key-container failure); one progress counter runs
// over the whole list. A status query that runs out says the same, not that
// the call failed.
TEST_F(CancelWords, WhatATimeOutLeftUnsentNamesTheServiceThatDidNotAnswer) {
    const int32_t first = Id("A", "1002");
    struct Unsent {
        int32_t id;
        const char* stamp;
        const char* name;
    };
    const Unsent unsent[] = {
        {payroll.at("N-1"), "stamp --cfdi 3.2 --type 11", "Recibo de Nómina N-1"},
        {Id("B", "2003"), "stamp", "Factura B-2003"},
        {Id("NC", "1"), "stamp --type 6", "Nota de Crédito NC-1"},
        {Id("A", "1003"), "stamp", "Factura A-1003"},
    };
    Stamp("stamp --cfdi 3.2", first);
    std::string ids = std::to_string(first);
    for (const Unsent& u : unsent) {
        Stamp(u.stamp, u.id);
        ids += "," + std::to_string(u.id);
    }
    ServiceTimeoutSeconds(3);
    StallOnce("CANCELAR");
    // The 3.2 road goes first: its invoice's request is the one that runs out.
    EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + ids + Service()), 1) << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], 1) << output;
    // The line names the request its mark is of, then says what ran out.
    const std::string timedOut = "fiscora: Factura A-1002: ";
    ASSERT_NE(output.find(timedOut), std::string::npos) << output;
    EXPECT_EQ(WithoutRequestId(output.substr(output.find(timedOut) + timedOut.size()))
                  .rfind(std::string(cancel::kAwaitsServiceText) + ": Tiempo agotado: El servicio en " +
                             ServiceNamed() + " no contestó en ",
                         0),
              0u)
        << output;
    for (const Unsent& u : unsent)
        EXPECT_TRUE(Says("fiscora: " + std::string(u.name) + ": El servicio en " + ServiceNamed() +
                         " no contestó antes en esta corrida"))
            << u.name << "\n" << output;
    EXPECT_FALSE(Says("PFX")) << output;
    for (const char* counter : {"[1/5] ", "[2/5] ", "[5/5] "}) EXPECT_TRUE(Says(counter)) << counter << "\n" << output;
    EXPECT_FALSE(Says("[1/1] ")) << output;

    // The status query: the awaiting invoice's runs out, the next row's is not sent.
    Sql("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID = 2 WHERE DocumentID = " + std::to_string(Id("A", "1003")));
    sim->Sim().ClearFaults();
    StallOnce(cancel::kStatusQueryAction);
    EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
    EXPECT_EQ(sim->Sim().Counters()[std::string("requests.") + cancel::kStatusQueryAction], 1) << output;
    EXPECT_TRUE(Says("Tiempo agotado: El servicio en " + ServiceNamed() + " no contestó en ")) << output;
    EXPECT_TRUE(Says("El servicio en " + ServiceNamed() + " no contestó antes en esta corrida")) << output;
    EXPECT_FALSE(Says("Error al llamar el Webservice de cancelación")) << output;
}

// `status` whose status query fails (HTTP 500, not XML) on a row in
// process, on each road: the failure is told once, in the row's own line
// naming the document, with why; no message apart from the row.
TEST_F(CancelWords, AFailedStatusQueryIsToldOnceInTheRowsLine) {
    struct Road {
        const char* version;
        int32_t id;
        const char* stamp;
        const char* name;
    };
    const Road roads[] = {
        {"4.0", Id("A", "1003"), "stamp", "Factura A-1003"},
        {"3.3", Id("B", "2003"), "stamp", "Factura B-2003"},
        {"3.2", Id("A", "1002"), "stamp --cfdi 3.2", "Factura A-1002"},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.version);
        engine->SaveDefaultValue("CFDIAnexo20", Variant(std::string(r.version == std::string("3.2") ? "4.0" : r.version)));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(std::string(r.version == std::string("3.2") ? "4.0" : r.version)));
        Stamp(r.stamp, r.id);
        Sql("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID = 2, CFDCancelledStatusID = 4 WHERE DocumentID = " +
            std::to_string(r.id));
        for (const auto& [fault, why] : {std::pair{sim::FaultKind::Http500, std::string("respondió HTTP 500")},
                                         std::pair{sim::FaultKind::NonXml, std::string("no es XML")}}) {
            sim::SimFault f;
            f.kind = fault;
            sim->Sim().SetFault(cancel::kStatusQueryAction, f);
            EXPECT_EQ(Fiscora("status" + Service()), 1) << output;
            sim->Sim().ClearFaults();
            EXPECT_EQ(output.find("[INFO]"), std::string::npos) << output;
            const std::regex line("\\[1/1\\] " + std::string(r.name) + " [0-9A-F-]+: ERROR - Error al llamar el "
                                  "Webservice de cancelación: [^\\n]*" + why);
            EXPECT_TRUE(std::regex_search(output, line)) << output;
        }
        Sql("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID = 0, CFDCancelledStatusID = 0 WHERE DocumentID = " +
            std::to_string(r.id));
    }
}

// A request the service answered with an HTTP failure or broke off is told
// in Spanish, naming the service called, never the transfer library's
// English nor the stamping path, on each road.
TEST_F(CancelWords, AFailedTransferIsToldInSpanishNamingTheServiceCalled) {
    struct Case {
        int32_t id;
        const char* stamp;
        const char* cancel;
        sim::FaultKind fault;
        std::string says;
    };
    const Case cases[] = {
        {Id("A", "1003"), "stamp", "cancel --reason 02", sim::FaultKind::Http500,
         "El servicio en " + ServiceNamed() + " respondió HTTP 500 (error interno del servicio)"},
        {Id("B", "2003"), "stamp", "call CancelarYTimbrar --reason 02", sim::FaultKind::LostAfterStamp,
         "La solicitud al servicio en " + ServiceNamed() + " no se completó: "},
        {Id("A", "1002"), "stamp --cfdi 3.2", "cancel --cfdi 3.2", sim::FaultKind::Http500,
         "El servicio en " + ServiceNamed() + " respondió HTTP 500 (error interno del servicio)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancel);
        Stamp(c.stamp, c.id);
        sim::SimFault fault;
        fault.kind = c.fault;
        sim->Sim().SetFault("CANCELAR", fault);
        EXPECT_EQ(Fiscora(std::string(c.cancel) + " --ids " + std::to_string(c.id) + Service()), 1) << output;
        EXPECT_TRUE(Says(c.says)) << output;
        for (const char* english : {"The request to", "answered HTTP", "The service at", "Internal Server Error", "cfdi/Stamp"})
            EXPECT_FALSE(Says(english)) << english << "\n" << output;
        sim->Sim().ClearFaults();
    }
}

// `status` titles its run by what it asks, says how the service said a
// valid CFDI can be cancelled (without acceptance as much as with), and
// writes no line of its own before the table (the document it asked last,
// or its window's "CFDI" when it asked none).
TEST_F(CancelWords, StatusSaysWhatItAsksAndWhatTheServiceSaid) {
    const int32_t invoice = Id("A", "1003"), note = Id("NC", "1");
    Stamp("stamp", invoice);
    Stamp("stamp --type 6", note);
    const std::string uuid = Cfd(invoice, "CFDIFolioFiscal");
    const std::string where = " WHERE DocumentID = " + std::to_string(invoice);
    struct Case {
        const char* name;
        bool needsAcceptance;
        const char* row;  // the SQL that leaves the invoice followed
        const char* says;
        const char* title;
    };
    const std::string awaits = std::string("UPDATE docDocumentCFD SET CFDCancelStatusError = '") +
                               cancel::kAwaitsServiceText + ": sin respuesta'";
    const Case cases[] = {
        {"in process, valid without acceptance", false, "UPDATE docDocumentCFD SET CFDCancelApprovalStatusID = 2",
         "CFDI Cancelable sin aceptación", "Actualización de estatus de cancelación con aceptación\n"},
        {"in process, valid with acceptance", true, "UPDATE docDocumentCFD SET CFDCancelApprovalStatusID = 2",
         "CFDI Cancelable con aceptación", "Actualización de estatus de cancelación con aceptación\n"},
        {"awaiting the service's word", false, awaits.c_str(), "",
         "Actualización de estatus de cancelación: solicitudes sin respuesta del servicio\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SetNeedsAcceptance(sim->Sim(), uuid, c.needsAcceptance);
        Sql(c.row + where);
        const int exit = Fiscora("status" + Service());
        // (What a "no request" answer does to a followed request is not this test's.)
        if (*c.says) {
            EXPECT_EQ(exit, 0) << output;
        }
        EXPECT_TRUE(Says(c.says)) << output;
        EXPECT_TRUE(Says(c.title)) << output;
        EXPECT_FALSE(Says("Cancelable " + std::string(c.needsAcceptance ? "sin" : "con") + " aceptación")) << output;
    }
    // A row the run does not ask about (its document is cancelled already),
    // alone and after one it asked about.
    Sql("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID = 2, CFDCancelledStatusID = 3 WHERE DocumentID = " +
        std::to_string(note));
    struct Run {
        const char* command;
        bool withAsked;
    };
    for (const Run& r : {Run{"status", false}, Run{"call ActualizarEstatusCancelacion", false}, Run{"status", true},
                         Run{"call ActualizarEstatusCancelacion", true}}) {
        SCOPED_TRACE(std::string(r.command) + (r.withAsked ? ", after an asked row" : ", alone"));
        if (r.withAsked) Sql("UPDATE docDocumentCFD SET CFDCancelApprovalStatusID = 2" + where);
        EXPECT_EQ(Fiscora(r.command + Service()), 1) << output;
        EXPECT_TRUE(Says("El documento ya está cancelado")) << output;
        EXPECT_FALSE(SaysLine("CFDI")) << output;
        EXPECT_FALSE(SaysLine(uuid)) << output;
    }
}

// `call CancelarCFDI` (CFDI downloaded from the authority) off a terminal:
// without --reason it is refused before anything is asked or sent, as
// `cancel` refuses it; with one it cancels without showing the reason menu;
// a 3.2 CFDI, which takes no reason, is never asked one.
TEST_F(CancelWords, CallCancelarCfdiOffATerminalIsRefusedOrTakesTheReasonGiven) {
    const int32_t invoice = Id("A", "1003"), receipt = payroll.at("N-1");
    Stamp("stamp", invoice);
    Stamp("stamp --cfdi 3.2 --type 11", receipt);
    const std::string invoiceRow = Downloaded(invoice), receiptRow = Downloaded(receipt);
    struct Case {
        std::string args;
        int exit;
        const char* says;
        long sent;  // cancellations at the service after the run
    };
    const Case cases[] = {
        {"--ids " + invoiceRow, 2, "call: CancelarCFDI necesita el motivo de cancelación en --reason 01|02|03|04", 0},
        {"--ids " + receiptRow, 2, "está timbrado en CFDI 3.2, que se cancela sin motivo", 0},
        {"--ids " + receiptRow + " --reason 02", 2, "está timbrado en CFDI 3.2, que se cancela sin motivo", 0},
        {"--ids " + invoiceRow + "," + receiptRow, 2, "está timbrado en CFDI 3.2", 0},
        {"--ids 999999", 1, "CFDI descargado DocSatID 999999: no existe", 0},
        {"--ids " + invoiceRow + " --reason 02", 1, "Cancelación exitosa", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Fiscora("call CancelarCFDI " + c.args + Service()), c.exit) << output;
        EXPECT_TRUE(Says(c.says)) << output;
        EXPECT_FALSE(Says("Motivo de cancelación")) << "no reason menu\n" << output;
        EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], c.sent) << output;
    }
    EXPECT_EQ(sim::CancellationState(sim->Sim(), Cfd(invoice, "CFDIFolioFiscal")), "cancelled");
}

} // namespace
} // namespace fiscora::test
