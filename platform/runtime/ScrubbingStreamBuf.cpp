#include "platform/runtime/ScrubbingStreamBuf.h"

#include "platform/runtime/SecretScrubber.h"

namespace fiscora {

void ScrubbingStreamBuf::Install(std::ostream& stream) {
    const bool unit = (stream.flags() & std::ios_base::unitbuf) != 0;
    stream.rdbuf(new ScrubbingStreamBuf(stream.rdbuf(), unit));
    if (unit) stream.unsetf(std::ios_base::unitbuf);
}

bool ScrubbingStreamBuf::Write(const std::string& text) {
    if (text.empty()) return true;
    const std::string shown = ScrubLongSecrets(text);
    const auto size = static_cast<std::streamsize>(shown.size());
    if (under_->sputn(shown.data(), size) != size) return false;
    return !flushEachLine_ || under_->pubsync() == 0;
}

namespace {
// The last byte of `text` a cut after which leaves no UTF-8 sequence split:
// the last one, or the one before a sequence the text ends inside of.
size_t WholeCharactersEnd(const std::string& text) {
    const size_t n = text.size();
    for (size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(text[n - back]);
        if ((b & 0xC0) == 0x80) continue; // a continuation byte: its lead is further back
        const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (length > back && n > back) return n - back - 1; // the sequence is not whole yet
        return n - 1;
    }
    return n - 1; // stray continuation bytes: no sequence to keep whole
}
} // namespace

// The whole lines held go out; the rest waits for its end, unless it grew
// past the bound (then all of it goes, cut after its last blank when it has
// one, else before a UTF-8 sequence it ends inside of).
std::streamsize ScrubbingStreamBuf::xsputn(const char* s, std::streamsize n) {
    std::string ready;
    {
        std::lock_guard<std::mutex> lock(holding_);
        held_.append(s, static_cast<size_t>(n));
        size_t cut = held_.rfind('\n');
        if (cut == std::string::npos && held_.size() > kLongestHeld) {
            cut = held_.find_last_of(" \t");
            if (cut == std::string::npos || cut < held_.size() / 2) cut = WholeCharactersEnd(held_);
        }
        if (cut != std::string::npos) {
            ready = held_.substr(0, cut + 1);
            held_.erase(0, cut + 1);
        }
    }
    return Write(ready) ? n : 0;
}

ScrubbingStreamBuf::int_type ScrubbingStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

int ScrubbingStreamBuf::sync() {
    std::string ready;
    {
        std::lock_guard<std::mutex> lock(holding_);
        ready.swap(held_);
    }
    const bool written = Write(ready);
    return written && under_->pubsync() == 0 ? 0 : -1;
}

} // namespace fiscora
