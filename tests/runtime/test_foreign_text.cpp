// The seam another side's text passes before a row, a log or a screen takes
// it: secrets masked, controls and bad bytes visible, one bounded line; and
// host data on a terminal's table never driving it nor breaking its columns.
#include "platform/runtime/ForeignText.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <sys/ioctl.h>
#include <unistd.h>

namespace fiscora::test {
namespace {

// Whether a text holds a byte a terminal acts on (C0 but the line break,
// DEL, or a C1 control in UTF-8), or a format character that turns or hides
// what a person reads (a bidi override or isolate, a zero-width character,
// a line or paragraph separator).
bool HoldsTerminalControl(const std::string& s) {
    const auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned c = at(i);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
        if (c == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return true;
        if (c == 0xE2 && at(i + 1) == 0x80 && ((at(i + 2) >= 0x8B && at(i + 2) <= 0x8F) || (at(i + 2) >= 0xA8 && at(i + 2) <= 0xAE)))
            return true;
        if (c == 0xE2 && at(i + 1) == 0x81 && at(i + 2) >= 0xA0 && at(i + 2) <= 0xA9) return true;
        if (c == 0xEF && at(i + 1) == 0xBB && at(i + 2) == 0xBF) return true;
    }
    return false;
}

TEST(ForeignText, ControlsAndBadBytesAreShownAsEscapes) {
    struct Case {
        const char* what;
        std::string given, shown;
    } cases[] = {
        {"clear screen", "A\x1b[2JB", "A\\x1B[2JB"},
        {"OSC 8 link", "\x1b]8;;http://x\x07liga\x1b]8;;\x07", "\\x1B]8;;http://x\\x07liga\\x1B]8;;\\x07"},
        {"bare CR over a line", "FALLO\rTIMBRADO OK", "FALLO\\x0DTIMBRADO OK"},
        {"backspace and tab", "a\bb\tc", "a\\x08b\\x09c"},
        {"DEL", "x\x7fy", "x\\x7Fy"},
        {"C1 CSI", "a\xC2\x9B" "2Jb", "a\\u009B2Jb"},
        {"a bad UTF-8 byte", "Serie \xFF" "A", "Serie \\xFFA"},
        {"a cut sequence", "fin \xC3", "fin \\xC3"},
        {"an overlong slash", "a\xC0\xAF" "b", "a\\xC0\\xAFb"},
        {"words stay", "Facturaci\xC3\xB3n \xE2\x82\xAC 2026-12-15", "Facturaci\xC3\xB3n \xE2\x82\xAC 2026-12-15"},
        // Format characters draw nothing yet turn or hide what a person reads.
        {"right-to-left override", "A-\xE2\x80\xAE" "1001", "A-\\u202E1001"},
        {"left-to-right isolate", "\xE2\x81\xA6" "x\xE2\x81\xA9", "\\u2066x\\u2069"},
        {"zero-width space and joiner", "a\xE2\x80\x8B" "b\xE2\x80\x8D" "c", "a\\u200Bb\\u200Dc"},
        {"word joiner", "a\xE2\x81\xA0" "b", "a\\u2060b"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\u2028b\\u2029c"},
        {"byte order mark", "\xEF\xBB\xBF" "A", "\\uFEFFA"},
        {"left-to-right embedding and mark", "\xE2\x80\xAA" "a\xE2\x80\x8E", "\\u202Aa\\u200E"},
        {"a dash and a non-breaking space stay", "A\xE2\x80\x90" "B\xC2\xA0" "C", "A\xE2\x80\x90" "B\xC2\xA0" "C"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownControls(c.given), c.shown) << c.what;
        EXPECT_FALSE(HoldsTerminalControl(ShownControls(c.given))) << c.what;
    }
    // Lines of a screen keep their breaks; a bare CR never stays.
    EXPECT_EQ(ShownControls("uno\r\ndos\ntres\rcuatro", true), "uno\r\ndos\ntres\\x0Dcuatro");
}

TEST(ForeignText, AnotherSidesTextIsScrubbedOneLineAndBounded) {
    ForgetSecrets();
    RegisterSecret("Tk-9f8e7d6c5b4a-servicio");
    const ForeignText said = FromAnotherSide("ERROR: token Tk-9f8e7d6c5b4a-servicio\r\n\r\n\x1b[2Jotra l\xC3\xADnea");
    EXPECT_EQ(said.Shown(), "ERROR: token *** \\x1B[2Jotra l\xC3\xADnea");
    // Bounded: characters counted, the cut said, never inside an escape (155
    // characters, then eleven 4-character escapes fit and the twelfth does
    // not); the secret masked before the cut.
    const std::string longText = std::string(150, 'a') + " Tk-9f8e7d6c5b4a-servicio " + std::string(300, '\xC3') ;
    const ForeignText bounded = OneLineFromAnotherSide(longText);
    EXPECT_EQ(bounded.Shown().find("Tk-9f8e"), std::string::npos) << bounded.Shown();
    EXPECT_EQ(Len(bounded.Shown()), static_cast<long>(kForeignLineLimit - 1 + 3)) << bounded.Shown();
    EXPECT_EQ(bounded.Shown().substr(bounded.Shown().size() - 7), "\\xC3...");
    EXPECT_EQ(OneLineFromAnotherSide("corto").Shown(), "corto");
    // A server's reply turning its line's direction shows the override.
    EXPECT_EQ(OneLineFromAnotherSide("535 5.7.8 \xE2\x80\xAE" "odazahcer\xE2\x80\xAC").Shown(),
              "535 5.7.8 \\u202Eodazahcer\\u202C");
    ForgetSecrets();
}

TEST(ForeignText, AnAnswerThatIsNotTheDocumentedOneIsDescribed) {
    EXPECT_EQ(DescribedAnswer(std::string(4512, 'x')), "la respuesta del servicio no es un XML, 4,512 bytes");
    EXPECT_EQ(DescribedAnswer(std::string(7, 'x')), "la respuesta del servicio no es un XML, 7 bytes");
    EXPECT_EQ(DescribedAnswer(std::string(1234567, 'x')), "la respuesta del servicio no es un XML, 1,234,567 bytes");
}

// A table's cell: shown, and cut by characters a person sees, never inside
// an escape or a UTF-8 sequence, the ellipsis within the limit.
TEST(ForeignText, ACellWiderThanItsColumnIsCutWithAnEllipsis) {
    struct Case {
        const char* what;
        std::string given;
        std::size_t limit;
        std::string shown;
    } cases[] = {
        {"fits", "A-1001", 6, "A-1001"},
        {"one over", "A-10012", 6, "A-100\xE2\x80\xA6"},
        {"accents count as one", "Cr\xC3\xA9" "dito", 7, "Cr\xC3\xA9" "dito"},
        {"cut after an accent, never inside it", "N\xC3\xB3mina 2026", 3, "N\xC3\xB3\xE2\x80\xA6"},
        {"an escape fits whole", "\x1b" "A", 5, "\\x1BA"},
        {"an escape never cut", "AB\x1b[2J", 5, "AB\xE2\x80\xA6"},
        {"a bidi override never cut", "A\xE2\x80\xAE" "BC", 4, "A\xE2\x80\xA6"},
        {"a bad byte never cut", "AB\xFF" "C", 5, "AB\xE2\x80\xA6"},
        {"a line break shown on its line", "A\nB", 10, "A\\x0AB"},
        {"nothing fits nothing", "ABC", 0, ""},
        {"only the ellipsis", "ABC", 1, "\xE2\x80\xA6"},
    };
    for (const Case& c : cases) {
        const std::string shown = ShownWithin(c.given, c.limit);
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_LE(Len(shown), static_cast<long>(c.limit)) << c.what;
        const std::string cell = ScreenCell(c.given, c.limit);
        EXPECT_EQ(Len(cell), static_cast<long>(c.limit)) << c.what;
        EXPECT_EQ(cell.substr(0, shown.size()), shown) << c.what;
    }
    // A 10,000-character series: one cell's width, whatever it holds.
    EXPECT_EQ(Len(ScreenCell(std::string(10000, 'S'), 20)), 20);
    EXPECT_EQ(Len(ScreenCell(std::string(5000, '\x1b'), 20)), 20);
}

// A series holding a clear-screen sequence, an OSC 8 link, a CR and bidi
// controls, an answer holding the same, and a 10,000-character series and
// folio reach the result table as visible escapes, each cut to its column,
// and every row's columns start where the header's do.
TEST(ForeignText, TheResultTableKeepsItsColumnsWhateverTheHostDataHolds) {
    const std::string hostile =
        "\x1b[2J\x1b]8;;http://x\x07S\x1b]8;;\x07\r\xFF\xE2\x80\xAE" "1\xE2\x81\xA6" "2\xE2\x80\x8B";
    const std::string longSeries(10000, 'S');
    std::vector<ProgressRow> rows = {
        {"ID1", "Factura " + hostile + "-1", 1, "ERROR: " + hostile + "TIMBRADO OK", "", ""},
        {"ID2", "Factura A-2", 2, "Timbrado", "", ""},
        {"ID3", "Factura " + longSeries + "-3", 2, "Timbrado", "", ""},
    };
    const ConsoleUserInterface::RowFolio folio = [&](const ProgressRow& r) {
        return r.key == "ID1" ? hostile : r.key == "ID3" ? longSeries : std::string("A-2");
    };
    std::ostringstream out;
    ConsoleUserInterface::WriteResultTable(out, rows, folio, {});
    const std::string table = out.str();
    EXPECT_FALSE(HoldsTerminalControl(table)) << table;
    std::istringstream lines(table);
    std::string header, line;
    std::getline(lines, header);
    const long resultAt = Len(header.substr(0, header.find("Resultado")));
    // Both padded columns bounded: the long series pushed no one.
    EXPECT_LT(resultAt, 130) << header;
    std::getline(lines, line);  // the dashes
    const char* words[] = {"ERROR", "HECHO", "HECHO"};
    for (const char* word : words) {
        ASSERT_TRUE(std::getline(lines, line));
        // The result column holds the row's word where the header's is.
        EXPECT_EQ(Mid(line, resultAt + 1, 5), word) << table;
    }
    EXPECT_NE(table.find("\\u202E1"), std::string::npos) << table;
    EXPECT_NE(table.find("SSS\xE2\x80\xA6"), std::string::npos) << table;
}

// The replacement search's list: a document whose series is 10,000
// characters and whose UUID holds a terminal's controls keeps every column
// where the header puts it.
TEST(ForeignText, TheReplacementSearchListKeepsItsColumns) {
    ReplacementSearchState state;
    state.types = {{"5", "Factura"}};
    state.selectedType = 0;
    state.rows = {{"1250", "Factura", "2026-01-02", std::string(10000, 'S'), "1001", "1,160.00",
                   "\x1b[2J\xE2\x80\xAE" "0b6c1e2d-7a3f-4e51-9c8d-2f4a6b8c0d1e"},
                  {"1251", "Factura", "2026-01-02", "A", "1002", "580.00", "7a3f0b6c-1e2d-4e51-9c8d-2f4a6b8c0d1e"}};
    std::istringstream in;
    std::ostringstream out;
    ConsoleUserInterface console(in, out, false);
    console.ReplacementSearchStep(state);
    const std::string screen = out.str();
    EXPECT_FALSE(HoldsTerminalControl(screen)) << screen;
    const std::vector<std::string> lines = Split(screen, "\n");
    const auto header = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.find("ID Documento") != std::string::npos; });
    ASSERT_NE(header, lines.end()) << screen;
    const long folioAt = Len(header->substr(0, header->find("Folio"))), uuidAt = Len(header->substr(0, header->find("UUID")));
    ASSERT_LT(header + 2, lines.end()) << screen;
    EXPECT_EQ(Mid(header[1], folioAt + 1, 4), "1001") << screen;
    EXPECT_EQ(Mid(header[2], folioAt + 1, 4), "1002") << screen;
    EXPECT_EQ(Mid(header[2], uuidAt + 1, 8), "7a3f0b6c") << screen;
    EXPECT_EQ(Mid(header[1], uuidAt + 1, 4), "\\x1B") << screen;
}

// On a terminal, the progress bar naming a document by a series that holds
// a clear-screen sequence, a cursor move, an OSC 8 link and bidi controls,
// and the lines a command writes while the bar is up, reach the terminal
// with those shown as escapes: the bar's own redraw is the one control, and
// the bar keeps within the terminal's width without cutting an escape.
TEST(ForeignText, TheProgressBarAndItsLinesShowTheHostsControls) {
    const std::string series = "\x1b[2J\x1b[H\x1b]8;;http://x\x07" + std::string(120, 'S') + "\xE2\x80\xAE\x08\r";
    std::istringstream in;
    std::ostringstream out;
    ConsoleUserInterface console(in, out, false, true);
    const auto window = console.ProgressWindow();
    ProgressState state;
    state.visible = true;
    state.max1 = 2;
    state.status1 = "Factura " + series + "-1 (1/2)";
    window->Draw(state, IProgressWindow::Change::Shown);
    console.WriteLines(out, "fiscora: Factura " + series + "-1: se omiti\xC3\xB3\n");
    state.value1 = 1;
    window->Draw(state, IProgressWindow::Change::Bars);
    const std::string drawn = out.str();
    const std::string redraw = "\r\x1b[K";
    EXPECT_NE(drawn.find(redraw), std::string::npos) << drawn;
    // Between the redraws: text a person reads; the last bar drawn no wider
    // than the terminal (80 columns when it does not say).
    const std::vector<std::string> pieces = Split(drawn, redraw);
    for (const std::string& piece : pieces) EXPECT_FALSE(HoldsTerminalControl(piece)) << piece;
    winsize terminal{};
    const long columns = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &terminal) == 0 && terminal.ws_col > 0 ? terminal.ws_col : 80;
    EXPECT_LT(Len(pieces.back()), columns) << pieces.back();
    EXPECT_EQ(pieces.back().find('\n'), std::string::npos) << pieces.back();
    EXPECT_NE(drawn.find("Factura \\x1B[2J\\x1B[H\\x1B]8;;http://x\\x07SSS"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("\\u202E\\x08\\x0D-1: se omiti\xC3\xB3\n"), std::string::npos) << drawn;
}

} // namespace
} // namespace fiscora::test
