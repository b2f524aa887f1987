// The seam another side's text passes before a row, a log or a screen takes
// it: secrets masked, controls and bad bytes visible, one bounded line; and
// host data on a terminal's table never driving it nor breaking its columns.
#include "platform/runtime/ForeignText.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fiscora::test {
namespace {

// Whether a text holds a byte a terminal acts on (C0 but the line break,
// DEL, or a C1 control in UTF-8).
bool HoldsTerminalControl(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F)
            return true;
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
    // Bounded: characters counted, the cut said; the secret masked before the cut.
    const std::string longText = std::string(150, 'a') + " Tk-9f8e7d6c5b4a-servicio " + std::string(300, '\xC3') ;
    const ForeignText bounded = OneLineFromAnotherSide(longText);
    EXPECT_EQ(bounded.Shown().find("Tk-9f8e"), std::string::npos) << bounded.Shown();
    EXPECT_EQ(Len(bounded.Shown()), static_cast<long>(kForeignLineLimit + 3)) << bounded.Shown();
    EXPECT_EQ(bounded.Shown().substr(bounded.Shown().size() - 3), "...");
    EXPECT_EQ(OneLineFromAnotherSide("corto").Shown(), "corto");
    ForgetSecrets();
}

TEST(ForeignText, AnAnswerThatIsNotTheDocumentedOneIsDescribed) {
    EXPECT_EQ(DescribedAnswer(std::string(4512, 'x')), "la respuesta del servicio no es un XML, 4,512 bytes");
    EXPECT_EQ(DescribedAnswer(std::string(7, 'x')), "la respuesta del servicio no es un XML, 7 bytes");
    EXPECT_EQ(DescribedAnswer(std::string(1234567, 'x')), "la respuesta del servicio no es un XML, 1,234,567 bytes");
}

// A series holding a clear-screen sequence, an OSC 8 link and a CR, and an
// answer holding the same, reach the result table as visible escapes, and
// every row's columns start where the header's do.
TEST(ForeignText, TheResultTableKeepsItsColumnsWhateverTheHostDataHolds) {
    const std::string hostile = "\x1b[2J\x1b]8;;http://x\x07S\x1b]8;;\x07\r\xFF";
    std::vector<ProgressRow> rows = {
        {"ID1", "Factura " + hostile + "-1", 1, "ERROR: " + hostile + "TIMBRADO OK", "", ""},
        {"ID2", "Factura A-2", 2, "Timbrado", "", ""},
    };
    std::ostringstream out;
    ConsoleUserInterface::WriteResultTable(out, rows, {}, {});
    const std::string table = out.str();
    EXPECT_FALSE(HoldsTerminalControl(table)) << table;
    std::istringstream lines(table);
    std::string header, line;
    std::getline(lines, header);
    const long resultAt = Len(header.substr(0, header.find("Resultado")));
    std::getline(lines, line);  // the dashes
    const char* words[] = {"ERROR", "HECHO"};
    for (const char* word : words) {
        ASSERT_TRUE(std::getline(lines, line));
        // The result column holds the row's word where the header's is.
        EXPECT_EQ(Mid(line, resultAt + 1, 5), word) << table;
    }
}

} // namespace
} // namespace fiscora::test
