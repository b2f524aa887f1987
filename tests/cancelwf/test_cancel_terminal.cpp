// `fiscora cancel` as a person runs it: in a pseudo-terminal (tmux), choosing
// the reason on the screen and reading the result table.
#include "tests/cancelwf/CancelTerminalFixture.h"

#include "platform/runtime/Strings.h"

namespace fiscora::test {
namespace {

class CancelTerminal : public CancelTerminalFixture {
protected:
    CancelTerminal() : CancelTerminalFixture("cancel-test") {}
    std::string Screen() { return tmux->Screen(); }
    bool WaitFor(const std::string& text, int seconds = 60) { return tmux->WaitFor(text, seconds); }
    void Type(const std::string& keys) { tmux->Type(keys); }
};

TEST_F(CancelTerminal, ReasonChosenOnScreenAndResultTableShown) {
    const int32_t doc = Id("A", "1002");
    Stamp(std::to_string(doc));
    sim::SetNeedsAcceptance(sim->Sim(), Uuid(doc), false);
    StartCancel("--ids " + std::to_string(doc));
    ASSERT_TRUE(WaitFor("Motivo (01, 02, 03, 04; 0 cancela)")) << Screen();
    const std::string menu = Screen();
    EXPECT_NE(menu.find("  01 Comprobante emitido con errores con relación"), std::string::npos) << menu;
    EXPECT_NE(menu.find("  02 Comprobante emitido con errores sin relación"), std::string::npos) << menu;
    Type("2");
    ASSERT_TRUE(WaitFor("EXIT:")) << Screen();
    const std::string last = Screen();
    EXPECT_NE(last.find("Se cancela: Factura A-1002"), std::string::npos) << last;
    EXPECT_NE(last.find("Motivo solicitado: 02 Comprobante emitido con errores sin relación"), std::string::npos) << last;
    EXPECT_NE(last.find("Resultado"), std::string::npos) << last;
    EXPECT_NE(last.find("Factura A-1002"), std::string::npos) << last;
    EXPECT_NE(last.find("Cancelación exitosa"), std::string::npos) << last;
    EXPECT_NE(last.find("EXIT:0"), std::string::npos) << last;
    EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), "3");
    EXPECT_EQ(Cfd(doc, "CFDiCancellationReasonID"), "02");
    EXPECT_EQ(sim::CancellationState(sim->Sim(), Uuid(doc)), "cancelled");
}

// With several documents the menu leaves 01 out; the code typed is the reason
// sent, never a place in the shortened list, and a key it does not show is
// refused on the screen.
TEST_F(CancelTerminal, SeveralDocumentsCancelledWithTheCodeTyped) {
    const int32_t first = Id("A", "1002"), second = Id("B", "2001");
    const std::string ids = std::to_string(first) + "," + std::to_string(second);
    Stamp(ids);
    for (int32_t doc : {first, second}) sim::SetNeedsAcceptance(sim->Sim(), Uuid(doc), false);
    StartCancel("--ids " + ids);
    ASSERT_TRUE(WaitFor("Motivo (02, 03, 04; 0 cancela)")) << Screen();
    EXPECT_EQ(Screen().find("01 Comprobante emitido con errores con relación"), std::string::npos) << Screen();
    Type("2x");
    ASSERT_TRUE(WaitFor("La clave '2x' no es válida: una de 02, 03, 04")) << Screen();
    Type("1");
    ASSERT_TRUE(WaitFor("La clave '1' no es válida")) << Screen();
    Type("02");
    ASSERT_TRUE(WaitFor("EXIT:")) << Screen();
    const std::string last = Screen();
    EXPECT_NE(last.find("Se cancelan: Factura A-1002, Factura B-2001"),
              std::string::npos)
        << last;
    EXPECT_NE(last.find("Motivo solicitado: 02 Comprobante emitido con errores sin relación"), std::string::npos) << last;
    EXPECT_NE(last.find("EXIT:0"), std::string::npos) << last;
    for (int32_t doc : {first, second}) {
        EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), "3") << doc;
        EXPECT_EQ(Cfd(doc, "CFDiCancellationReasonID"), "02") << doc;
    }
}

TEST_F(CancelTerminal, ReplacementReasonWithoutUuidOffATerminalIsAUsageError) {
    StartCancel("--ids 1 --reason 01 </dev/null");
    ASSERT_TRUE(WaitFor("EXIT:")) << Screen();
    EXPECT_NE(Screen().find("EXIT:2"), std::string::npos) << Screen();
}

// The output goes to a file; the person on the terminal still reads the
// search form's error in place of its list, never their own document among
// the replacements, and, once one is picked, only the replacing UUID asked
// for; the announcement of what goes out reaches the terminal too.
TEST_F(CancelTerminal, OutputInAFileLeavesTheSearchAndTheAnnouncementOnTheTerminal) {
    const int32_t doc = Id("A", "1002"), other = Id("B", "2001");
    Stamp(std::to_string(doc) + "," + std::to_string(other));
    for (int32_t d : {doc, other}) sim::SetNeedsAcceptance(sim->Sim(), Uuid(d), false);
    const std::filesystem::path log = temp->path() / "cancel.log";
    StartCancel("--ids " + std::to_string(doc) + " >" + log.string());
    ASSERT_TRUE(WaitFor("Motivo (01, 02, 03, 04; 0 cancela)")) << Screen();
    Type("01");
    ASSERT_TRUE(WaitFor("(Enter busca)")) << Screen();
    Type("");
    ASSERT_TRUE(WaitFor("b = buscar, t = tipo de documento, 0 = cancelar")) << Screen();
    EXPECT_NE(Screen().find(Uuid(other)), std::string::npos) << Screen();
    EXPECT_EQ(Screen().find(Uuid(doc)), std::string::npos) << Screen();
    Type("b");
    Type("2026-02-30");
    for (int field = 0; field < 4; ++field) Type("");
    ASSERT_TRUE(WaitFor("  La fecha '2026-02-30' no es válida (aaaa-mm-dd)")) << Screen();
    const std::string failed = Screen();
    EXPECT_EQ(failed.find("Busqueda sin resultados"), std::string::npos) << failed;
    Type("b");
    Type("-");
    for (int field = 0; field < 4; ++field) Type("");
    // The row's number in the first list: the same filters list the same rows
    // (the keys wait in order for the prompt).
    const std::string list = Screen();
    const size_t row = list.rfind(Uuid(other));
    ASSERT_NE(row, std::string::npos) << list;
    const size_t lineStart = list.rfind('\n', row) + 1;
    const std::string number = Trim(list.substr(lineStart, list.find(')', lineStart) - lineStart));
    Type(number);
    ASSERT_TRUE(WaitFor("Folio Sustitución [" + Uuid(other) + "] (Enter lo toma, ? busca)")) << Screen();
    const std::string picked = Screen();
    // The menu was shown once, before the search.
    EXPECT_EQ(picked.find("Motivo (01"), picked.rfind("Motivo (01")) << picked;
    Type("");
    ASSERT_TRUE(WaitFor("EXIT:")) << Screen();
    const std::string last = Screen();
    EXPECT_NE(last.find("Se cancela: Factura A-1002"), std::string::npos) << last;
    EXPECT_NE(last.find("Motivo solicitado: 01 Comprobante emitido con errores con relación"), std::string::npos) << last;
    EXPECT_NE(last.find("Folio Sustitución: " + Uuid(other)), std::string::npos) << last;
    EXPECT_NE(last.find("EXIT:0"), std::string::npos) << last;
    const std::string written = ReadFileBytes(log);
    EXPECT_NE(written.find("Se cancela: Factura A-1002"), std::string::npos) << written;
    EXPECT_EQ(Cfd(doc, "CFDiCancellationReasonID"), "01");
}

// Ctrl-D at the menu: the closing message starts its own line.
TEST_F(CancelTerminal, CtrlDAtTheMenuLeavesTheMessageOnItsOwnLine) {
    const int32_t doc = Id("A", "1002");
    Stamp(std::to_string(doc));
    StartCancel("--ids " + std::to_string(doc) + " >" + (temp->path() / "cancel.log").string());
    ASSERT_TRUE(WaitFor("Motivo (01, 02, 03, 04; 0 cancela)")) << Screen();
    tmux->SendKeys("C-d");
    ASSERT_TRUE(WaitFor("EXIT:")) << Screen();
    const std::string last = Screen();
    EXPECT_NE(last.find("\nfiscora: cancelación descartada"), std::string::npos) << last;
    EXPECT_NE(last.find("EXIT:1"), std::string::npos) << last;
}

// With the output in a file the bar runs on the terminal of the questions, and
// the Ctrl-C acknowledgement is broken between words to fit a narrow one.
TEST_F(CancelTerminal, BarAndCtrlCAcknowledgementOnANarrowTerminalWithTheOutputInAFile) {
    const int32_t doc = Id("A", "1002");
    Stamp(std::to_string(doc));
    sim::SetNeedsAcceptance(sim->Sim(), Uuid(doc), false);
    // The request is held at the service until the Ctrl-C is acknowledged
    // (a hold, not a pause a loaded machine may run past).
    sim::SimFault slow;
    slow.kind = sim::FaultKind::Delay;
    slow.delayMs = 1;
    sim->Sim().SetFault("CANCELAR", slow);
    sim->Sim().HoldDelayedCalls(true);
    StartCancel("--ids " + std::to_string(doc) + " >" + (temp->path() / "cancel.log").string(), 60, 40);
    ASSERT_TRUE(WaitFor("Motivo (01, 02, 03, 04; 0 cancela)")) << Screen();
    Type("02");
    // (Sixty columns: the line goes on past "errores".)
    ASSERT_TRUE(WaitFor("Motivo solicitado: 02 Comprobante emitido con errores")) << Screen();
    ASSERT_TRUE(WaitFor("] 0/1", 30)) << Screen();
    tmux->SendKeys("C-c");
    const bool acknowledged = WaitFor("lo termina ya).", 30);
    sim->Sim().HoldDelayedCalls(false);
    ASSERT_TRUE(acknowledged) << Screen();
    const std::string heard = Screen();
    EXPECT_NE(heard.find("Ctrl-C: el proceso se detendrá al terminar el documento\nactual (otro Ctrl-C lo termina ya)."),
              std::string::npos)
        << heard;
    ASSERT_TRUE(WaitFor("parar el proceso?", 30)) << Screen();
    Type("2");
    ASSERT_TRUE(WaitFor("EXIT:", 30)) << Screen();
    EXPECT_NE(Screen().find("EXIT:0"), std::string::npos) << Screen();
}

} // namespace
} // namespace fiscora::test
