// `fiscora cancel` as a person runs it: in a pseudo-terminal (tmux), choosing
// the reason on the screen and reading the result table.
#include "tests/cancelwf/CancelTerminalFixture.h"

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
    EXPECT_NE(last.find("Se cancela: documento ID" + std::to_string(doc) + " (A-1002)"), std::string::npos) << last;
    EXPECT_NE(last.find("Motivo: 02 Comprobante emitido con errores sin relación"), std::string::npos) << last;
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
    EXPECT_NE(last.find("Se cancelan: documento ID" + std::to_string(first) + " (A-1002), documento ID" +
                        std::to_string(second) + " (B-2001)"),
              std::string::npos)
        << last;
    EXPECT_NE(last.find("Motivo: 02 Comprobante emitido con errores sin relación"), std::string::npos) << last;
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

} // namespace
} // namespace fiscora::test
