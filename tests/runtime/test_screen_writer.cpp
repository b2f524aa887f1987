// The one writer of the screen: whatever is written to it, in whatever
// pieces, reaches the terminal with its controls shown; the program's own
// drawing only through its call; and no source of the command writes to the
// terminal around it.
#include "platform/runtime/ScreenWriter.h"
#include "platform/runtime/ScrubbingStreamBuf.h"
#include "platform/runtime/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace fiscora::test {
namespace {

TEST(ScreenWriter, EveryControlIsShownWhateverPiecesItCameIn) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::string shown;
    } cases[] = {
        {"clear screen and home", {"A\x1b[2J\x1b[HB\n"}, "A\\x1B[2J\\x1B[HB\n"},
        {"an OSC 8 link across writes", {"\x1b]8;;http://x", "\x07liga\x1b]8;;\x07\n"},
         "\\x1B]8;;http://x\\x07liga\\x1B]8;;\\x07\n"},
        {"bare CR, backspaces, a bell", {"FALLO\rOK\b\b\a\n"}, "FALLO\\x0DOK\\x08\\x08\\x07\n"},
        {"a CR ending a write, alone", {"uno\r", "dos\n"}, "uno\\x0Ddos\n"},
        {"a CRLF across writes stays", {"uno\r", "\ndos\n"}, "uno\r\ndos\n"},
        {"a bidi override across writes", {"A-\xE2\x80", "\xAE" "1001\n"}, "A-\\u202E1001\n"},
        {"an isolate and a zero-width space", {"\xE2\x81\xA6" "x\xE2\x80\x8B" "y\n"}, "\\u2066x\\u200By\n"},
        {"an accent across writes stays", {"N\xC3", "\xB3mina\n"}, "N\xC3\xB3mina\n"},
        {"a C1 control", {"a\xC2\x9B" "2Jb\n"}, "a\\u009B2Jb\n"},
        {"a sequence cut short at the end", {"fin \xC3"}, "fin \\xC3"},
        {"a CR at the end", {"fin\r"}, "fin\\x0D"},
    };
    for (const Case& c : cases) {
        // As the pieces came, and a byte at a time.
        for (const bool byBytes : {false, true}) {
            std::ostringstream sink;
            {
                ScreenWriter writer(sink.rdbuf());
                std::ostream screen(&writer);
                for (const std::string& piece : c.pieces) {
                    if (!byBytes) screen << piece;
                    else
                        for (const char ch : piece) screen.put(ch);
                }
                screen.flush();
            }
            EXPECT_EQ(sink.str(), c.shown) << c.what << (byBytes ? ", a byte at a time" : "");
        }
    }
}

// The bar's redraw is the one control that passes, through the writer's own
// call, after what the scrubber in front of it held.
TEST(ScreenWriter, OnlyTheProgramsOwnDrawingReachesTheTerminalAsIs) {
    std::ostringstream sink;
    ScreenWriter writer(sink.rdbuf());
    ScrubbingStreamBuf scrubbing(&writer);
    std::ostream screen(&scrubbing);
    writer.Serve(screen);
    screen << "[##--] 1/2  Factura \x1b]8;;http://x\x07S";
    ScreenWriter::Draw(screen, ScreenWriter::Drawing::ClearLine);
    screen << "[####] 2/2  Factura \x1b[2J\n";
    screen.flush();
    EXPECT_EQ(sink.str(), "[##--] 1/2  Factura \\x1B]8;;http://x\\x07S\r\x1b[K[####] 2/2  Factura \\x1B[2J\n");

    // A stream no writer serves (a test's) takes the drawing as it is.
    std::ostringstream plain;
    ScreenWriter::Draw(plain, ScreenWriter::Drawing::ClearLine);
    EXPECT_EQ(plain.str(), "\r\x1b[K");
}

// What a Ctrl-C's handler writes (a left line naming the document in hand
// by its series) is shown as it is set, before any signal.
TEST(ScreenWriter, ASignalHandlersLineIsShownWhenItIsSet) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    SignalScreenText line;
    EXPECT_TRUE(line.Empty());
    line.Set("fiscora: terminado con Ctrl-C (Factura \x1b[2J\xE2\x80\xAE" "A-1 estaba en curso)\n");
    EXPECT_FALSE(line.Empty());
    line.WriteTo(fds[1]);
    ::close(fds[1]);
    std::string read;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(read, "fiscora: terminado con Ctrl-C (Factura \\x1B[2J\\u202EA-1 estaba en curso)\n");
}

// Every write to a file descriptor or to C's standard streams in the
// command's sources, by file: each one writes a file, a pipe or the
// terminal through the screen writer. A new one that writes to the terminal
// goes around the writer: it writes through std::cout, std::cerr or the
// writer's own call instead; one that writes elsewhere is added here.
TEST(ScreenWriter, NothingWritesToTheTerminalAroundIt) {
    const std::map<std::string, int> allowed = {
        {"platform/runtime/ScreenWriter.cpp", 3},        // the writer itself, its buffers, its descriptor writes
        {"platform/runtime/ScrubbingStreamBuf.cpp", 1},  // the scrubber put in front of it
        {"platform/runtime/Files.cpp", 3},               // files
        {"platform/runtime/Shell.cpp", 1},               // the opener's answer on a pipe
        {"platform/db/WriteLockTrace.cpp", 1},           // the trace file
        {"platform/db/CrashLayer.cpp", 2},               // the database's files
        {"sim/StampSigner.cpp", 1},                      // the simulator's key file
        {"sim/SimHeadReader.cpp", 1},                    // the server's wake-up descriptor
        {"sim/SimHttpServer.cpp", 1},                    // the server's stream, on its socket
        {"cli/ServiceSession.cpp", 1},                   // a probe file in a folder
    };
    // A call writing to a descriptor or a C stream, a C stream named, a
    // stream's buffer replaced, a wide stream.
    static const std::regex raw(
        R"((^|[^\w.>])(std::)?(::)?(write|writev|pwrite|printf|vprintf|dprintf|puts|putchar|perror|fprintf|)"
        R"(vfprintf|fputs|fputc|putc|fwrite)\s*\(|\b(stdout|stderr)\b|rdbuf\s*\(\s*[^)\s]|std::w?clog\b|std::wc(out|err)\b)");
    std::map<std::string, int> found;
    for (const char* folder : {"cli", "entry", "platform", "core", "host", "sim", "model", "addenda", "cfdi_v40",
                               "cfdi_v33", "cfdi_v32"}) {
        const std::filesystem::path root = SourceDir() / folder;
        if (!std::filesystem::exists(root)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::ifstream in(entry.path());
            const std::string name = std::filesystem::relative(entry.path(), SourceDir()).generic_string();
            for (std::string line; std::getline(in, line);) {
                // Comments say what the code does; they write nothing.
                const size_t comment = line.find("//");
                if (comment != std::string::npos) line.erase(comment);
                // The pattern read only where it may match.
                static const char* const kWords[] = {"rite", "put", "rint", "perror", "stdout", "stderr",
                                                     "clog", "std::wc", "rdbuf"};
                if (std::none_of(std::begin(kWords), std::end(kWords),
                                 [&](const char* word) { return line.find(word) != std::string::npos; }))
                    continue;
                for (auto it = std::sregex_iterator(line.begin(), line.end(), raw); it != std::sregex_iterator(); ++it)
                    ++found[name];
            }
        }
    }
    EXPECT_EQ(found, allowed);
}

} // namespace
} // namespace fiscora::test
