// The windows of the stamping batch: their own rules, and how the console draws them.
#include "tests/entry/EntryFixture.h"

#include "entry/forms/frmCaptcha.h"
#include "entry/forms/frmDocumentType.h"
#include "entry/forms/frmProgress.h"

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace fiscora::test {
namespace {

class Windows : public EntryFixture {
protected:
    void TearDown() override {
        frmProgress::Unload();
        EntryFixture::TearDown();
    }
    void Formats(const std::string& values) {
        Sql("DELETE FROM engModulePrintFormat WHERE ModuleID = 7");
        if (!values.empty())
            Sql("INSERT INTO engModulePrintFormat (PrintFormatID, ModuleID, FormatName, FormatIsDefault) VALUES " + values);
    }
};

TEST_F(Windows, PrintFormatsByNameWithTheDefaultSelected) {
    Formats("(11, 7, 'B', 1), (12, 7, 'A', 0), (13, 7, 'C', 0)");
    frmDocumentType w;
    w.ModuleID = 7;
    ui->QueuePrintFormat({false, 11});
    w.Show();
    ASSERT_EQ(w.Options().size(), 3u);
    EXPECT_EQ(w.Options()[0].name, "A");
    EXPECT_EQ(w.Options()[1].name, "B");
    EXPECT_TRUE(w.Options()[1].isDefault);
    EXPECT_FALSE(w.Options()[2].isDefault);
    EXPECT_FALSE(w.Cancelled);
    EXPECT_EQ(w.PrintFormatID, 11);

    // OK without a choice is refused with a message; the window stays and a
    // later choice counts. Cancel leaves Cancelled.
    ui->ClearCalls();
    ui->QueuePrintFormat({false, 0});
    ui->QueuePrintFormat({false, 13});
    w.Show();
    auto boxes = ui->CallsOf("MsgBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Tiene que escoger un documento en la lista");
    EXPECT_EQ(boxes[0].title, "Validación");
    EXPECT_EQ(w.PrintFormatID, 13);
    frmDocumentType cancelled;
    cancelled.ModuleID = 7;
    ui->QueuePrintFormat({true, 0});
    cancelled.Show();
    EXPECT_TRUE(cancelled.Cancelled);

    // The step the drivers and writers share: 0, 1 or a choice.
    Formats("");
    EXPECT_EQ(frmDocumentType::ChooseForModule(7), 0);
    Formats("(21, 7, 'Única', 0)");
    ui->ClearCalls();
    EXPECT_EQ(frmDocumentType::ChooseForModule(7), 21);
    EXPECT_TRUE(ui->CallsOf("ChoosePrintFormat").empty());
}

TEST_F(Windows, ConfirmationKeyIsStoredOnlyWhenConfirmed) {
    // The service's confirmation page, on a loopback server of its own.
    httplib::Server server;
    std::atomic<int> hits{0};
    server.Get("/confirm", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("<html><body><img src='x.png'/> Capture el texto</body></html>", "text/html");
    });
    server.set_keep_alive_max_count(1);  // one exchange a connection: stopping waits for no idle one
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    struct Stop {
        httplib::Server& s;
        std::thread& t;
        ~Stop() {
            s.stop();
            t.join();
        }
    } stop{server, serving};
    const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/confirm";
    Sql("UPDATE docDocumentCFD SET CFDStatusID = -2, CFDResponseValue = '" + page + "' WHERE DocumentID = 2");
    Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID) VALUES (0, 77, 0)");
    frmProgress& w = frmProgress::Instance();
    w.AddRow({"ID2", "Factura ID2", 3, "", "", ""});
    w.AddRow({"FO77", "Cobro Cliente ID77", 2, "Timbrado", "", ""});

    // The confirmation button shows for a refused stamp only.
    w.SelectRow(1);
    w.lv_ItemClick();
    EXPECT_TRUE(w.State().confirmVisible);
    w.SelectRow(2);
    w.lv_ItemClick();
    EXPECT_FALSE(w.State().confirmVisible);

    // Cancel stores nothing; OK stores the text typed, an empty one too.
    w.SelectRow(1);
    ui->QueueConfirmationKey({true, "ignored", 0});
    w.cmdConfirmarCFDI_Click();
    EXPECT_TRUE(engine->DLookup("CFDClaveConfirmacion", "docDocumentCFD", "DocumentID=2").IsNull());
    ui->QueueConfirmationKey({false, "K7Q2", 2});
    w.cmdConfirmarCFDI_Click();
    EXPECT_EQ(Str(engine->DLookup("CFDClaveConfirmacion", "docDocumentCFD", "DocumentID=2")), "K7Q2");
    auto asked = ui->CallsOf("AskConfirmationKey");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].text, page);
    EXPECT_NE(asked[1].title.find("Capture el texto"), std::string::npos);
    EXPECT_EQ(hits.load(), 4);  // loaded with each window, and again for each of the two refreshes
    // A payment row stores into the payment's row.
    w.SelectRow(2);
    ui->QueueConfirmationKey({false, "", 0});
    w.cmdConfirmarCFDI_Click();
    EXPECT_EQ(Str(engine->DLookup("CFDClaveConfirmacion", "docDocumentCFD", "FinancialOperationID=77")), "");
    EXPECT_FALSE(engine->DLookup("CFDClaveConfirmacion", "docDocumentCFD", "FinancialOperationID=77").IsNull());

    // Without a row: the message.
    ui->ClearCalls();
    w.SelectRow(0);
    w.cmdConfirmarCFDI_Click();
    w.cmdOpenDocument_Click();
    ASSERT_EQ(ui->CallsOf("MsgBox").size(), 2u);
    EXPECT_EQ(ui->CallsOf("MsgBox")[0].text, "Tiene que escoger un elemento en la lista");
}

TEST_F(Windows, DoubleClickCopiesTheStoredXml) {
    Sql("UPDATE docDocumentCFD SET CFDFileXML = '<cfdi/>' WHERE DocumentID = 2");
    frmProgress& w = frmProgress::Instance();
    w.AddRow({"ID2", "Factura ID2", 2, "Timbrado", "", ""});
    w.AddRow({"ID3", "Factura ID3", 1, "x", "", ""});
    w.SelectRow(2);  // no XML stored: no question
    w.lv_DblClick();
    EXPECT_TRUE(ui->Calls().empty());
    w.SelectRow(1);
    ui->QueueMsgBoxAnswer(vbYes);
    w.lv_DblClick();
    EXPECT_EQ(ui->ClipboardText(), "<cfdi/>");
    EXPECT_EQ(ui->CallsOf("MsgBox").back().text, "XML copiado en el porta papeles con éxito");
    // Nothing to export.
    frmProgress::Unload();
    ui->ClearCalls();
    frmProgress::Instance().cmdExportToNotepad_Click();
    EXPECT_EQ(ui->CallsOf("MsgBox").at(0).text, "No hay nada que exportar");
}

// The console: one line per document when the output is not a terminal, a
// bar redrawn in place on a terminal, the table at the end, Ctrl-C as the
// stop button.
TEST(ConsoleProgress, LinesOrBarThenTable) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal);
        std::istringstream in;
        std::ostringstream out;
        auto console = std::make_shared<ConsoleUserInterface>(in, out, false, terminal);
        ScopedUserInterface scope(console);
        Settings().gStopRequest = false;
        frmProgress& w = frmProgress::Instance();
        w.SetStatusBar1(2, 0);
        w.Show();
        w.SetStatus1("Factura ID1 (1/2)");
        w.AddRow({"ID1", "Factura ID1", 2, "Timbrado", "", ""});
        w.SetStatusBar1Value(1);
        ConsoleUserInterface::RaiseInterrupt();
        DoEvents();  // Ctrl-C presses the stop button
        EXPECT_TRUE(Settings().gStopRequest);
        w.SetStatus1("Factura ID2 (2/2)");
        w.AddRow({"ID2", "Factura ID2", 1, "RFC Receptor no válido", "", ""});
        w.SetStatus1("Terminado");
        // The window's own wording ("0 documento cancelado") reads in the plural on the terminal.
        w.SetSummary(2, "0 documento cancelado");
        w.ShowEndButtons();
        const std::string text = out.str();
        EXPECT_NE(text.find("\n0 documentos cancelados\n"), std::string::npos) << text;
        if (terminal) {
            EXPECT_NE(text.find("\r\x1b[K["), std::string::npos);
            EXPECT_NE(text.find("] 1/2"), std::string::npos);
            EXPECT_EQ(text.find("[1/2] Factura ID1"), std::string::npos);
        } else {
            EXPECT_NE(text.find("[1/2] Factura ID1: Timbrado\n"), std::string::npos) << text;
            EXPECT_NE(text.find("[2/2] Factura ID2: ERROR - RFC Receptor no válido\n"), std::string::npos);
            EXPECT_EQ(text.find('\r'), std::string::npos);
        }
        EXPECT_NE(text.find("Documento    Resultado  Mensaje\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Factura ID2  ERROR      RFC Receptor no válido\n"), std::string::npos) << text;
        frmProgress::Unload();
        Settings() = ThreadSettings{};
    }
}

// The bar's time left: none until there is one worth showing (the first
// document done at once leaves nothing to reckon from, never "~0:00").
TEST(ConsoleProgress, NoTimeLeftBeforeThereIsOne) {
    std::istringstream in;
    std::ostringstream out;
    auto console = std::make_shared<ConsoleUserInterface>(in, out, false, true);
    ScopedUserInterface scope(console);
    frmProgress& w = frmProgress::Instance();
    w.SetStatusBar1(14, 0);
    w.Show();
    w.SetStatus1("Factura B-2001 (2/14)");
    w.SetStatusBar1Value(1);
    const std::string text = out.str();
    EXPECT_NE(text.find("] 1/14  0:00  Factura B-2001 (2/14)"), std::string::npos) << text;
    EXPECT_EQ(text.find("faltan"), std::string::npos) << text;
    frmProgress::Unload();
    Settings() = ThreadSettings{};
}

// A second Ctrl-C ends the process with a line of what was left: the
// document the batch line names is "en curso" only while its row is not in
// (once stamped, filed and mailed, its row is added before the next document
// begins, and it is done).
TEST(ConsoleProgressDeathTest, ASecondCtrlCNamesOnlyTheDocumentInHand) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The line as a pattern (the end of the line is part of it).
    const struct {
        int rows;
        bool stampedInHand;  // the window counted its stamp; its files and mail were in course
        const char* left;
    } cases[] = {
        {1, false, "terminado con Ctrl-C: 1 de 3 hechos, 2 sin terminar \\(Factura B-2001 estaba en curso\\)\n"},
        {2, false, "terminado con Ctrl-C: 2 de 3 hechos, 1 sin terminar\n"},
        {1, true,
         "terminado con Ctrl-C: 2 de 3 hechos, 1 sin terminar \\(Factura B-2001: timbrado; lo que le faltaba lo "
         "completa otra corrida: fiscora mail --pending envía su correo\\)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        EXPECT_EXIT(
            {
                std::istringstream in;
                std::ostringstream out;
                auto console = std::make_shared<ConsoleUserInterface>(in, out, false, false);
                ScopedUserInterface scope(console);
                ConsoleUserInterface::InstallInterruptHandler();
                frmProgress& w = frmProgress::Instance();
                w.SetStatusBar1(3, 0);
                w.Show();
                w.SetStatus1("Factura A-1002 (1/3)");
                w.SetSummary(1, "1 documento timbrado");
                w.AddRow({"ID1", "Factura A-1002", 2, "Timbrado", "", ""});
                w.SetStatus1("Factura B-2001 (2/3)");
                if (c.stampedInHand) w.SetSummary(1, "2 documentos timbrados");
                if (c.rows > 1) w.AddRow({"ID2", "Factura B-2001", 2, "Timbrado", "", ""});
                std::raise(SIGINT);
                std::raise(SIGINT);
                std::exit(0);
            },
            testing::KilledBySignal(SIGINT), c.left);
    }
}

// A second Ctrl-C counts every document of the run, not the window's alone:
// the windows still to come (a run's payment receipts after its invoices)
// and a run no window counts (the silent road, the wait for the service's
// token before the first row), with what the run adds after the count (the
// command that asks about a text left without an answer, the steps the run
// will not reach).
TEST(ConsoleProgressDeathTest, ASecondCtrlCCountsEveryDocumentOfTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        bool window;
        long doneBefore;  // the earlier windows' documents, which the window shown does not count
        const char* left;
    } cases[] = {
        {true, 0, "terminado con Ctrl-C: 1 de 17 hechos, 16 sin terminar \\(Factura B-2001 estaba en curso\\); lo "
                  "enviado espera: fiscora awaiting\n"},
        {true, 3, "terminado con Ctrl-C: 4 de 17 hechos, 13 sin terminar \\(Factura B-2001 estaba en curso\\); lo "
                  "enviado espera: fiscora awaiting\n"},
        {false, 2, "terminado con Ctrl-C: 2 de 17 hechos, 15 sin terminar; lo enviado espera: fiscora awaiting\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        EXPECT_EXIT(
            {
                std::istringstream in;
                std::ostringstream out;
                auto console = std::make_shared<ConsoleUserInterface>(in, out, false, false);
                ScopedUserInterface scope(console);
                ConsoleUserInterface::InstallInterruptHandler();
                // Three invoices in this window, fourteen receipts after it.
                ConsoleUserInterface::SetRunLeft([done = c.doneBefore] {
                    return ConsoleUserInterface::RunLeft{17, done, "; lo enviado espera: fiscora awaiting"};
                });
                if (c.window) {
                    frmProgress& w = frmProgress::Instance();
                    w.SetStatusBar1(3, 0);
                    w.Show();
                    w.SetStatus1("Factura A-1002 (1/3)");
                    w.AddRow({"ID1", "Factura A-1002", 2, "Timbrado", "", ""});
                    w.SetStatus1("Factura B-2001 (2/3)");
                }
                std::raise(SIGINT);
                std::raise(SIGINT);
                std::exit(0);
            },
            testing::KilledBySignal(SIGINT), c.left);
    }
}

} // namespace
} // namespace fiscora::test
