#include "platform/runtime/ForeignText.h"

#include "platform/runtime/SecretIndex.h"
#include "platform/runtime/SecretScrubber.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace fiscora {

namespace {

void AppendForeignEscape(std::string& out, const char* format, unsigned value) {
    char escape[12];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

// The length of the UTF-8 sequence at `at` (1 to 4), 0 when the bytes there
// are no well-formed sequence (a stray continuation, an overlong form, a
// surrogate, a value past U+10FFFF or a cut sequence).
size_t ForeignUtf8Length(std::string_view s, size_t at, unsigned& code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t n = 0;
    unsigned min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) n = 2, code = lead & 0x1F, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) n = 3, code = lead & 0x0F, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) n = 4, code = lead & 0x07, min = 0x10000;
    else return 0;
    if (at + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        const unsigned c = byte(at + i);
        if ((c & 0xC0) != 0x80) return 0;
        code = (code << 6) | (c & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

std::string ForeignDigitsGrouped(size_t n) {
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

} // namespace

namespace {

// Characters that draw nothing yet change what a person reads: zero-width
// ones, the line and paragraph separators (a line break to some readers),
// the marks and overrides that turn a line's direction, the word joiner and
// invisible operators, the byte order mark.
bool IsFormatCharacter(unsigned code) {
    return (code >= 0x200B && code <= 0x200F) || code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2060 && code <= 0x2069) || code == 0xFEFF;
}

// The character at `at` as a screen shows it, appended to `out`: the bytes
// read and whether it was written as an escape (of as many characters as
// its bytes) or as itself (one character).
struct ShownCharacter {
    size_t read = 0;
    bool escaped = false;
};
ShownCharacter AppendShownCharacter(std::string& out, std::string_view text, size_t at, bool keepLineBreaks) {
    unsigned code = 0;
    const size_t n = ForeignUtf8Length(text, at, code);
    if (n == 0) {
        AppendForeignEscape(out, "\\x%02X", static_cast<unsigned char>(text[at]));
        return {1, true};
    }
    if (keepLineBreaks && code == '\n') {
        out += '\n';
        return {1, false};
    }
    if (keepLineBreaks && code == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
        out += "\r\n";
        return {2, false};
    }
    if (code < 0x20 || code == 0x7F) {
        AppendForeignEscape(out, "\\x%02X", code);
        return {n, true};
    }
    if ((code >= 0x80 && code <= 0x9F) || IsFormatCharacter(code)) {
        AppendForeignEscape(out, "\\u%04X", code);
        return {n, true};
    }
    out.append(text.substr(at, n));
    return {n, false};
}

} // namespace

std::string ShownControls(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) i += AppendShownCharacter(out, text, i, keepLineBreaks).read;
    return out;
}

namespace {
// `ShownWithin`, and the characters it shows in `shownChars`.
std::string ShownWithinCounted(std::string_view text, std::size_t limit, std::size_t& shownChars) {
    static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    std::string out;
    // The characters shown so far, and how much of `out` (of how many
    // characters) fits with the ellipsis after it.
    size_t chars = 0, fits = 0, fitChars = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t before = out.size();
        const ShownCharacter c = AppendShownCharacter(out, text, i, false);
        i += c.read;
        chars += c.escaped ? out.size() - before : 1;
        if (chars > limit) {
            out.resize(fits);
            shownChars = fitChars;
            if (limit > 0) {
                out += kEllipsis;
                ++shownChars;
            }
            return out;
        }
        if (chars < limit) fits = out.size(), fitChars = chars;
    }
    shownChars = chars;
    return out;
}
} // namespace

std::string ShownWithin(std::string_view text, std::size_t limit) {
    std::size_t chars = 0;
    return ShownWithinCounted(text, limit, chars);
}

std::string ScreenCell(std::string_view text, std::size_t width) {
    std::size_t chars = 0;
    std::string cell = ShownWithinCounted(text, width, chars);
    cell.append(width - chars, ' ');
    return cell;
}

namespace {

// Where the text a line of `limit` characters can show ends in `said`: past
// `limit` + 1 characters (a run of line breaks is one blank, a byte that is
// no UTF-8 one character), so whatever follows is never shown; at a
// character's start, never inside a UTF-8 sequence.
size_t ForeignShownEnd(std::string_view said, size_t limit) {
    size_t at = 0, chars = 0;
    while (at < said.size() && chars <= limit) {
        if (said[at] == '\r' || said[at] == '\n') {
            while (at < said.size() && (said[at] == '\r' || said[at] == '\n')) ++at;
        } else {
            unsigned code = 0;
            const size_t n = ForeignUtf8Length(said, at, code);
            at += n == 0 ? 1 : n;
        }
        ++chars;
    }
    return at;
}

// `from` moved forward to a character's start (past UTF-8 continuation bytes).
size_t ForeignCharacterStart(std::string_view text, size_t from) {
    for (size_t k = 0; k < 3 && from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80; ++k)
        ++from;
    return from;
}

} // namespace

ForeignText FromAnotherSide(std::string_view said, std::size_t limit) {
    // Cut first, then scrub what is kept. The text read for secrets reaches
    // past the cut by the longest reading of a secret (SecretReach), so one
    // crossing the cut is found and its part before the cut masked; what lies
    // past the cut is never shown. The cost follows what is kept, whatever
    // the answer's length.
    const size_t keep = limit > 0 ? ForeignShownEnd(said, limit) : said.size();
    const size_t read = keep < said.size() ? ForeignCharacterStart(said, std::min(said.size(), keep + SecretReach()))
                                           : keep;
    std::vector<std::pair<size_t, size_t>> spans = FindSecrets(said.substr(0, read));
    for (auto& [first, end] : spans) end = std::min(end, keep);
    std::erase_if(spans, [](const std::pair<size_t, size_t>& s) { return s.first >= s.second; });
    const std::string scrubbed = MaskedSpans(said.substr(0, keep), std::move(spans));
    // Its line breaks as one blank, then every control and stray byte made
    // visible (secrets first, on the text as it came: an escape written in
    // their place would hide nothing the scrubber reads).
    std::string oneLine;
    oneLine.reserve(scrubbed.size());
    for (size_t i = 0; i < scrubbed.size(); ++i) {
        const char c = scrubbed[i];
        if (c != '\r' && c != '\n') {
            oneLine += c;
            continue;
        }
        while (i + 1 < scrubbed.size() && (scrubbed[i + 1] == '\r' || scrubbed[i + 1] == '\n')) ++i;
        if (!oneLine.empty() && oneLine.back() != ' ') oneLine += ' ';
    }
    while (!oneLine.empty() && oneLine.back() == ' ') oneLine.pop_back();
    if (limit == 0) return ForeignText(ShownControls(oneLine));
    // At most `limit` characters as a person sees them (an escape counts its
    // every character), cut before a character, never inside an escape or a
    // UTF-8 sequence, and "..." where it was cut.
    std::string shown;
    size_t chars = 0;
    bool cut = keep < said.size();
    for (size_t i = 0; i < oneLine.size();) {
        const size_t before = shown.size();
        const ShownCharacter c = AppendShownCharacter(shown, oneLine, i, false);
        const size_t width = c.escaped ? shown.size() - before : 1;
        if (chars + width > limit) {
            shown.resize(before);
            cut = true;
            break;
        }
        chars += width;
        i += c.read;
    }
    if (cut) shown += "...";
    return ForeignText(std::move(shown));
}

std::string DescribedAnswer(std::string_view body) {
    if (body.empty()) return "el servicio no dio respuesta";
    return "la respuesta del servicio no es un XML, " + ForeignDigitsGrouped(body.size()) + " bytes";
}

} // namespace fiscora
