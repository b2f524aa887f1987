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
    ASSERT_TRUE(WaitFor("Motivo (1-4")) << Screen();
    const std::string menu = Screen();
    EXPECT_NE(menu.find("1) 01 Comprobante emitido con errores con relación"), std::string::npos) << menu;
    EXPECT_NE(menu.find("2) 02 Comprobante emitido con errores sin relación"), std::string::npos) << menu;
    Type("2");
    ASSERT_TRUE(WaitFor("EXIT:")) << Screen();
    const std::string last = Screen();
    EXPECT_NE(last.find("Motivo: 02"), std::string::npos) << last;
    EXPECT_NE(last.find("Resultado"), std::string::npos) << last;
    EXPECT_NE(last.find("Factura ID" + std::to_string(doc)), std::string::npos) << last;
    EXPECT_NE(last.find("Cancelación exitosa"), std::string::npos) << last;
    EXPECT_NE(last.find("EXIT:0"), std::string::npos) << last;
    EXPECT_EQ(Cfd(doc, "CFDCancelledStatusID"), "3");
    EXPECT_EQ(Cfd(doc, "CFDiCancellationReasonID"), "02");
    EXPECT_EQ(sim::CancellationState(sim->Sim(), Uuid(doc)), "cancelled");
}

TEST_F(CancelTerminal, ReplacementReasonWithoutUuidOffATerminalIsAUsageError) {
    StartCancel("--ids 1 --reason 01 </dev/null");
    ASSERT_TRUE(WaitFor("EXIT:")) << Screen();
    EXPECT_NE(Screen().find("EXIT:2"), std::string::npos) << Screen();
}

} // namespace
} // namespace fiscora::test
