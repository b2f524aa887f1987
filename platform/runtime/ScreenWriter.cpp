#include "platform/runtime/ScreenWriter.h"

#include "platform/runtime/ForeignText.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include <unistd.h>

namespace fiscora {

namespace {

std::string_view DrawingBytes(ScreenWriter::Drawing what) {
    switch (what) {
    case ScreenWriter::Drawing::ClearLine: return "\r\x1b[K";
    }
    return {};
}

// Every byte of `bytes` on `fd`, or as much as it takes (async-signal-safe).
void WriteAllOnDescriptor(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, bytes, n);
        if (w <= 0) return;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
}

// The streams that have a writer, and theirs: a drawing on one of them goes
// through its writer, beneath whatever buffer stands in front of it.
struct Installed {
    const std::ostream* stream;
    ScreenWriter* writer;
};
// Never destroyed: a terminal's writer may go at the process's exit, after
// the statics of this file.
std::mutex& ScreenWritersLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<Installed>& InstalledScreenWriters() {
    static auto* installed = new std::vector<Installed>;
    return *installed;
}
void UnregisterScreenWriter(const ScreenWriter& writer) {
    std::lock_guard lock(ScreenWritersLock());
    auto& installed = InstalledScreenWriters();
    installed.erase(std::remove_if(installed.begin(), installed.end(),
                                   [&](const Installed& i) { return i.writer == &writer; }),
                    installed.end());
}
ScreenWriter* ScreenWriterOf(const std::ostream& stream) {
    std::lock_guard lock(ScreenWritersLock());
    for (const Installed& i : InstalledScreenWriters())
        if (i.stream == &stream) return i.writer;
    return nullptr;
}

// How many bytes at the end of `text` its next write may complete: a CR
// (a "\r\n" written in two pieces is one line break) or the start of a
// UTF-8 sequence cut short.
std::size_t ScreenOpenTail(const std::string& text) {
    if (text.empty()) return 0;
    if (text.back() == '\r') return 1;
    for (std::size_t k = 1; k <= std::min<std::size_t>(3, text.size()); ++k) {
        const auto byte = static_cast<unsigned char>(text[text.size() - k]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t length = byte >= 0xC2 && byte <= 0xDF   ? 2
                                   : byte >= 0xE0 && byte <= 0xEF ? 3
                                   : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                                  : 1;
        return length > k ? k : 0;
    }
    return 0;
}

// The terminal's own stream, its writer in front of the file.
class TerminalScreen : public std::ostream {
public:
    TerminalScreen() : std::ostream(nullptr), writer_(&file_) {}
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;
    ~TerminalScreen() override {
        if (rdbuf()) flush();
    }
    bool Open() {
        if (!file_.open("/dev/tty", std::ios::out)) return false;
        rdbuf(&writer_);
        writer_.Serve(*this);
        return true;
    }

private:
    std::filebuf file_;
    ScreenWriter writer_;
};

} // namespace

ScreenWriter::~ScreenWriter() {
    UnregisterScreenWriter(*this);
    std::lock_guard lock(writing_);
    Pass(true);
}

void ScreenWriter::Install(std::ostream& stream) {
    auto* writer = new ScreenWriter(stream.rdbuf());
    stream.rdbuf(writer);
    writer->Serve(stream);
}

void ScreenWriter::Serve(const std::ostream& stream) {
    std::lock_guard lock(ScreenWritersLock());
    InstalledScreenWriters().push_back({&stream, this});
}

void ScreenWriter::Draw(std::ostream& to, Drawing what) {
    ScreenWriter* writer = ScreenWriterOf(to);
    if (!writer) {
        to << DrawingBytes(what);
        return;
    }
    // What the buffers in front of the writer hold goes out before it.
    to.flush();
    std::lock_guard lock(writer->writing_);
    if (writer->Pass(true)) writer->PassDrawing(DrawingBytes(what));
}

void ScreenWriter::DrawOnDescriptor(int fd, Drawing what) {
    const std::string_view bytes = DrawingBytes(what);
    WriteAllOnDescriptor(fd, bytes.data(), bytes.size());
}

void ScreenWriter::WriteOnDescriptor(int fd, std::string_view text) {
    const std::string shown = ShownControls(text, true);
    WriteAllOnDescriptor(fd, shown.data(), shown.size());
}

bool ScreenWriter::Pass(bool all) {
    const std::size_t ready = pending_.size() - (all ? 0 : ScreenOpenTail(pending_));
    if (ready == 0) return true;
    const std::string shown = ShownControls(std::string_view(pending_).substr(0, ready), true);
    pending_.erase(0, ready);
    const auto size = static_cast<std::streamsize>(shown.size());
    return under_->sputn(shown.data(), size) == size;
}

bool ScreenWriter::PassDrawing(std::string_view bytes) {
    const auto size = static_cast<std::streamsize>(bytes.size());
    return under_->sputn(bytes.data(), size) == size;
}

std::streamsize ScreenWriter::xsputn(const char* s, std::streamsize n) {
    std::lock_guard lock(writing_);
    pending_.append(s, static_cast<std::size_t>(n));
    return Pass(false) ? n : 0;
}

ScreenWriter::int_type ScreenWriter::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

int ScreenWriter::sync() {
    std::lock_guard lock(writing_);
    return Pass(true) && under_->pubsync() == 0 ? 0 : -1;
}

std::unique_ptr<std::ostream> OpenTerminalScreen() {
    auto screen = std::make_unique<TerminalScreen>();
    if (!screen->Open()) return nullptr;
    return screen;
}

void SignalScreenText::Set(const std::string& text) {
    const std::string shown = ShownControls(text, true);
    // Cut, when it must be, before a character.
    std::size_t n = std::min(shown.size(), kSize - 1);
    if (n < shown.size())
        while (n > 0 && (static_cast<unsigned char>(shown[n]) & 0xC0) == 0x80) --n;
    const int next = 1 - index_.load();
    std::memcpy(buffers_[next], shown.data(), n);
    buffers_[next][n] = '\0';
    index_.store(next);
}

bool SignalScreenText::Empty() const { return buffers_[index_.load()][0] == '\0'; }

void SignalScreenText::WriteTo(int fd) const {
    const char* text = buffers_[index_.load()];
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    WriteAllOnDescriptor(fd, text, n);
}

} // namespace fiscora
