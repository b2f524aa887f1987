// `fiscora mail` from outside: an owed mail goes once whatever runs take
// it at the same time, a run killed in the mail step leaves it owed, a stop
// says what went and what is owed, and a row that names another document's
// file never sends it.
#include "tests/cli/CliFixture.h"

#include "core/output/OwedMail.h"
#include "platform/db/Sql.h"
#include "platform/runtime/RunIdentity.h"
#include "tests/support/SecretLeaks.h"
#include "tests/support/SmtpTestServer.h"

#include <csignal>
#include <functional>
#include <memory>
#include <set>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fiscora::test {
namespace {

class MailCommand : public CliCommand {
protected:
    void SetUp() override {
        CliCommand::SetUp();
        if (IsSkipped()) return;
        a = Id("A", "1002");
        b = Id("B", "2001");
        c = Id("B", "2003");
        ids = std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
    }
    void UseSmtp(int port) {
        engine->SaveDefaultValue("SmtpServer", Variant("127.0.0.1"));
        engine->SaveDefaultValue("SmtpPort", Variant(std::to_string(port)));
    }
    // The three documents stamped, their mails gone to the outbox; then owed
    // again, as a run whose server failed leaves them.
    void StampedWithMailsOwed() {
        ASSERT_EQ(Fiscora("stamp --ids " + ids + Service() + " --out " + out.string()), 0) << output;
        Sql("UPDATE docDocumentCFD SET CFDMailPending = 'el servidor no contestó' WHERE CFDStatusID = 3 AND "
            "DocumentID IN (" + ids + ")");
    }
    // The command started in the background, its output to `log`.
    pid_t Start(const std::string& args, const std::filesystem::path& log) {
        const std::string command = "exec env FISCORA_HOME='" + ResourcesDir().string() + "' '" + binary.string() +
                                    "' " + args + " </dev/null >'" + log.string() + "' 2>&1";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t child = 0;
        EXPECT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        return child;
    }
    static int ExitOf(pid_t child) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    template <class Ready>
    static bool WaitFor(Ready ready) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The stamped XML file names the messages carry, one per message.
    static std::multiset<std::string> MailedFiles(const SmtpTestServer& smtp, const std::vector<std::string>& names) {
        std::multiset<std::string> found;
        for (const auto& m : smtp.Messages())
            for (const auto& name : names)
                if (m.data.find(name) != std::string::npos) found.insert(name);
        return found;
    }
    std::vector<std::string> XmlNames() {
        std::vector<std::string> names;
        for (int32_t id : {a, b, c}) names.push_back(std::filesystem::path(Cfd(id, "CFDFileXML")).filename().string());
        return names;
    }

    int32_t a = 0, b = 0, c = 0;
    std::string ids;
};

// Two `mail --pending` at once over a slow server: each owed mail is
// delivered once, both runs end well, and none is owed after them.
TEST_F(MailCommand, TwoPendingRunsAtOnceDeliverEachOwedMailOnce) {
    StampedWithMailsOwed();
    SmtpTestServer slow(SmtpTestServer::Mode::Slow, 0.1);
    UseSmtp(slow.Port());
    const auto first = Start("mail --pending" + Db(), temp->path() / "first.log");
    const auto second = Start("mail --pending" + Db(), temp->path() / "second.log");
    EXPECT_EQ(ExitOf(first), 0) << ReadFileBytes(temp->path() / "first.log");
    EXPECT_EQ(ExitOf(second), 0) << ReadFileBytes(temp->path() / "second.log");
    const auto names = XmlNames();
    EXPECT_EQ(MailedFiles(slow, names), std::multiset<std::string>(names.begin(), names.end()));
    EXPECT_EQ(slow.Messages().size(), 3u);
    for (int32_t id : {a, b, c}) {
        EXPECT_EQ(Cfd(id, "CFDMailPending"), "");
        EXPECT_EQ(Cfd(id, "CFDMailClaim"), "");
    }
}

// `mail --ids` over a stamped record of each version and kind mails it
// again, and counts it sent because the server took it: the message is
// there, with the record's XML.
TEST_F(MailCommand, EachVersionAndKindIsMailedAgainAndCountedByTheServersMessage) {
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    struct Road {
        const char* what;
        std::string stamp, kind;
        int32_t id;
        const char* version;  // the host's "CFDIAnexo20" while it is stamped
    };
    const Road roads[] = {
        {"4.0 invoice", "stamp", "", a, "4.0"},
        {"3.3 invoice", "stamp", "", b, "3.3"},
        {"3.2 invoice", "stamp --cfdi 3.2", "", c, "4.0"},
        {"3.2 payroll receipt", "stamp --cfdi 3.2", " --type 11", payroll.at("N-1"), "4.0"},
        {"payment receipt", "stamp", " --type 31", 6801, "4.0"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        engine->SaveDefaultValue("CFDIAnexo20", Variant(road.version));
        const std::string id = std::to_string(road.id);
        ASSERT_EQ(Fiscora(road.stamp + road.kind + " --ids " + id + Service() + " --out " + out.string()), 0) << output;
        engine->SaveDefaultValue("CFDIAnexo20", Variant("4.0"));
        const std::string xml = Str(engine->DLookup(
            "CFDFileXML", "docDocumentCFD",
            road.kind == " --type 31" ? "FinancialOperationID=" + id + " AND DocumentID = 0" : "DocumentID=" + id));
        ASSERT_FALSE(xml.empty());
        const std::size_t before = smtp.Messages().size();
        EXPECT_EQ(Fiscora("mail" + road.kind + " --ids " + id + Db()), 0) << output;
        EXPECT_NE(output.find("1 correo enviado, 0 no enviados"), std::string::npos) << output;
        ASSERT_EQ(smtp.Messages().size(), before + 1) << output;
        EXPECT_NE(smtp.Messages().back().data.find(std::filesystem::path(xml).filename().string()), std::string::npos);
    }
}

// A receipt of several payments is one mail under its own name (the first
// payment's series and folio, which the receipt carries), whichever of its
// payments are asked for and in whatever order; owed on another of its
// payments, it goes once and is owed on none after.
TEST_F(MailCommand, AReceiptOfSeveralPaymentsIsMailedOnceUnderItsOwnName) {
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    ASSERT_EQ(Fiscora("stamp --type 31 --ids 6881,6882 --one-receipt" + Service() + " --out " + out.string()), 0)
        << output;
    const auto receipt = [&](int32_t payment, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD",
                                   "FinancialOperationID=" + std::to_string(payment) + " AND DocumentID = 0"));
    };
    ASSERT_EQ(receipt(6881, "CFDIFolioFiscal"), receipt(6882, "CFDIFolioFiscal"));
    const std::string named = Str(engine->DLookup("FolioPrefix", "docFinancialOperation", "FinancialOperationID=6881")) +
                              "-" +
                              Str(engine->DLookup("DocumentNumber", "docFinancialOperation", "FinancialOperationID=6881"));
    const std::string other = Str(engine->DLookup("FolioPrefix", "docFinancialOperation", "FinancialOperationID=6882")) +
                              "-" +
                              Str(engine->DLookup("DocumentNumber", "docFinancialOperation", "FinancialOperationID=6882"));
    const std::string xml = std::filesystem::path(receipt(6881, "CFDFileXML")).filename().string();
    for (const char* asked : {"6881,6882", "6882,6881", "6882"}) {
        SCOPED_TRACE(asked);
        const std::size_t before = smtp.Messages().size();
        EXPECT_EQ(Fiscora(std::string("mail --type 31 --ids ") + asked + Db()), 0) << output;
        EXPECT_NE(output.find("1 correo enviado, 0 no enviados"), std::string::npos) << output;
        ASSERT_EQ(smtp.Messages().size(), before + 1) << output;
        const std::string mail = smtp.Messages().back().data;
        EXPECT_NE(mail.find("Subject: Cobro Cliente " + named + " "), std::string::npos) << mail.substr(0, 600);
        EXPECT_EQ(mail.find(other), std::string::npos) << mail.substr(0, 600);
        EXPECT_NE(mail.find(xml), std::string::npos);
    }
    Sql("UPDATE docDocumentCFD SET CFDMailPending = 'el servidor no contestó' WHERE FinancialOperationID = 6882");
    const std::size_t before = smtp.Messages().size();
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_EQ(smtp.Messages().size(), before + 1) << output;
    EXPECT_NE(smtp.Messages().back().data.find("Subject: Cobro Cliente " + named + " "), std::string::npos);
    for (const int32_t payment : {6881, 6882}) EXPECT_EQ(receipt(payment, "CFDMailPending"), "") << payment;
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_NE(output.find("No hay correos pendientes."), std::string::npos) << output;
}

// A stamped record for which no mail was made (here a sales invoice asked
// for as a payroll receipt, which no collection loads as one) is never
// counted sent: it is named, the run says none went, exit 1.
TEST_F(MailCommand, ARecordNoMailWasMadeForIsNeverCountedSent) {
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    ASSERT_EQ(Fiscora("stamp --ids " + std::to_string(a) + Service() + " --out " + out.string()), 0) << output;
    const std::size_t before = smtp.Messages().size();
    EXPECT_EQ(Fiscora("mail --type 11 --ids " + std::to_string(a) + Db()), 1) << output;
    EXPECT_NE(output.find("0 correos enviados, 1 no enviado"), std::string::npos) << output;
    EXPECT_NE(output.find("A-1002: no se envió"), std::string::npos) << output;
    EXPECT_EQ(smtp.Messages().size(), before);
}

// A claim is honoured while its run lives and taken over once it is gone.
TEST_F(MailCommand, AClaimHoldsWhileItsRunLivesAndADeadRunsMailIsOwedAgain) {
    StampedWithMailsOwed();
    Sql("UPDATE docDocumentCFD SET CFDMailPending = NULL WHERE DocumentID <> " + std::to_string(a));
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    const std::string now = std::to_string(static_cast<long long>(std::time(nullptr)));
    // This test's own process: alive.
    Sql("UPDATE docDocumentCFD SET CFDMailClaim = " + SqlQuote(ThisRunId() + "#1@" + now) +
        " WHERE DocumentID = " + std::to_string(a));
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_NE(output.find(": otra corrida lo está enviando"), std::string::npos) << output;
    EXPECT_EQ(smtp.Messages().size(), 0u);
    EXPECT_NE(Cfd(a, "CFDMailPending"), "");

    // A process that is gone.
    pid_t gone = 0;
    const char* argv[] = {"/bin/true", nullptr};
    ASSERT_EQ(posix_spawn(&gone, "/bin/true", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ExitOf(gone);
    auto run = Split(ThisRunId(), "|");
    run[2] = std::to_string(gone);
    Sql("UPDATE docDocumentCFD SET CFDMailClaim = " + SqlQuote(Join(run, "|") + "#1@" + now) +
        " WHERE DocumentID = " + std::to_string(a));
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_NE(output.find("1 correo enviado, 0 no enviados"), std::string::npos) << output;
    EXPECT_EQ(smtp.Messages().size(), 1u);
    EXPECT_EQ(Cfd(a, "CFDMailPending"), "");
    EXPECT_EQ(Cfd(a, "CFDMailClaim"), "");
}

// A `stamp` run beside a `mail --pending` run that takes the document's
// mail the moment its stamp is recorded (here the test's own live claim,
// written by a trigger on the record): the stamp run leaves the mail to that
// run and says so; it is no mail of its own still owed.
TEST_F(MailCommand, AStampRunLeavesAMailAnotherRunIsSendingAndOwesNone) {
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    const std::string claim = ThisRunId() + "#1@" + std::to_string(static_cast<long long>(std::time(nullptr)));
    const std::string take = "UPDATE docDocumentCFD SET CFDMailClaim = " + SqlQuote(claim) +
                             ", CFDMailPending = " + SqlQuote(output::kMailInFlight) + " WHERE rowid = NEW.rowid;";
    Sql("CREATE TRIGGER otherRunTakesTheMail AFTER UPDATE OF CFDStatusID ON docDocumentCFD WHEN NEW.CFDStatusID = 3 "
        "AND OLD.CFDStatusID <> 3 BEGIN " + take + " END");
    Sql("CREATE TRIGGER otherRunTakesTheNewMail AFTER INSERT ON docDocumentCFD WHEN NEW.CFDStatusID = 3 BEGIN " + take +
        " END");
    EXPECT_EQ(Fiscora("stamp --ids " + std::to_string(a) + Service() + " --out " + out.string()), 0) << output;
    EXPECT_NE(output.find("A-1002: timbrado; su correo lo envía otra corrida"), std::string::npos) << output;
    EXPECT_NE(output.find("1 timbrado, 0 no timbrados\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("correo pendiente"), std::string::npos) << output;
    EXPECT_EQ(smtp.Messages().size(), 0u) << "the other run sends it";
    EXPECT_EQ(Cfd(a, "CFDMailClaim"), claim);
}

// `stamp` killed while its mail is with a server that never answers: the
// document is stamped, its row names its XML file, its mail is owed; then
// `mail --pending` delivers it once.
// A mail server that refuses the login quoting what it was sent (the
// password's Base64 under AUTH LOGIN, the whole login's under AUTH PLAIN), or
// the password in a form of its own (hex, spaced hex, four URL layers, "&#NN",
// "=XX", Base64 of Base64, UTF-16 as "\xNN", "\xNN") or split over a
// multi-line "535-" reply: the refusal is told by its codes and the mail
// stays owed, and neither the password nor any of those forms is in the row,
// the activity log or the run's output.
TEST_F(MailCommand, AServerQuotingTheLoginInItsRefusalNeverLeavesThePasswordAnywhere) {
    StampedWithMailsOwed();
    const std::string user = "facturas", password = "clave secreta \xC3\xB1";
    engine->SaveDefaultValue("SmtpUser", Variant(user));
    engine->SaveDefaultValue("SmtpPassword", Variant(engine->Cipher().Encrypt(password)));
    const std::string nul(1, '\0');
    const std::vector<WatchedSecret> secrets = {{"password", password},
                                                {"AUTH PLAIN login", nul + user + nul + password}};
    struct Server {
        std::string what;
        std::function<std::unique_ptr<SmtpTestServer>()> start;
    };
    std::vector<Server> servers = {
        {"AUTH PLAIN", [] { return std::make_unique<SmtpTestServer>(SmtpTestServer::Mode::QuoteLoginPlain); }},
        {"AUTH LOGIN", [] { return std::make_unique<SmtpTestServer>(SmtpTestServer::Mode::QuoteLoginLogin); }},
    };
    for (const char* form : {"hex", "spacedhex", "url4", "ncr", "qp", "b64b64", "utf16", "xnn", "split"})
        servers.push_back({std::string("AUTH LOGIN quoted ") + form, [form] {
                               return std::make_unique<SmtpTestServer>(SmtpTestServer::QuotePassword{form});
                           }});
    for (const Server& server : servers) {
        SCOPED_TRACE(server.what);
        const std::unique_ptr<SmtpTestServer> smtp = server.start();
        UseSmtp(smtp->Port());
        EXPECT_NE(Fiscora("mail --ids " + std::to_string(a) + Db()), 0) << output;
        // The answer to the login is told by its codes alone, never its text.
        EXPECT_NE(output.find("no acept\xC3\xB3 el usuario 'facturas': 535 5.7.8 (el texto de la respuesta al acceso "
                              "no se muestra)"),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("Authentication failed"), std::string::npos) << output;
        const std::filesystem::path logFile = ResourcesDir() / "LogCFDI2.txt";
        const std::string log = std::filesystem::exists(logFile) ? ReadFileBytes(logFile.string()) : "";
        const std::string owed = Cfd(a, "CFDMailPending");
        EXPECT_FALSE(owed.empty()) << "the mail is still owed";
        for (const auto& [where, text] : {std::pair<const char*, std::string>{"the run's output", output},
                                          {"the activity log", log}, {"CFDMailPending", owed}})
            for (const std::string& leak : SecretLeaks(text, secrets)) ADD_FAILURE() << leak << " in " << where;
    }
}

// A mail server that says the run's secrets in every reply and refuses the
// sender, a recipient or the message quoting them again over a multi-line
// reply: the refusal is told past the seam, and none of them is in the row,
// the activity log or the run's output.
TEST_F(MailCommand, AServerSayingTheRunsSecretsInItsRepliesNeverLeavesThemAnywhere) {
    StampedWithMailsOwed();
    const std::string user = "facturas", password = "OtraClave-9f3k2";
    engine->SaveDefaultValue("SmtpUser", Variant(user));
    engine->SaveDefaultValue("SmtpPassword", Variant(engine->Cipher().Encrypt(password)));
    const std::vector<WatchedSecret> secrets = {{"the mail password", password}};
    for (const char* step : {"mail", "rcpt", "data"}) {
        SCOPED_TRACE(step);
        SmtpTestServer smtp(SmtpTestServer::SaySecrets{step, {password}});
        UseSmtp(smtp.Port());
        EXPECT_NE(Fiscora("mail --ids " + std::to_string(a) + Db()), 0) << output;
        EXPECT_NE(output.find("refused: "), std::string::npos) << "the refusal is told: " << output;
        const std::filesystem::path logFile = ResourcesDir() / "LogCFDI2.txt";
        const std::string log = std::filesystem::exists(logFile) ? ReadFileBytes(logFile.string()) : "";
        const std::string owed = Cfd(a, "CFDMailPending");
        EXPECT_FALSE(owed.empty()) << "the mail is still owed";
        for (const auto& [where, text] : {std::pair<const char*, std::string>{"the run's output", output},
                                          {"the activity log", log}, {"CFDMailPending", owed}})
            for (const std::string& leak : SecretLeaks(text, secrets)) ADD_FAILURE() << leak << " in " << where;
    }
}

TEST_F(MailCommand, AKillDuringTheMailStepOfStampLeavesTheMailOwed) {
    const std::string id = std::to_string(a);
    SmtpTestServer stalling{SmtpTestServer::StallAfterData{}};
    UseSmtp(stalling.Port());
    engine->SaveDefaultValue("SmtpTimeout", Variant("600"));
    const pid_t run = Start("stamp --ids " + id + Service() + " --out " + out.string(), temp->path() / "stamp.log");
    const bool held = WaitFor([&] { return stalling.StalledMessages() == 1; });
    ::kill(run, SIGKILL);
    ExitOf(run);
    ASSERT_TRUE(held) << ReadFileBytes(temp->path() / "stamp.log");
    EXPECT_EQ(Cfd(a, "CFDStatusID"), "3");
    const std::string xml = Cfd(a, "CFDFileXML");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_regular_file(xml, ec)) << xml.substr(0, 80);
    EXPECT_EQ(Cfd(a, "CFDMailPending"), output::kMailInFlight);

    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    ASSERT_EQ(smtp.Messages().size(), 1u);
    EXPECT_NE(smtp.Messages()[0].data.find(std::filesystem::path(xml).filename().string()), std::string::npos);
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_NE(output.find("No hay correos pendientes."), std::string::npos) << output;
    EXPECT_EQ(smtp.Messages().size(), 1u);
}

// A run killed after the stamp is recorded and before its mail step (at the
// record, or once the XML is written): the mail is owed from the record on,
// and `mail --pending` delivers it once.
TEST_F(MailCommand, AKillBetweenTheRecordAndTheMailStepLeavesTheMailOwed) {
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    std::size_t delivered = 0;
    for (const auto& [step, id] : {std::pair<std::string, int32_t>{"record", a}, {"files", b}}) {
        SCOPED_TRACE(step);
        TmuxSession::Shell(TestHooksAssignment() + " FISCORA_STAMP_KILL_AT=" + step + " FISCORA_HOME=" + ResourcesDir().string() + " " +
                           binary.string() + " stamp --ids " + std::to_string(id) + Service() + " --out " +
                           out.string() + " </dev/null 2>&1");
        EXPECT_EQ(Cfd(id, "CFDStatusID"), "3");
        EXPECT_EQ(smtp.Messages().size(), delivered) << "the run died before its mail step";
        EXPECT_EQ(Cfd(id, "CFDMailPending"), output::kMailNotTried);
        EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
        EXPECT_EQ(smtp.Messages().size(), ++delivered) << output;
        EXPECT_EQ(Cfd(id, "CFDMailPending"), "");
    }
}

// Ctrl-C during `mail`: the mail in course is finished (its answer waited
// for), the rest is not tried and stays owed, the run says so, exit 1.
TEST_F(MailCommand, CtrlCStopsAfterTheMailInCourseAndLeavesTheRestOwed) {
    ASSERT_EQ(Fiscora("stamp --ids " + ids + Service() + " --out " + out.string()), 0) << output;
    SmtpTestServer slow(SmtpTestServer::Mode::Slow, 0.3);
    UseSmtp(slow.Port());
    const auto log = temp->path() / "mail.log";
    const pid_t run = Start("mail --ids " + ids + Db(), log);
    // The server keeps the first message, then answers it 0.3 s later.
    const bool first = WaitFor([&] { return !slow.Messages().empty(); });
    ::kill(run, SIGINT);
    EXPECT_EQ(ExitOf(run), 1);
    ASSERT_TRUE(first);
    const std::string said = ReadFileBytes(log);
    EXPECT_NE(said.find("Detenido con Ctrl-C: 1 correo enviado, 0 no enviados, 2 sin intentar: Factura B-2001, "
                        "Factura B-2003 (quedan pendientes: fiscora mail --pending)"),
              std::string::npos)
        << said;
    EXPECT_EQ(slow.Messages().size(), 1u);
    EXPECT_EQ(Cfd(a, "CFDMailPending"), "");
    for (int32_t id : {b, c}) EXPECT_EQ(Cfd(id, "CFDMailPending"), "el envío se detuvo (Ctrl-C) antes de llegar a este documento");

    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    EXPECT_EQ(Fiscora("mail --pending" + Db()), 0) << output;
    EXPECT_NE(output.find("2 correos enviados, 0 no enviados"), std::string::npos) << output;
    EXPECT_EQ(smtp.Messages().size(), 2u);
}

// Ctrl-C while a server holds the mail in course without answering: the
// first is heard at once (not after the server's timeout) and says what goes
// on; a second ends the run there, naming the mail in course and those not
// tried, which stay owed.
TEST_F(MailCommand, CtrlCIsHeardAtOnceWhileTheServerStalls) {
    StampedWithMailsOwed();
    SmtpTestServer stalling{SmtpTestServer::StallAfterData{}};
    UseSmtp(stalling.Port());
    engine->SaveDefaultValue("SmtpTimeout", Variant("600"));
    const auto log = temp->path() / "mail.log";
    const pid_t run = Start("mail --pending" + Db(), log);
    ASSERT_TRUE(WaitFor([&] { return stalling.StalledMessages() == 1; })) << ReadFileBytes(log);
    ::kill(run, SIGINT);
    const std::string notice = "Ctrl-C: el envío se detiene tras el correo en curso (Factura A-1002";
    // Heard while the server still holds the message (its timeout is ten minutes away).
    EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(log).find(notice) != std::string::npos; })) << ReadFileBytes(log);
    EXPECT_EQ(stalling.StalledMessages(), 1);
    ::kill(run, SIGINT);
    int status = 0;
    ::waitpid(run, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    const std::string said = ReadFileBytes(log);
    EXPECT_NE(said.find("fiscora: terminado con Ctrl-C: 0 correos enviados; el de Factura A-1002 estaba en curso y "
                        "queda pendiente; sin intentar: Factura B-2001, Factura B-2003 (fiscora mail --pending)"),
              std::string::npos)
        << said;
    for (int32_t id : {a, b, c}) EXPECT_NE(Cfd(id, "CFDMailPending"), "") << id;
}

// A row that names another document's XML (a restore, a hand edit) never
// sends it: the mail is refused naming the document and the file; one whose
// XML is broken and cannot be had again is refused too.
TEST_F(MailCommand, ForeignAndBrokenFilesAreNeverSent) {
    ASSERT_EQ(Fiscora("stamp --ids " + ids + Service() + " --out " + out.string()), 0) << output;
    SmtpTestServer smtp;
    UseSmtp(smtp.Port());
    const Variant blobs = engine->GetDefaultValue("UrlBlobsService");
    engine->SaveDefaultValue("UrlBlobsService", Variant("http://127.0.0.1:9/"));
    const std::string xmlA = Cfd(a, "CFDFileXML"), xmlB = Cfd(b, "CFDFileXML"), xmlC = Cfd(c, "CFDFileXML");
    const std::string bytesB = ReadFileBytes(xmlB);
    Sql("UPDATE docDocumentCFD SET CFDFileXML = " + SqlQuote(xmlB) + " WHERE DocumentID = " + std::to_string(a));
    WriteFileBytes(xmlC, ReadFileBytes(xmlC).substr(0, 1500));
    EXPECT_EQ(Fiscora("mail --ids " + std::to_string(a) + "," + std::to_string(c) + Db()), 1) << output;
    EXPECT_NE(output.find("A-1002: no se envió: el archivo " + xmlB + " es de otro comprobante (UUID " +
                          Cfd(b, "CFDIFolioFiscal") + "), no de Factura A-1002 (UUID " + Cfd(a, "CFDIFolioFiscal") + ")"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("B-2003: no se envió: archivo dañado de Factura B-2003 (UUID " + Cfd(c, "CFDIFolioFiscal") + ")"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("0 correos enviados, 2 no enviados"), std::string::npos) << output;
    EXPECT_EQ(smtp.Messages().size(), 0u);
    EXPECT_EQ(ReadFileBytes(xmlB), bytesB) << "the other document's file is left as it was";
    (void)xmlA;

    // With the file service back, the broken XML is fetched again and goes.
    engine->SaveDefaultValue("UrlBlobsService", blobs);
    EXPECT_EQ(Fiscora("mail --ids " + std::to_string(c) + Db()), 0) << output;
    ASSERT_EQ(smtp.Messages().size(), 1u);
    EXPECT_NE(ReadFileBytes(xmlC).find(Cfd(c, "CFDIFolioFiscal")), std::string::npos);
    EXPECT_NE(smtp.Messages()[0].data.find(std::filesystem::path(xmlC).filename().string()), std::string::npos);
}

} // namespace
} // namespace fiscora::test
