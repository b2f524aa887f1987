// The replacement search window on a terminal: `fiscora cancel --reason 01`
// without a replacing UUID, run in a pseudo-terminal (tmux); the type, the
// filters and the row are chosen on the screen.
#include "tests/cancelwf/CancelTerminalFixture.h"

#include <cctype>

namespace fiscora::test {
namespace {

class SearchConsole : public CancelTerminalFixture {
protected:
    SearchConsole() : CancelTerminalFixture("search-test") {}
    // The number the screen gives the line that holds `text` ("  12=Factura", "   3) ...").
    static std::string NumberBefore(const std::string& screen, const std::string& text) {
        const size_t at = screen.rfind(text);
        if (at == std::string::npos) return {};
        const size_t line = screen.rfind('\n', at) + 1;
        std::string digits;
        for (size_t i = line; i < at && digits.size() < 4; ++i)
            if (std::isdigit(static_cast<unsigned char>(screen[i]))) digits += screen[i];
            else if (!digits.empty()) break;
        return digits;
    }
};

TEST_F(SearchConsole, ReplacementPickedOnTheScreen) {
    const int32_t old = Id("A", "1002"), replacement = Id("B", "2001");
    Stamp(std::to_string(old) + "," + std::to_string(replacement));
    sim::SetNeedsAcceptance(sim->Sim(), Uuid(old), false);
    StartCancel("--ids " + std::to_string(old) + " --reason 01");
    // The window opens on the first type by name, which has no documents.
    ASSERT_TRUE(tmux->WaitFor("Fila a seleccionar")) << tmux->Screen();
    std::string screen = tmux->Screen();
    EXPECT_NE(screen.find("CFDIs para sustitución"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Tipo Documento: Carta Porte"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Busqueda sin resultados"), std::string::npos) << screen;

    // Another type, chosen by its number.
    tmux->Type("t");
    ASSERT_TRUE(tmux->WaitFor("=Factura\n")) << tmux->Screen();
    const std::string invoices = NumberBefore(tmux->Screen(), "=Factura\n");
    ASSERT_FALSE(invoices.empty()) << tmux->Screen();
    tmux->Type(invoices);
    ASSERT_TRUE(tmux->WaitFor(Uuid(replacement))) << tmux->Screen();

    // Enter with no row chosen is refused; then the filters narrow the list to one row.
    tmux->SendKeys("Enter");
    ASSERT_TRUE(tmux->WaitFor("Tiene que seleccionar un documento en la lista")) << tmux->Screen();
    tmux->Type("b");
    for (const char* typed : {"", "", "B", "2001", ""}) {  // dates, series, folio, UUID
        if (*typed)
            tmux->Type(typed);
        else
            tmux->SendKeys("Enter");
    }
    ASSERT_TRUE(tmux->WaitFor("Serie: B  Folio: 2001")) << tmux->Screen();
    screen = tmux->Screen();
    EXPECT_EQ(NumberBefore(screen.substr(screen.rfind("Serie: B  Folio: 2001")), Uuid(replacement)), "1") << screen;
    tmux->Type("1");
    ASSERT_TRUE(tmux->WaitFor("EXIT:", 90)) << tmux->Screen();
    screen = tmux->Screen();
    EXPECT_NE(screen.find("Motivo: 01 Comprobante emitido con errores con relación\nFolio Sustitución: " +
                          Uuid(replacement)),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("EXIT:0"), std::string::npos) << screen;
    EXPECT_EQ(Cfd(old, "CFDiCancellationReplacementFolio"), Uuid(replacement));
    EXPECT_EQ(Cfd(old, "CFDCancelledStatusID"), "3");
}

} // namespace
} // namespace fiscora::test
