#pragma once
// A screen (standard output or error) that never shows a secret: the text
// written to it is held until its line ends, a flush asks for it or it grows
// past kLongestHeld (then it is cut after its last blank, or before a UTF-8
// sequence it ends inside of, never within one), and then passes through
// the process's scrubber
// (SecretScrubber.h) as one piece before it reaches the stream underneath,
// so a secret written in two pieces is masked as one. Every other side's
// text a line quotes has already passed the seam (ForeignText.h); this is
// the screen's backstop, for the secrets no word of the host's can spell
// (kScreenSecretShortest characters or more: a token, a container, a key),
// so the host's own words on the screen stay as written. A prompt written
// without a line break shows at the flush that follows it, as before.
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace fiscora {

class ScrubbingStreamBuf : public std::streambuf {
public:
    // The most text held waiting for the end of its line.
    static constexpr size_t kLongestHeld = 64 * 1024;

    // With `flushEachLine`, the stream underneath is flushed after each line
    // it receives (a stream that was unit-buffered, standard error).
    explicit ScrubbingStreamBuf(std::streambuf* under, bool flushEachLine = false)
        : under_(under), flushEachLine_(flushEachLine) {}
    // Puts a scrubbing buffer in front of `stream` for the rest of the
    // process (never taken away: the last words at exit pass through it
    // too). A unit-buffered stream becomes line-buffered, since a flush
    // after each piece would scrub the pieces apart.
    static void Install(std::ostream& stream);

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool Write(const std::string& text);

    std::streambuf* under_;
    bool flushEachLine_;
    std::mutex holding_; // the held text only; scrubbing and writing happen outside it
    std::string held_;
};

} // namespace fiscora
