#pragma once
// The one writer of the screen. Every byte the commands write to standard
// output, standard error or the terminal the questions are asked on passes
// it: whatever the text is (a line of the command's own, a table, a series
// or a name from the host, another side's words), every control character,
// format character and byte that is no UTF-8 in it reaches the terminal as
// a visible escape (`ShownControls`, ForeignText.h); its line breaks ("\n",
// "\r\n") stay. So nothing written can clear the screen, move the cursor,
// plant a link, turn a line's direction or write over a line.
//
// The program's own drawing (the progress bar going back to the start of
// its line and clearing it) is the only control that reaches the terminal,
// and only through `Draw`, which takes a drawing by its name, never a text.
//
// The command installs it on std::cout and std::cerr first thing
// (`Install`), beneath the scrubber (ScrubbingStreamBuf.h), which reads the
// text as it was written; the terminal stream the questions go to has one
// of its own (`OpenTerminalScreen`). A signal handler, which may not touch a
// stream, writes a `SignalScreenText` prepared beforehand.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace fiscora {

class ScreenWriter : public std::streambuf {
public:
    // The program's own drawing on a terminal.
    enum class Drawing {
        ClearLine,  // back to the start of the line, the line cleared (the bar's redraw)
    };

    explicit ScreenWriter(std::streambuf* under) : under_(under) {}
    ~ScreenWriter() override;
    ScreenWriter(const ScreenWriter&) = delete;
    ScreenWriter& operator=(const ScreenWriter&) = delete;

    // Puts a writer in front of `stream`'s buffer for the rest of the
    // process (never taken away: the last words at exit pass it too).
    static void Install(std::ostream& stream);
    // Makes this writer the one `Draw` writes through for `stream`, whatever
    // buffer stands in front of it (the scrubber), for the writer's life.
    void Serve(const std::ostream& stream);
    // Writes the drawing on `to`: what was written before it goes out
    // first. On a stream without a writer (a test's string stream) it is
    // written as it is.
    static void Draw(std::ostream& to, Drawing what);
    // The same from a signal handler on a file descriptor (async-signal-safe).
    static void DrawOnDescriptor(int fd, Drawing what);
    // `text` with its controls shown, written on a file descriptor the
    // streams do not write to (a Ctrl-C's notice on the terminal).
    static void WriteOnDescriptor(int fd, std::string_view text);

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    // Writes what of `pending_` is whole: all of it with `all`, otherwise
    // without a UTF-8 sequence or a CR its next write may complete.
    bool Pass(bool all);
    bool PassDrawing(std::string_view bytes);

    std::streambuf* under_;
    std::mutex writing_;
    std::string pending_;
};

// The stream of the terminal itself (/dev/tty) with a writer of its own;
// null when the process has none.
std::unique_ptr<std::ostream> OpenTerminalScreen();

// A line a signal handler writes as it stands: set by the process, shown
// (its controls as escapes) as it is set, written by the handler without
// touching a stream or the heap. Two buffers, the one in use named by the
// index, so a handler never reads one half written.
class SignalScreenText {
public:
    explicit SignalScreenText(const std::string& text = {}) { Set(text); }
    void Set(const std::string& text);
    bool Empty() const;
    // Async-signal-safe.
    void WriteTo(int fd) const;

private:
    static constexpr std::size_t kSize = 512;
    char buffers_[2][kSize] = {{}, {}};
    std::atomic<int> index_{0};
};

} // namespace fiscora
