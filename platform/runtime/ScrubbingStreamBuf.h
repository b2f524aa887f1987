#pragma once
// A screen (standard output or error) that never shows a secret: each text
// written to it passes through the process's scrubber (SecretScrubber.h)
// before it reaches the stream underneath, with that stream's own buffering
// and flushing kept.
#include <ostream>
#include <streambuf>

namespace fiscora {

class ScrubbingStreamBuf : public std::streambuf {
public:
    explicit ScrubbingStreamBuf(std::streambuf* under) : under_(under) {}
    // Puts a scrubbing buffer in front of `stream` for the rest of the
    // process (never taken away: the last words at exit pass through it too).
    static void Install(std::ostream& stream);

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    std::streambuf* under_;
};

} // namespace fiscora
