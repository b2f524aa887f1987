#pragma once
// The one way another side's text reaches a row, a log or a screen.
//
// A service's answer, a mail server's reply, a web client's word about
// where a service pointed: text this system did not write. Before any of it
// is joined to the host's own words it passes `FromAnotherSide`, which
//   - masks every secret of the run in it (the process's scrubber,
//     SecretScrubber.h), in whatever form it was quoted;
//   - shows every control character (C0, DEL, C1), every format character
//     (zero-width, direction marks and overrides) and every byte that is no
//     UTF-8 as a visible escape ("\x1B", "\u009B", "\xFF"), so it can neither
//     move a terminal's cursor, clear its screen, plant a link nor break a
//     table's columns; line breaks become one blank (a row, a log line and a
//     table cell are one line);
//   - bounded, cuts it to a number of characters, and does so first: only
//     what a line can show is scrubbed and escaped (with, read for secrets
//     only, a margin past the cut as long as a secret's longest reading, so
//     one crossing the cut is still masked), so its cost follows the line,
//     not the answer.
// `ForeignText` can be made only there: a writer that takes one cannot be
// handed raw text by mistake. The host's own words (a mark, a state, a date,
// an amount, a name) never pass the scrubber, whatever a secret spells.
#include <cstddef>
#include <string>
#include <string_view>

namespace fiscora {

class ForeignText;
// A field of another side's answer shown to a person is at most this long:
// one line of a row, a log or a screen.
inline constexpr std::size_t kForeignLineLimit = 200;

// `said` fit for a row, a log or a screen: secrets masked, controls and bad
// bytes escaped, line breaks as one blank; with a `limit`, at most that many
// characters and "..." where it was cut.
ForeignText FromAnotherSide(std::string_view said, std::size_t limit = 0);

class ForeignText {
public:
    ForeignText() = default;
    const std::string& Shown() const { return shown_; }
    bool Empty() const { return shown_.empty(); }

private:
    explicit ForeignText(std::string shown) : shown_(std::move(shown)) {}
    friend ForeignText FromAnotherSide(std::string_view said, std::size_t limit);
    std::string shown_;
};

// `FromAnotherSide` bounded to one line (`kForeignLineLimit`): a service's message
// or code, a server's reply.
inline ForeignText OneLineFromAnotherSide(std::string_view said) { return FromAnotherSide(said, kForeignLineLimit); }

// `text` with every control character (C0, DEL, C1), every format
// character (the zero-width ones U+200B-U+200F, the line and paragraph
// separators U+2028 and U+2029, the direction marks,
// embeddings, overrides and isolates U+202A-U+202E and U+2066-U+2069, the
// word joiner and invisible operators U+2060-U+2065, the byte order mark
// U+FEFF) and every byte that is no UTF-8 as a visible escape ("\x1B",
// "\u202E", "\xFF"); with `keepLineBreaks`, "\n" and "\r\n" stay (a text
// of several lines written to a screen), a bare "\r" never. Host data (a
// series, a name) written to a terminal or a table passes this; it masks
// nothing.
std::string ShownControls(std::string_view text, bool keepLineBreaks = false);

// `text` as `ShownControls` shows it on one line, at most `limit`
// characters (what a person sees: an escape counts its every character):
// longer, it is cut before a character, never inside an escape or a UTF-8
// sequence, and ends in "…" within the limit. A table's cell.
std::string ShownWithin(std::string_view text, std::size_t limit);
// `ShownWithin(text, width)` padded with blanks to `width` characters: a
// cell of a table whose columns have fixed widths.
std::string ScreenCell(std::string_view text, std::size_t width);

// What a person is told of an answer that is not the service's documented
// one (never its text): "la respuesta del servicio no es un XML, 4,512 bytes".
std::string DescribedAnswer(std::string_view body);

} // namespace fiscora
