#include "platform/runtime/ScrubbingStreamBuf.h"

#include "platform/runtime/SecretScrubber.h"

#include <string>

namespace fiscora {

void ScrubbingStreamBuf::Install(std::ostream& stream) {
    stream.rdbuf(new ScrubbingStreamBuf(stream.rdbuf()));
}

// A text is scrubbed as one piece as it was written: a secret is one value
// written at once, whatever line breaks it holds.
std::streamsize ScrubbingStreamBuf::xsputn(const char* s, std::streamsize n) {
    const std::string shown = ScrubSecrets(std::string_view(s, static_cast<size_t>(n)));
    const std::streamsize size = static_cast<std::streamsize>(shown.size());
    return under_->sputn(shown.data(), size) == size ? n : 0;
}

ScrubbingStreamBuf::int_type ScrubbingStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return under_->pubsync() == 0 ? 0 : traits_type::eof();
    return under_->sputc(traits_type::to_char_type(c));
}

int ScrubbingStreamBuf::sync() { return under_->pubsync(); }

} // namespace fiscora
