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
    // "b", then the filters as typed (dates, series, folio, UUID; "" keeps one).
    void Search(std::initializer_list<const char*> filters) {
        tmux->Type("b");
        for (const char* typed : filters) {
            if (*typed)
                tmux->Type(typed);
            else
                tmux->SendKeys("Enter");
        }
    }
};

// In a window of 12 lines: the search opens on invoices, a page of rows at a
// time with the way to the next one, no Windows leftovers ("&Seleccionar",
// "(1-0)" for a list without rows, a "cmdFind_click" title); the filters
// narrow the list and a row is chosen by its number.
TEST_F(SearchConsole, ReplacementPickedOnTheScreen) {
    const int32_t old = Id("A", "1002"), replacement = Id("B", "2001");
    Stamp(std::to_string(old) + "," + std::to_string(replacement));
    sim::SetNeedsAcceptance(sim->Sim(), Uuid(old), false);
    // Enough invoices to need more than one page.
    Sql("INSERT INTO docDocumentCFD (DocumentID, CFDStatusID, CFDCancelledStatusID, CFDIFolioFiscal) SELECT DocumentID, 3, "
        "0, 'AAAAAAAA-0000-4000-8000-' || substr('000000000000' || DocumentID, -12) FROM docDocument d WHERE "
        "DocumentTypeID = 5 AND NOT EXISTS (SELECT 1 FROM docDocumentCFD c WHERE c.DocumentID = d.DocumentID)");
    // The document being cancelled is not offered as its own replacement.
    const long invoices = CLng(engine->DataLayer()->ExecuteScalar(
        "SELECT COUNT(*) FROM vwOrvanDocumentosParaSustituir WHERE DocumentTypeID = 5")) - 1;
    ASSERT_GT(invoices, 6);
    StartCancel("--ids " + std::to_string(old) + " --reason 01", 160, 12);
    ASSERT_TRUE(tmux->WaitFor("Fila a seleccionar")) << tmux->Screen();
    std::string screen = tmux->Screen();
    EXPECT_NE(screen.find("CFDIs para sustitución"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Tipo Documento: Factura"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Filas 1-5 de " + std::to_string(invoices)), std::string::npos) << screen;
    EXPECT_NE(screen.find("s = siguientes"), std::string::npos) << screen;
    EXPECT_EQ(screen.find('&'), std::string::npos) << screen;
    // The rows of one page, not the whole list.
    EXPECT_EQ(screen.find("\n   6) "), std::string::npos) << screen;

    // The next page.
    tmux->Type("s");
    ASSERT_TRUE(tmux->WaitFor("Filas 6-")) << tmux->Screen();
    EXPECT_NE(tmux->Screen().find("a = anteriores"), std::string::npos) << tmux->Screen();

    // A search without rows offers no row to choose; its error has the window's title.
    Search({"", "", "Z", "", ""});
    ASSERT_TRUE(tmux->WaitFor("Busqueda sin resultados")) << tmux->Screen();
    screen = tmux->Screen();
    EXPECT_EQ(screen.find("(1-0)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("b = buscar, t = tipo de documento, 0 = cancelar:"), std::string::npos) << screen;
    Search({"2024-02-30", "", "", "", ""});
    ASSERT_TRUE(tmux->WaitFor("2024-02-30")) << tmux->Screen();
    ASSERT_TRUE(tmux->WaitFor("[INFO] CFDIs para sustitución: La fecha")) << tmux->Screen();
    EXPECT_EQ(tmux->Screen().find("cmdFind_click"), std::string::npos) << tmux->Screen();

    // Enter with no row chosen is refused; then the filters narrow the list to one row.
    tmux->SendKeys("Enter");
    ASSERT_TRUE(tmux->WaitFor("Tiene que seleccionar un documento en la lista")) << tmux->Screen();
    Search({"-", "", "B", "2001", ""});  // dates, series, folio, UUID
    ASSERT_TRUE(tmux->WaitFor("Serie: B  Folio: 2001")) << tmux->Screen();
    screen = tmux->Screen();
    EXPECT_EQ(NumberBefore(screen.substr(screen.rfind("Serie: B  Folio: 2001")), Uuid(replacement)), "1") << screen;
    tmux->Type("1");
    ASSERT_TRUE(tmux->WaitFor("EXIT:", 90)) << tmux->Screen();
    screen = tmux->Screen();
    EXPECT_NE(screen.find("Motivo solicitado: 01 Comprobante emitido con errores con relación\nFolio Sustitución: " +
                          Uuid(replacement)),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("EXIT:0"), std::string::npos) << screen;
    EXPECT_EQ(Cfd(old, "CFDiCancellationReplacementFolio"), Uuid(replacement));
    EXPECT_EQ(Cfd(old, "CFDCancelledStatusID"), "3");
}

} // namespace
} // namespace fiscora::test
