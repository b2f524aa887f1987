// `fiscora stamp --cfdi 3.2 --type 11` as a person runs it: in a
// pseudo-terminal (tmux) on the demo host, reading the progress bar and the
// result table. The first run starts the service simulator itself (--sim);
// the second stamps against the test's simulator, its answers let go in
// turns so the bar is read as it advances.
#include "tests/cli/CliFixture.h"
#include "tests/support/MimeParts.h"
#include "tests/support/StampTurns.h"
#include "tests/support/TerminalFixture.h"

#include "platform/db/Sql.h"

#include <iostream>
#include <iterator>
#include <regex>
#include <set>

namespace fiscora::test {
namespace {

class Terminal32 : public TerminalFixture<CliHost> {
protected:
    Terminal32() : TerminalFixture("cli32-test") {}
    void TearDown() override {
        if (turns) turns->GiveAll();
        TerminalFixture::TearDown();
    }
    void Start(const std::string& args) {
        screens.clear();
        tmux->Start("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() + " stamp --cfdi 3.2 --type 11" +
                        Db() + " --out " + out.string() + " " + args,
                    150, 50);
    }
    bool WaitForExit() {
        return tmux->WaitFor("EXIT:", 120, [&](const std::string& s) { screens.insert(s); });
    }
    // The counts the bar showed ("] 2/4" gives "2").
    std::set<std::string> BarCounts(const std::string& total) {
        std::set<std::string> counts;
        for (const auto& s : screens)
            for (size_t at = s.find("] "); at != std::string::npos; at = s.find("] ", at + 1)) {
                const size_t slash = s.find("/" + total, at);
                if (slash != std::string::npos && slash - at < 6) counts.insert(s.substr(at + 2, slash - at - 2));
            }
        return counts;
    }
    std::set<std::string> screens;
    std::shared_ptr<StampTurns> turns;
};

TEST_F(Terminal32, PayrollReceiptsStampedWithTheProgressBarAndTheResultTable) {
    const int32_t first = payroll.at("N-1"), second = payroll.at("N-2");
    StampedBefore("N-3");
    Start("--sim --ids " + std::to_string(first) + "," + std::to_string(second));
    ASSERT_TRUE(WaitForExit()) << tmux->Screen();
    std::string last = tmux->Screen();
    EXPECT_NE(last.find("EXIT:0"), std::string::npos) << last;
    EXPECT_NE(last.find("Simulador:"), std::string::npos) << last;
    EXPECT_NE(last.find("Documento"), std::string::npos) << last;
    EXPECT_NE(last.find("Resultado"), std::string::npos) << last;
    // Each row names the receipt by its kind and folio.
    for (const auto& [id, folio] : {std::pair{first, std::string("N-1")}, std::pair{second, std::string("N-2")}}) {
        EXPECT_NE(last.find("Recibo de Nómina " + folio + "  HECHO      Timbrado"), std::string::npos) << last;
        EXPECT_EQ(Cfd(id, "CFDStatusID"), "3") << Cfd(id, "CFDStatusError");
        EXPECT_EQ(Cfd(id, "Anexo20Ver"), "3.2");
    }
    // One count line for the run: the command's, not the window's besides.
    EXPECT_EQ(last.find("2 documentos timbrados"), std::string::npos) << last;
    EXPECT_NE(last.find("2 timbrados, 0 no timbrados"), std::string::npos) << last;

    // The rest of the pending receipts, each stamp let go once the bar shows
    // the count before it.
    turns = StampInTurns(sim->Sim());
    Start("--all-pending --service " + sim->BaseUrl());
    const auto seen = [&](const std::string& s) { screens.insert(s); };
    ASSERT_TRUE(tmux->WaitFor("] 0/2", 60, seen)) << tmux->Screen();
    turns->Give(1);
    ASSERT_TRUE(tmux->WaitFor("] 1/2", 60, seen)) << tmux->Screen();
    turns->Give(2);
    ASSERT_TRUE(WaitForExit()) << tmux->Screen();
    last = tmux->Screen();
    EXPECT_NE(last.find("EXIT:0"), std::string::npos) << last;
    // The bar was seen at more than one count while the batch ran.
    EXPECT_GE(BarCounts("2").size(), 2u) << last;
    EXPECT_NE(last.find("Terminado"), std::string::npos) << last;
    for (const std::string name : {"N-4", "N-5"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(last.find("Recibo de Nómina " + name + "  "), std::string::npos) << last;
        EXPECT_EQ(Cfd(payroll.at(name), "CFDStatusID"), "3");
    }
    // Neither the receipts of the first run nor the one stamped before.
    EXPECT_EQ(last.find("ID" + std::to_string(first) + " "), std::string::npos) << last;
    EXPECT_EQ(sim->Sim().Stamps().size(), 2u);
}

// A receipt whose series holds what drives a terminal (clear screen, cursor
// home, an OSC 8 link left open, a bare CR, backspaces, a bell, bidi
// overrides and isolates, a zero-width space), stamped on a terminal: the
// bar, the lines and the table show it as escapes, so the screen is never
// wiped and the table stays; of every byte the command wrote to the
// terminal, the bar's own redraw is the one control.
TEST_F(Terminal32, ASeriesHoldingControlsNeverDrivesTheTerminal) {
    const int32_t id = payroll.at("N-1");
    const std::string series = "\x1b[2J\x1b[H\x1b]8;;http://x\x07N\rX\b\b\a\xE2\x80\xAE" "R\xE2\x81\xA6" "I\xE2\x80\x8B";
    Sql("UPDATE docDocument SET FolioPrefix = " + SqlQuote(series) + " WHERE DocumentID = " + std::to_string(id));
    const std::string record = (temp->path() / "terminal.bytes").string();
    tmux->StartRecorded("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() +
                            " stamp --cfdi 3.2 --type 11 --ids " + std::to_string(id) + Service() + " --out " +
                            out.string(),
                        record, 150, 50);
    ASSERT_TRUE(WaitForExit()) << tmux->Screen();
    const std::string screen = tmux->Screen();
    // The screen was never cleared: the command's first lines and the table are there.
    EXPECT_NE(screen.find("Documento"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\\x1B[2J\\x1B[H\\x1B]8;;http://x\\x07N\\x0DX\\x08\\x08\\x07\\u202ER\\u2066I\\u200B"),
              std::string::npos)
        << screen;
    // The bytes as the command wrote them, once the shell's last line is in.
    std::string bytes;
    for (int tries = 0; tries < 200 && bytes.find("EXIT:") == std::string::npos; ++tries) {
        bytes = ReadFileBytes(record);
        if (bytes.find("EXIT:") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(bytes.find("EXIT:"), std::string::npos) << bytes;
    // The bar was drawn, its redraw never written as text.
    EXPECT_NE(bytes.find("\r\x1b[K"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("\\x0D\\x1B[K"), std::string::npos) << bytes;
    // The terminal turns each line break into CR LF.
    std::string read = Replace(Replace(bytes, "\r\x1b[K", ""), "\r\n", "\n");
    read = Replace(read, "\r\n", "\n");
    for (const char c : read) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE(byte < 0x20 && byte != '\n') << "byte " << static_cast<int>(byte) << " in:\n" << read;
    }
    for (const char* format : {"\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x80\x8B"})
        EXPECT_EQ(read.find(format), std::string::npos) << read;
}

// Piped (`fiscora ... | tee log`), the output's lines reach the terminal
// through the pipe: no bar is drawn on the terminal among them, and the
// pipe carries plain lines, one for each document.
TEST_F(Terminal32, PipedOutputIsPlainLinesWithNoBarAmongThem) {
    // The second document's request held at the service once the first
    // document's line is through: a bar drawn meanwhile would be on screen.
    turns = StampInTurns(sim->Sim());
    turns->Give(1);
    const std::filesystem::path log = temp->path() / "piped.log";
    screens.clear();
    tmux->Start("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() +
                    " stamp --cfdi 3.2 --type 11 --all-pending" + Service() + " --out " + out.string() + " | tee " +
                    log.string(),
                150, 50);
    ASSERT_TRUE(turns->WaitCalls(2)) << tmux->Screen();
    ASSERT_TRUE(tmux->WaitFor("[1/", 60, [&](const std::string& s) { screens.insert(s); })) << tmux->Screen();
    screens.insert(tmux->Screen());
    turns->GiveAll();
    ASSERT_TRUE(WaitForExit()) << tmux->Screen();
    EXPECT_GE(screens.size(), 2u);
    for (const auto& screen : screens) EXPECT_EQ(TmuxSession::LastBar(screen).second, -1) << screen;
    const std::string piped = ReadFileBytes(log);
    EXPECT_NE(piped.find("[1/"), std::string::npos) << piped;
    EXPECT_NE(piped.find(" timbrados, 0 no timbrados"), std::string::npos) << piped;
    EXPECT_EQ(piped.find('\r'), std::string::npos) << piped;
    EXPECT_EQ(piped.find("\x1b["), std::string::npos) << piped;
}

// On the database `fiscora demo` makes: its five payroll receipts, issued
// within the service's 72 hours, stamped by the command with the simulator it
// starts, each printed (HTML and PDF, by its module's print format) and mailed
// to its employee with its XML and PDF; a receipt whose print files are gone
// gets them again from `call CreateCFDPDF` and from `open --kind pdf`.
TEST_F(Terminal32, TheDemosPayrollReceiptsStamp) {
    const std::filesystem::path folder = temp->path() / "demo";
    std::filesystem::create_directories(folder);
    const std::string db = (folder / "fiscora-demo.db").string();
    const std::string made = TmuxSession::Shell("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() +
                                                " demo --db " + db + " --csd " + (TestDataDir() / "csd").string() +
                                                " </dev/null 2>&1; echo EXIT:$?");
    ASSERT_NE(made.find("EXIT:0"), std::string::npos) << made;
    ASSERT_NE(made.find("Recibos de nómina (CFDI 3.2): 5"), std::string::npos) << made;
    tmux->Start("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() +
                    " stamp --cfdi 3.2 --type 11 --all-pending --sim --db " + db,
                150, 50);
    ASSERT_TRUE(WaitForExit()) << tmux->Screen();
    const std::string last = tmux->Screen();
    EXPECT_NE(last.find("EXIT:0"), std::string::npos) << last;
    EXPECT_NE(last.find("5 timbrados, 0 no timbrados"), std::string::npos) << last;
    EXPECT_EQ(last.find("ERROR"), std::string::npos) << last;

    HostOptions options;
    options.databasePath = db;
    auto demoHost = HostEngine::Open(options);
    std::map<int32_t, std::filesystem::path> files;
    auto rs = demoHost->DataLayer()->GetRecordset(
        "SELECT d.DocumentID, c.CFDStatusID, c.CFDFileXML FROM docDocument d LEFT JOIN docDocumentCFD c ON "
        "c.DocumentID = d.DocumentID WHERE d.DocumentTypeID = 11");
    for (; !rs->Eof(); rs->MoveNext()) {
        SCOPED_TRACE("receipt " + Str(rs->Value("DocumentID")));
        EXPECT_EQ(Str(rs->Value("CFDStatusID")), "3");
        const std::filesystem::path xml = Str(rs->Value("CFDFileXML"));
        ASSERT_TRUE(std::filesystem::is_regular_file(xml)) << xml;
        for (const char* ext : {".html", ".pdf"}) {
            std::filesystem::path print = xml;
            EXPECT_TRUE(std::filesystem::is_regular_file(print.replace_extension(ext))) << print;
        }
        files[CLng(rs->Value("DocumentID"))] = xml;
    }
    demoHost->DataLayer()->Dispose(rs);
    demoHost.reset();
    ASSERT_EQ(files.size(), 5u);

    int payrollMails = 0;
    for (const auto& m : ReadOutbox(folder / "outbox", temp->path())) {
        bool payrollXml = false;
        for (const auto& [name, bytes] : m.attachments)
            payrollXml = payrollXml || (name.find("RECIBO_DE_NOMINA") != std::string::npos);
        if (!payrollXml) continue;
        SCOPED_TRACE(m.file + ": " + m.subject);
        ++payrollMails;
        EXPECT_TRUE(CarriesStampedXmlAndPdf(m));
        EXPECT_TRUE(m.to == "laura.mendez@example.com" || m.to == "carlos.ortega@example.com") << m.to;
        EXPECT_EQ(m.subject.rfind("Recibo de N\xC3\xB3mina ", 0), 0u) << m.subject;
    }
    EXPECT_EQ(payrollMails, 5);

    // Receipts stamped before whose print files are gone: each command makes
    // them again (an opener that only records stands in for the desktop's).
    const std::filesystem::path bin = temp->path() / "bin";
    std::filesystem::create_directories(bin);
    WriteFileBytes(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::vector<std::string> commands = {"call CreateCFDPDF --type 11 --ids ", "open --type 11 --kind pdf --ids "};
    auto receipt = files.begin();
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        std::filesystem::path html = receipt->second, pdf = receipt->second;
        html.replace_extension(".html");
        pdf.replace_extension(".pdf");
        std::filesystem::remove(html);
        std::filesystem::remove(pdf);
        const std::string run = TmuxSession::Shell("PATH=" + bin.string() + ":$PATH FISCORA_HOME=" +
                                                   ResourcesDir().string() + " " + binary.string() + " " + command +
                                                   std::to_string(receipt->first) + " --db " + db + " </dev/null 2>&1");
        ASSERT_TRUE(std::filesystem::is_regular_file(pdf)) << run;
        EXPECT_EQ(ReadFileBytes(pdf).rfind("%PDF-", 0), 0u);
        ++receipt;
    }
}

// Ctrl-C during the demo, the stop confirmed: the question comes first, the
// batch ends after the document in hand, the documents left are counted in
// one line, and the demo ends there (no 3.2 or 3.3 step) with a failing exit.
TEST_F(Terminal32, CtrlCStopsTheDemo) {
    const std::filesystem::path folder = temp->path() / "demo";
    std::filesystem::create_directories(folder);
    tmux->Start("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() + " demo --documents 60 --db " +
                    (folder / "fiscora-demo.db").string() + " --csd " + (TestDataDir() / "csd").string(),
                150, 50);
    // Keyed to a state that lasts: the first batch's bar (its sixty generated
    // invoices and more) at one document or more, with documents left. A
    // text seen only while one document runs ("] 1/") can be missed by a
    // loaded poller and then matched on a later batch, or not at all.
    ASSERT_TRUE(tmux->WaitUntil(
        [](const std::string& screen) {
            const auto [done, total] = TmuxSession::LastBar(screen);
            return total >= 60 && done >= 1 && done < total;
        },
        300))
        << tmux->Screen();
    tmux->SendKeys("C-c");
    ASSERT_TRUE(tmux->WaitFor("parar el proceso?", 120)) << tmux->Screen();
    tmux->Type("1");
    ASSERT_TRUE(WaitForExit()) << tmux->Screen();
    const std::string last = tmux->Screen();
    std::cout << "--- the demo stopped, as the terminal showed it ---\n" << last << "\n---\n";
    EXPECT_EQ(last.find("EXIT:0"), std::string::npos) << last;
    EXPECT_NE(last.find("EXIT:1"), std::string::npos) << last;
    // Heard at once ("se detendrá al terminar el documento actual"), then asked.
    const size_t question = last.find("parar el proceso?"), stop = last.find("se detendrá al terminar el documento actual");
    ASSERT_NE(stop, std::string::npos) << last;
    EXPECT_LT(stop, question) << last;
    // One line for the documents left, none for each of them.
    const std::regex summary("fiscora: [0-9]+ documentos no procesados \\(proceso detenido\\)");
    const auto lines = std::distance(std::sregex_iterator(last.begin(), last.end(), summary), std::sregex_iterator());
    EXPECT_EQ(lines, 1) << last;
    EXPECT_FALSE(std::regex_search(last, std::regex("ID[0-9]+( \\([^)]*\\))?: no procesado"))) << last;
    // A Ctrl-C that came while a request was at the service abandons it:
    // that document awaits the service's word, counted and shown as such.
    std::smatch count;
    ASSERT_TRUE(std::regex_search(last, count,
                                  std::regex("[0-9]+ timbrados?, 0 no timbrados, (1 espera respuesta del servicio "
                                             "\\(fiscora awaiting --ask\\), )?([0-9]+) no procesados \\(proceso "
                                             "detenido\\)")))
        << last;
    if (count[1].matched) {
        EXPECT_TRUE(std::regex_search(last, std::regex("\nFactura [^ ]+ +ESPERA +Enviado al servicio sin respuesta")))
            << last;
    }
    // The table tells the documents left in one line, as many as the count
    // says, none of them as an error nor a row each: the stop kept the run
    // from them.
    std::smatch left;
    ASSERT_TRUE(std::regex_search(last, left, std::regex("\ny ([0-9]+) m\xC3\xA1s no procesados?\n"))) << last;
    EXPECT_EQ(left[1].str(), count[2].str()) << last;
    EXPECT_FALSE(std::regex_search(last, std::regex("NO PROCESADO  se detuvo el proceso antes de timbrarlo"))) << last;
    EXPECT_FALSE(std::regex_search(last, std::regex("ERROR +no procesado"))) << last;
    // Nothing after the stop: neither the payroll rows nor the earlier
    // versions' invoices, and the demo says which of its steps it skipped.
    EXPECT_NE(last.find("Demostración detenida con Ctrl-C: no llegó a los recibos de nómina 3.2, los cobros para un "
                        "solo recibo y las facturas CFDI 3.3 y 3.2"),
              std::string::npos)
        << last;
    EXPECT_EQ(last.find("Recibos de nómina"), std::string::npos) << last;
    EXPECT_EQ(last.find("Facturas de versiones anteriores"), std::string::npos) << last;
}

// A demo in a terminal: a Ctrl-C once the 4.0 batch is over (while the demo
// adds the payroll receipts and stamps the earlier versions' invoices) is
// heard as in a batch: the notice at once, the question, and a line of what
// was left; the run ends 1, never killed (130).
class DemoTerminal : public TerminalFixture<CliHost> {
protected:
    DemoTerminal() : TerminalFixture("demo-ctrlc-test") {}
};

TEST_F(DemoTerminal, ACtrlCAfterTheBatchIsHeardAskedAndSaid) {
    const std::string db = (temp->path() / "demo" / "fiscora-demo.db").string();
    std::filesystem::create_directories(temp->path() / "demo");
    tmux->Start("FISCORA_HOME=" + ResourcesDir().string() + " " + binary.string() + " demo --db " + db + " --csd " +
                    (TestDataDir() / "csd").string(),
                150, 50);
    ASSERT_TRUE(tmux->WaitUntil([](const std::string& s) { return s.find("timbrados, 0 no timbrados") != std::string::npos; },
                                120))
        << tmux->Screen();
    tmux->SendKeys("C-c");
    ASSERT_TRUE(tmux->WaitFor("¿Está seguro de querer parar el proceso?", 60)) << tmux->Screen();
    std::string screen = tmux->Screen();
    // The notice came before the question (the demo's own between its steps, or a batch window's).
    EXPECT_TRUE(screen.find("Ctrl-C: la demostración se detendrá al terminar el paso en curso") != std::string::npos ||
                screen.find("Ctrl-C: el proceso se detendrá al terminar el documento actual") != std::string::npos)
        << screen;
    tmux->Type("1");
    ASSERT_TRUE(tmux->WaitFor("EXIT:", 120)) << tmux->Screen();
    screen = tmux->Screen();
    EXPECT_NE(screen.find("EXIT:1"), std::string::npos) << screen;
    EXPECT_TRUE(screen.find("Demostración detenida con Ctrl-C: las facturas CFDI 3.3 y 3.2 no se timbraron") !=
                    std::string::npos ||
                screen.find("Detenido con Ctrl-C: la factura CFDI 3.2 no se timbró") != std::string::npos)
        << screen;
    // What was stopped was not done afterwards: no 3.2 invoice stamped.
    HostOptions options;
    options.databasePath = db;
    auto host = HostEngine::Open(options);
    EXPECT_EQ(Str(host->DLookup("Count(*)", "docDocumentCFD", "Anexo20Ver = '3.2' AND CFDStatusID = 3")), "0");
}

} // namespace
} // namespace fiscora::test
