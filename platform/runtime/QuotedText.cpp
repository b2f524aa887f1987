/*
 * Undoes the escapes a text is wrapped in and reads the result in several alphabets and byte
 * encodings, while each output byte keeps the span of input it came from. A QuotedView holds
 * parallel arrays: the bytes, and for each one where its source starts and, one past the last
 * byte, where it ends. QuotedWhole begins the chain, Unquoted repeats QuotedPass until nothing
 * changes, and InAlphabets folds the result to the characters of each alphabet. The base64,
 * base32, base85 and hex readers turn such views into bytes, and TextualRuns cuts a view into its
 * readable stretches. Spans are carried or joined at each step, so a find at the end can be traced
 * to the first text.
 */
#include "platform/runtime/QuotedText.h"

#include "platform/runtime/Encoding.h"

#include <algorithm>
#include <optional>

namespace fiscora {

namespace {

// Enough passes for any escaping a service nests (each pass that changes
// anything shortens the text); a text that still changes after them is
// read as far as they went.
constexpr int kQuotedPasses = 32;
// The longest tag, encoded word and character reference read as one.
constexpr size_t kQuotedLongestTag = 256;
constexpr size_t kQuotedLongestWord = 2000;

int QuotedHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of `digits` hex digits at `at`, or -1.
long QuotedHexAt(const std::string& t, size_t at, size_t digits) {
    if (at + digits > t.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < digits; ++k) {
        const int h = QuotedHexValue(t[at + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

bool QuotedIsAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool QuotedIsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The length of the whole UTF-8 character of two or more bytes at `i`
// (and its code point), or 0.
size_t QuotedUtf8At(const std::string& t, size_t i, char32_t& cp) {
    const auto b = static_cast<unsigned char>(t[i]);
    size_t len = 0;
    char32_t v = 0;
    // C0 and C1 could only start overlong forms, and F5 and up would pass 0x10FFFF, so no branch
    // takes them. The bytes E2 82 AC build 0x2, then 0x82, then 0x20AC.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        v = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        v = b & 0x07;
    } else {
        return 0;
    }
    if (i + len > t.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(t[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        v = (v << 6) | (c & 0x3F);
    }
    // Refuses overlong forms and surrogates, leaving `cp` untouched. InAlphabets then takes the
    // first byte alone, as a character of a one-byte encoding.
    if (len == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) return 0;
    if (len == 4 && (v < 0x10000 || v > 0x10FFFF)) return 0;
    cp = v;
    return len;
}

// Characters a reader does not see: no-break, zero-width and other spaces,
// soft hyphens, joiners, byte-order marks, C1 controls.
bool QuotedIsInvisible(char32_t cp) {
    return (cp >= 0x80 && cp <= 0xA0) || cp == 0xAD || cp == 0x34F || cp == 0x61C || cp == 0x115F || cp == 0x1160 ||
           cp == 0x1680 || cp == 0x180E || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
           (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0x3164 || cp == 0xFEFF || cp == 0xFFA0;
}

// The ASCII a compatibility character reads as (its NFKC form, where that
// is letters, digits or signs a person reads as the same): full-width forms,
// mathematical, circled, parenthesized and squared letters and digits,
// super- and subscript digits, the letterlike symbols that fill the
// mathematical alphabets' holes, the Latin ligatures and the long s. Written
// to `out` (at most 3 characters); how many, 0 for any other character.
size_t QuotedCompatibleAscii(char32_t cp, char out[3]) {
    auto one = [&](char c) {
        out[0] = c;
        return size_t{1};
    };
    if (cp >= 0xFF01 && cp <= 0xFF5E) return one(static_cast<char>(cp - 0xFEE0));
    // The block repeats the same 52 letters, capitals first, in one style after another, so only
    // the remainder counts: 0x1D41A is 26 past the start and reads as "a".
    if (cp >= 0x1D400 && cp <= 0x1D6A3) {
        const auto k = static_cast<char>((cp - 0x1D400) % 52);
        return one(k < 26 ? static_cast<char>('A' + k) : static_cast<char>('a' + k - 26));
    }
    if (cp >= 0x1D7CE && cp <= 0x1D7FF) return one(static_cast<char>('0' + (cp - 0x1D7CE) % 10));
    if (cp >= 0x24B6 && cp <= 0x24CF) return one(static_cast<char>('A' + (cp - 0x24B6)));
    if (cp >= 0x24D0 && cp <= 0x24E9) return one(static_cast<char>('a' + (cp - 0x24D0)));
    if (cp >= 0x249C && cp <= 0x24B5) return one(static_cast<char>('a' + (cp - 0x249C)));
    if (cp >= 0x1F110 && cp <= 0x1F129) return one(static_cast<char>('A' + (cp - 0x1F110)));
    if (cp >= 0x1F130 && cp <= 0x1F149) return one(static_cast<char>('A' + (cp - 0x1F130)));
    // This range and the two after it stop at nine, because the signs that follow stand for
    // numbers of two digits.
    if (cp >= 0x2460 && cp <= 0x2468) return one(static_cast<char>('1' + (cp - 0x2460)));
    if (cp >= 0x2474 && cp <= 0x247C) return one(static_cast<char>('1' + (cp - 0x2474)));
    if (cp >= 0x2488 && cp <= 0x2490) return one(static_cast<char>('1' + (cp - 0x2488)));
    // Starts at four: superscript one, two and three lie elsewhere in Unicode and come from the
    // table below, as does superscript zero.
    if (cp >= 0x2074 && cp <= 0x2079) return one(static_cast<char>('4' + (cp - 0x2074)));
    if (cp >= 0x2080 && cp <= 0x2089) return one(static_cast<char>('0' + (cp - 0x2080)));
    static constexpr struct {
        char32_t cp;
        const char* ascii;
    } kSingles[] = {
        {0x24EA, "0"}, {0x24FF, "0"}, {0x2070, "0"}, {0xB9, "1"},    {0xB2, "2"},    {0xB3, "3"},    {0x2071, "i"},
        {0x207F, "n"}, {0x17F, "s"},  {0x2102, "C"}, {0x210A, "g"},  {0x210B, "H"},  {0x210C, "H"},  {0x210D, "H"},
        {0x210E, "h"}, {0x2110, "I"}, {0x2111, "I"}, {0x2112, "L"},  {0x2113, "l"},  {0x2115, "N"},  {0x2119, "P"},
        {0x211A, "Q"}, {0x211B, "R"}, {0x211C, "R"}, {0x211D, "R"},  {0x2124, "Z"},  {0x2128, "Z"},  {0x212A, "K"},
        {0x212C, "B"}, {0x212D, "C"}, {0x212F, "e"}, {0x2130, "E"},  {0x2131, "F"},  {0x2133, "M"},  {0x2134, "o"},
        {0x2139, "i"}, {0xFB00, "ff"}, {0xFB01, "fi"}, {0xFB02, "fl"}, {0xFB03, "ffi"}, {0xFB04, "ffl"},
        {0xFB05, "st"}, {0xFB06, "st"},
    };
    for (const auto& k : kSingles)
        if (k.cp == cp) {
            size_t n = 0;
            for (const char* c = k.ascii; *c; ++c) out[n++] = *c;
            return n;
        }
    return 0;
}

// Fills a view of at most `capacity` bytes without growing it byte by byte.
class QuotedFill {
public:
    // Put writes through these pointers without checking the room, so the caller must pass a
    // capacity that cannot be exceeded, and must not resize the view before Finish. Filling starts
    // at index 0, so whatever the view held is overwritten.
    QuotedFill(QuotedView& view, size_t capacity) : view_(view) {
        view.text.resize(capacity);
        view.from.resize(capacity);
        view.to.resize(capacity);
        text_ = view.text.data();
        from_ = view.from.data();
        to_ = view.to.data();
    }
    // The view cut to what was put; before it is returned.
    void Finish() {
        view_.text.resize(size_);
        view_.from.resize(size_);
        view_.to.resize(size_);
    }
    QuotedFill(const QuotedFill&) = delete;
    QuotedFill& operator=(const QuotedFill&) = delete;
    void Put(char c, uint32_t first, uint32_t last) {
        text_[size_] = c;
        from_[size_] = first;
        to_[size_] = last;
        ++size_;
    }

private:
    QuotedView& view_;
    char* text_;
    uint32_t *from_, *to_;
    size_t size_ = 0;
};

// What each ASCII byte is in an alphabet's reading (0: dropped).
struct QuotedAsciiTables {
    char kept[3][128] = {};
    QuotedAsciiTables() {
        for (int b = 0; b < 128; ++b) {
            const char c = static_cast<char>(b);
            const bool alnum = QuotedIsAlnum(c);
            kept[static_cast<int>(QuotedAlphabet::Word)][b] = alnum ? c : 0;
            // The URL-safe signs "-" and "_" fold to "+" and "/", so both spellings of base64 read
            // alike. "=" is kept here and passed over later by Base64Bytes.
            kept[static_cast<int>(QuotedAlphabet::Base64)][b] =
                alnum ? c : (c == '+' || c == '-') ? '+' : (c == '/' || c == '_') ? '/' : c == '=' ? '=' : 0;
            kept[static_cast<int>(QuotedAlphabet::Printable)][b] = b > 0x20 && b < 0x7F && c != '+' ? c : 0;
        }
    }
};
const QuotedAsciiTables kQuotedAscii;

// One pass of undoing escapes into `out`; whether it changed anything.
class QuotedPass {
public:
    // `in` and `out` must be different views: the input is still being read while the output
    // grows. Unquoted hands over a new, empty `out` for each pass.
    QuotedPass(const QuotedView& in, QuotedView& out, bool quotedPrintable)
        : in_(in), t_(in.text), out_(out), quotedPrintable_(quotedPrintable) {}

    // Walks the input once and does not look again at what it wrote, so nested escapes take a pass
    // each: "%2541" gives "%41" here and "A" in the next pass. The reserved size is enough, as no
    // escape reads to more bytes than it takes.
    bool Run() {
        out_.text.reserve(t_.size());
        out_.from.reserve(t_.size());
        out_.to.reserve(t_.size());
        for (size_t i = 0; i < t_.size();) {
            readQuotedPrintable_ = false;
            const size_t used = Escape(i);
            // Equals sets the flag for one escape; it counts only when that escape was taken.
            // Encoded words leave it unset.
            readQuotedPrintableAny_ = readQuotedPrintableAny_ || (used > 0 && readQuotedPrintable_);
            if (used == 0) {
                Copy(i);
                ++i;
            } else {
                changed_ = true;
                i += used;
            }
        }
        return changed_;
    }
    bool ReadQuotedPrintable() const { return readQuotedPrintableAny_; }

private:
    // The bytes of `i`..`last` (of the input) as one span.
    uint32_t From(size_t i) const { return in_.from[i]; }
    uint32_t To(size_t last) const { return in_.to[last]; }
    void Copy(size_t i) { out_.Push(t_[i], in_.from[i], in_.to[i]); }
    void Byte(long b, size_t first, size_t last) { out_.Push(static_cast<char>(b), From(first), To(last)); }
    // Each byte of the character carries the whole escape's span: "&nbsp;" writes two bytes, both
    // pointing at all six input bytes.
    void CodePoint(char32_t cp, size_t first, size_t last) {
        std::string bytes;
        AppendUtf8(bytes, cp);
        for (char b : bytes) out_.Push(b, From(first), To(last));
    }

    // How many input bytes the escape at `i` took (its reading written), or 0.
    size_t Escape(size_t i) {
        switch (t_[i]) {
        // Dropping zero bytes closes up ASCII text stored with two bytes a letter.
        case '\0': return 1;
        case '%': {
            const long v = QuotedHexAt(t_, i + 1, 2);
            if (v < 0) return 0;
            Byte(v, i, i + 2);
            return 3;
        }
        case '&': return Reference(i);
        case '\\': return Backslash(i);
        case '=': return Equals(i);
        case '<': return Markup(i);
        case ']':
            // Counterpart of the opening mark that Markup drops; what stood between the two stays
            // as text.
            if (t_.compare(i, 3, "]]>") == 0) return 3;
            return 0;
        default: return 0;
        }
    }

    size_t Reference(size_t i) {
        const size_t n = t_.size();
        size_t j = i + 1;
        if (j < n && t_[j] == '#') {
            ++j;
            const bool hex = j < n && (t_[j] == 'x' || t_[j] == 'X');
            if (hex) ++j;
            const size_t start = j;
            unsigned long v = 0;
            // The digit limits keep `v` small enough not to overflow before it is compared with
            // 0x10FFFF. Digits past the limit stay in the text.
            while (j < n && j - start < (hex ? 6u : 7u)) {
                const int d = hex ? QuotedHexValue(t_[j]) : (t_[j] >= '0' && t_[j] <= '9' ? t_[j] - '0' : -1);
                if (d < 0) break;
                v = v * (hex ? 16 : 10) + static_cast<unsigned long>(d);
                ++j;
            }
            if (j == start || v > 0x10FFFF) return 0;
            if (j < n && t_[j] == ';') ++j;
            CodePoint(v >= 0xD800 && v <= 0xDFFF ? 0xFFFD : static_cast<char32_t>(v), i, j - 1);
            return j - i;
        }
        static constexpr struct {
            const char* name;
            char32_t cp;
        } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
        const size_t start = j;
        while (j < n && j - start < 32 && QuotedIsAlnum(t_[j])) ++j;
        const std::string_view name(t_.data() + start, j - start);
        // A closed name outside the table still becomes one character, U+FFFD, which InAlphabets
        // turns into a single mark, so the letters of the name do not mix with the word around it.
        if (!name.empty() && j < n && t_[j] == ';') {
            char32_t cp = 0xFFFD; // a character beyond ASCII: read as one, whichever
            for (const auto& k : kNamed)
                if (name == k.name) cp = k.cp;
            CodePoint(cp, i, j);
            return j + 1 - i;
        }
        // Without ";", as browsers read the old names.
        for (const auto& k : kNamed) {
            // Only the start of the name has to match: "&lt5" gives "<" and leaves the "5". The
            // order of the table does not matter, since none of its names begins with another.
            const std::string_view known(k.name);
            if (name.substr(0, known.size()) == known) {
                CodePoint(k.cp, i, i + known.size());
                return known.size() + 1;
            }
        }
        return 0;
    }

    size_t Backslash(size_t i) {
        if (i + 1 >= t_.size()) return 0;
        const char d = t_[i + 1];
        if (d == 'x') {
            const long v = QuotedHexAt(t_, i + 2, 2);
            if (v < 0) return 0;
            Byte(v, i, i + 3);
            return 4;
        }
        if (d == 'u') {
            long cp = QuotedHexAt(t_, i + 2, 4);
            if (cp < 0) return 0;
            size_t last = i + 5;
            if (cp >= 0xD800 && cp < 0xDC00 && t_.compare(last + 1, 2, "\\u") == 0) {
                const long low = QuotedHexAt(t_, last + 3, 4);
                if (low >= 0xDC00 && low < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    last += 6;
                }
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            CodePoint(static_cast<char32_t>(cp), i, last);
            return last + 1 - i;
        }
        static constexpr const char* kPlain = "/\\\"'";
        static constexpr const char* kNamedControl = "nrtbf";
        static constexpr const char* kControl = "\n\r\t\b\f";
        // An escaped backslash takes both bytes, so in "\\n" the "n" is not read as a line break
        // until the next pass, when one backslash is left before it.
        for (int k = 0; kPlain[k]; ++k)
            if (d == kPlain[k]) {
                Byte(d, i, i + 1);
                return 2;
            }
        for (int k = 0; kNamedControl[k]; ++k)
            if (d == kNamedControl[k]) {
                Byte(kControl[k], i, i + 1);
                return 2;
            }
        return 0;
    }

    size_t Equals(size_t i) {
        const size_t n = t_.size();
        if (i + 1 >= n) return 0;
        if (t_[i + 1] == '?') return EncodedWord(i);
        // Only on request: in ordinary text "x=20" would otherwise lose its number and read as "x"
        // and a space. Encoded words, handled above, are read either way.
        if (!quotedPrintable_) return 0;
        readQuotedPrintable_ = true;
        if (t_[i + 1] == '\n') return 2; // quoted-printable soft line break
        if (t_[i + 1] == '\r' && i + 2 < n && t_[i + 2] == '\n') return 3;
        const long v = QuotedHexAt(t_, i + 1, 2);
        if (v < 0) {
            readQuotedPrintable_ = false;
            return 0;
        }
        Byte(v, i, i + 2);
        return 3;
    }

    // "=?charset?Q?...?=" or "=?charset?B?...?=".
    size_t EncodedWord(size_t i) {
        const size_t n = t_.size();
        size_t j = i + 2;
        while (j < n && j - i < 64 && t_[j] != '?' && !QuotedIsBlank(t_[j])) ++j;
        // The charset must be there, but it is only stepped over: the payload's bytes go out as
        // they decode, without conversion.
        if (j == i + 2 || j + 2 >= n || t_[j] != '?' || t_[j + 2] != '?') return 0;
        const char kind = t_[j + 1];
        if (kind != 'Q' && kind != 'q' && kind != 'B' && kind != 'b') return 0;
        const size_t payload = j + 3;
        size_t end = payload;
        while (end + 1 < n && end - payload < kQuotedLongestWord && !(t_[end] == '?' && t_[end + 1] == '=') &&
               !QuotedIsBlank(t_[end]))
            ++end;
        if (end + 1 >= n || t_[end] != '?' || t_[end + 1] != '=') return 0;
        const size_t before = out_.size();
        if (kind == 'Q' || kind == 'q') {
            for (size_t k = payload; k < end;) {
                // The two digits cannot run past the payload, because the byte at `end` is "?",
                // which is no hex digit.
                const long v = t_[k] == '=' ? QuotedHexAt(t_, k + 1, 2) : -1;
                if (v >= 0) {
                    Byte(v, k, k + 2);
                    k += 3;
                } else {
                    Byte(t_[k] == '_' ? ' ' : t_[k], k, k);
                    ++k;
                }
            }
        } else {
            QuotedView letters;
            // The letters take their spans along, already in terms of the first text, so the
            // decoded bytes are pushed with the spans they come back with and not through Byte.
            for (size_t k = payload; k < end; ++k)
                if (t_[k] != '=') letters.Push(t_[k], From(k), To(k));
            const QuotedView bytes = Base64Bytes(InAlphabet(letters, QuotedAlphabet::Base64), 0);
            for (size_t k = 0; k < bytes.size(); ++k) out_.Push(bytes.text[k], bytes.from[k], bytes.to[k]);
        }
        // The word's frame belongs to its first and last characters.
        if (out_.size() > before) {
            out_.from[before] = From(i);
            out_.to.back() = To(end + 1);
        }
        return end + 2 - i;
    }

    // Tags and CDATA cuts. A tag's name and punctuation are dropped; its
    // attributes' values, and words that are no attribute, stay, so a tag
    // hides nothing a quote held.
    size_t Markup(size_t i) {
        static constexpr std::string_view kCdata = "<![CDATA[";
        if (t_.compare(i, kCdata.size(), kCdata) == 0) return kCdata.size();
        const size_t n = t_.size();
        size_t j = i + 1;
        if (j < n && t_[j] == '/') ++j;
        // A letter must follow "<" or "</", so "a < 3" stays as it is.
        if (j >= n || !((t_[j] >= 'A' && t_[j] <= 'Z') || (t_[j] >= 'a' && t_[j] <= 'z'))) return 0;
        auto nameChar = [&](char c) { return QuotedIsAlnum(c) || c == ':' || c == '_' || c == '-' || c == '.'; };
        while (j < n && nameChar(t_[j])) ++j;
        // Positions are only collected here and copied once the closing ">" is found, so giving up
        // halfway with 0 leaves nothing half written in the output.
        std::vector<size_t> kept;
        while (j < n && j - i < kQuotedLongestTag) {
            const char c = t_[j];
            if (c == '>') break;
            if (c == '/' && j + 1 < n && t_[j + 1] == '>') {
                ++j;
                break;
            }
            if (QuotedIsBlank(c)) {
                ++j;
                continue;
            }
            if (c == '<' || c == '"' || c == '\'' || c == '=') return 0;
            const size_t word = j;
            while (j < n && !QuotedIsBlank(t_[j]) && t_[j] != '=' && t_[j] != '>' && t_[j] != '<' && t_[j] != '"' &&
                   t_[j] != '\'' && !(t_[j] == '/' && j + 1 < n && t_[j + 1] == '>'))
                ++j;
            // Looks past blanks for "=" to tell an attribute's name, which is dropped, from a
            // loose word, which is kept: <a href="x1" y> comes out as "x1y", each character with
            // its own span.
            size_t k = j;
            while (k < n && QuotedIsBlank(t_[k])) ++k;
            if (k < n && t_[k] == '=') {
                ++k;
                while (k < n && QuotedIsBlank(t_[k])) ++k;
                if (k >= n) return 0;
                if (t_[k] == '"' || t_[k] == '\'') {
                    const size_t close = t_.find(t_[k], k + 1);
                    if (close == std::string::npos || close - i >= kQuotedLongestTag) return 0;
                    for (size_t v = k + 1; v < close; ++v) kept.push_back(v);
                    j = close + 1;
                } else {
                    const size_t start = k;
                    while (k < n && !QuotedIsBlank(t_[k]) && t_[k] != '>' && t_[k] != '<') ++k;
                    for (size_t v = start; v < k; ++v) kept.push_back(v);
                    j = k;
                }
            } else {
                for (size_t v = word; v < j; ++v) kept.push_back(v);
            }
        }
        // Also reached when the text ends or the length limit stops the loop; without a ">" here
        // the "<" is copied as plain text.
        if (j >= n || t_[j] != '>') return 0;
        for (size_t v : kept) Copy(v);
        return j + 1 - i;
    }

    const QuotedView& in_;
    const std::string& t_;
    QuotedView& out_;
    bool quotedPrintable_;
    bool readQuotedPrintable_ = false, readQuotedPrintableAny_ = false;
    bool changed_ = false;
};

} // namespace

QuotedView QuotedWhole(std::string_view text) {
    QuotedView v;
    v.text.assign(text);
    v.from.resize(text.size());
    v.to.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        v.from[i] = static_cast<uint32_t>(i);
        v.to[i] = static_cast<uint32_t>(i + 1);
    }
    return v;
}

// Lists the same bytes as the cases of QuotedPass::Escape. A case added there needs its byte here
// too, or Unquoted returns the text before that case is tried.
bool MayBeQuoted(std::string_view text) {
    for (char c : text)
        if (c == '\0' || c == '%' || c == '&' || c == '\\' || c == '=' || c == '<' || c == ']') return true;
    return false;
}

QuotedView Unquoted(const QuotedView& in, bool quotedPrintable, bool* readQuotedPrintable) {
    if (readQuotedPrintable) *readQuotedPrintable = false;
    if (!MayBeQuoted(in.text)) return in;
    QuotedView current = in;
    // "&amp;lt;" becomes "&lt;" in the first pass and "<" in the second. A pass that changes
    // nothing has only copied its input, so `current` is already the answer. The quoted-printable
    // flag adds up over the passes.
    for (int pass = 0; pass < kQuotedPasses; ++pass) {
        QuotedView next;
        QuotedPass reading(current, next, quotedPrintable);
        if (!reading.Run()) break;
        if (readQuotedPrintable && reading.ReadQuotedPrintable()) *readQuotedPrintable = true;
        current = std::move(next);
    }
    return current;
}

// `which` has one bit for each alphabet, at the place of its enum value. One walk over the text
// fills the views asked for, replacing what they held; the others are left as they were passed.
void InAlphabets(const QuotedView& in, unsigned which, QuotedView out[3]) {
    const std::string& t = in.text;
    bool wanted[3];
    std::optional<QuotedFill> fills[3];
    for (int a = 0; a < 3; ++a) {
        wanted[a] = (which & (1u << a)) != 0;
        if (wanted[a]) fills[a].emplace(out[a], t.size()); // a folded character has as many bytes as letters or more
    }
    for (size_t i = 0; i < t.size();) {
        const auto b = static_cast<unsigned char>(t[i]);
        if (b < 0x80) {
            // Each alphabet decides for itself: "a-b" reads as "ab" in Word, "a+b" in Base64 and
            // "a-b" in Printable.
            for (int a = 0; a < 3; ++a)
                if (wanted[a] && kQuotedAscii.kept[a][b]) fills[a]->Put(kQuotedAscii.kept[a][b], in.from[i], in.to[i]);
            ++i;
            continue;
        }
        char32_t cp = 0;
        size_t len = QuotedUtf8At(t, i, cp);
        bool invisible;
        if (len == 0) { // a byte of Windows-1252: its no-break space, soft hyphen, undefined ones
            len = 1;
            invisible = b == 0xA0 || b == 0xAD || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        } else {
            invisible = QuotedIsInvisible(cp);
            char ascii[3];
            if (const size_t folded = QuotedCompatibleAscii(cp, ascii)) {
                // The folded letters go through the same tables as plain ASCII, so a full-width
                // "-" also ends as "+" in Base64. The letters of a ligature all carry the span of
                // the whole character.
                for (size_t k = 0; k < folded; ++k) {
                    const auto c = static_cast<unsigned char>(ascii[k]);
                    for (int a = 0; a < 3; ++a)
                        if (wanted[a] && kQuotedAscii.kept[a][c]) fills[a]->Put(kQuotedAscii.kept[a][c], in.from[i], in.to[i + len - 1]);
                }
                i += len;
                continue;
            }
        }
        // A visible character with no ASCII reading leaves one mark, however many bytes it had, so
        // the letters on its two sides do not run together. The Base64 view gets nothing for it.
        if (!invisible)
            for (int a : {static_cast<int>(QuotedAlphabet::Word), static_cast<int>(QuotedAlphabet::Printable)})
                if (wanted[a]) fills[a]->Put(kQuotedBeyondAscii, in.from[i], in.to[i + len - 1]);
        i += len;
    }
    for (int a = 0; a < 3; ++a)
        if (wanted[a]) fills[a]->Finish();
}

QuotedView InAlphabet(const QuotedView& in, QuotedAlphabet alphabet) {
    QuotedView out[3];
    InAlphabets(in, 1u << static_cast<int>(alphabet), out);
    return std::move(out[static_cast<int>(alphabet)]);
}

// `phase` is how many letters to skip first, so a run whose true start is unknown can be tried at
// each of the four alignments. "TWFu" has the values 19, 22, 5 and 46, which give the bytes 77, 97
// and 110: "Man". A phase at or past the last letter gives an empty view.
QuotedView Base64Bytes(const QuotedView& base64, size_t phase) {
    auto value = [](char c) -> unsigned {
        if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
        if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
        if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
        // Every other character counts as 63, which holds only for a view in the Base64 alphabet,
        // where "/" is the one left once "=" is passed over.
        return c == '+' ? 62u : 63u;
    };
    std::vector<uint32_t> at(base64.size()); // the letters, padding left out
    size_t letters = 0;
    for (size_t k = 0; k < base64.size(); ++k)
        if (base64.text[k] != '=') at[letters++] = static_cast<uint32_t>(k);
    at.resize(letters);
    const size_t n = at.size();
    QuotedView out;
    if (phase >= n) return out;
    QuotedFill fill(out, (n - phase) * 3 / 4 + 3);
    auto span = [&](size_t a, size_t b, unsigned v) {
        fill.Put(static_cast<char>(v & 0xFF), std::min(base64.from[at[a]], base64.from[at[b]]),
                 std::max(base64.to[at[a]], base64.to[at[b]]));
    };
    // A last group of two letters gives one byte and one of three gives two. A single letter left
    // over has only six bits and is dropped.
    for (size_t k = phase; k + 1 < n; k += 4) {
        const size_t m = std::min<size_t>(4, n - k);
        unsigned v[4] = {0, 0, 0, 0};
        for (size_t q = 0; q < m; ++q) v[q] = value(base64.text[at[k + q]]);
        span(k, k + 1, (v[0] << 2) | (v[1] >> 4));
        if (m >= 3) span(k + 1, k + 2, ((v[1] & 15) << 4) | (v[2] >> 2));
        if (m == 4) span(k + 2, k + 3, ((v[2] & 3) << 6) | v[3]);
    }
    fill.Finish();
    return out;
}

QuotedView Base32Bytes(const QuotedView& base64, size_t phase) {
    // The base32 letters of the reading, either case; digits 0, 1, 8, 9 and
    // the signs are no base32 and dropped like any other separator.
    QuotedView letters;
    {
        QuotedFill fill(letters, base64.size());
        for (size_t k = 0; k < base64.size(); ++k) {
            const char c = base64.text[k];
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))
                fill.Put(c, base64.from[k], base64.to[k]);
        }
        fill.Finish();
    }
    auto value = [](char c) -> unsigned {
        if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
        if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a');
        return static_cast<unsigned>(c - '2' + 26);
    };
    const size_t n = letters.size();
    QuotedView out;
    if (phase >= n) return out;
    QuotedFill fill(out, (n - phase) * 5 / 8 + 5);
    uint64_t bits = 0;
    int held = 0;
    size_t firstHeld = phase; // the letter the oldest bits held came from
    // Each letter adds five bits at the bottom and a byte is taken off as soon as eight are held.
    // "ME" is 12 and 4: the bits are 388 with ten held, so 388 >> 2 gives 97, "a", and two bits
    // wait for the next letter. Bits already used are not cleared, as the mask cuts them off.
    // Fewer than eight left at the end are dropped.
    for (size_t k = phase; k < n; ++k) {
        bits = (bits << 5) | value(letters.text[k]);
        held += 5;
        if (held >= 8) {
            held -= 8;
            fill.Put(static_cast<char>((bits >> held) & 0xFF), letters.from[firstHeld], letters.to[k]);
            // With bits left over, the next byte starts inside this same letter; with none, it
            // starts at the one after.
            firstHeld = held > 0 ? k : k + 1;
        }
    }
    fill.Finish();
    return out;
}

QuotedView Ascii85Characters(const QuotedView& in) {
    const std::string& t = in.text;
    QuotedView out;
    QuotedFill fill(out, t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        // In the result "~" can only mean a frame: a lone one lies above "u" and is dropped, and
        // so are blanks and line breaks. Ascii85Bytes relies on this to start its groups anew.
        const char c = t[i];
        // The frame "<~" ... "~>": where a run starts and ends, one "~".
        if ((c == '<' || c == '~') && i + 1 < t.size() && t[i + 1] == (c == '<' ? '~' : '>')) {
            fill.Put('~', in.from[i], in.to[i + 1]);
            ++i;
        } else if ((c >= '!' && c <= 'u') || c == 'z') {
            fill.Put(c, in.from[i], in.to[i]);
        }
    }
    fill.Finish();
    return out;
}

QuotedView Ascii85Bytes(const QuotedView& characters, size_t phase) {
    const std::string& t = characters.text;
    const size_t n = t.size();
    QuotedView out;
    if (phase >= n) return out;
    // Sized for the worst case, a run of "z" where each character gives four bytes.
    QuotedFill fill(out, (n - phase) * 4 + 4);
    for (size_t k = phase; k < n;) {
        if (t[k] == '~') { // a frame's start or end: the groups start anew after it
            ++k;
            continue;
        }
        if (t[k] == 'z') { // four zero bytes
            for (int b = 0; b < 4; ++b) fill.Put('\0', characters.from[k], characters.to[k]);
            ++k;
            continue;
        }
        // A "z" within a group is no digit (a word's letter): passed over,
        // so every phase keeps its place in the groups after it.
        size_t m = 0, j = k;
        // Five digits can reach 85^5 - 1, more than 32 bits hold, so the sum needs 64; only its
        // low four bytes are written. The digits 24, 73, 80, 78 and 61 make 0x4D616E20, "Man ".
        uint64_t v = 0;
        for (; m < 5 && j < n && t[j] != '~'; ++j)
            if (t[j] != 'z') v = v * 85 + static_cast<unsigned>(t[j] - '!'), ++m;
        if (m < 2) { // one character carries no byte
            k = j;
            continue;
        }
        // The highest digit makes up for what was cut off. The digits 24 and 63 padded this way
        // give 77 as the top byte, "M", where padding with zeros would give 76. A group of `m`
        // characters writes m - 1 bytes.
        for (size_t pad = m; pad < 5; ++pad) v = v * 85 + 84; // a short last group, padded with "u"
        const uint32_t from = characters.from[k], to = characters.to[j - 1];
        for (size_t b = 0; b + 1 < m; ++b) fill.Put(static_cast<char>((v >> (24 - 8 * b)) & 0xFF), from, to);
        k = j;
    }
    fill.Finish();
    return out;
}

// Works on whole runs of letters and digits, and keeps a run only if all of it is hex after a
// leading "0x" is taken off: "0x41 is 42" gives "4142". Without this, the "a" to "f" of ordinary
// words would mix with the digits.
QuotedView HexDigits(const QuotedView& in) {
    const std::string& t = in.text;
    QuotedView out;
    QuotedFill fill(out, t.size());
    for (size_t i = 0; i < t.size();) {
        if (!QuotedIsAlnum(t[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < t.size() && QuotedIsAlnum(t[j])) ++j;
        size_t start = i;
        if (j - i > 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) start = i + 2;
        bool hex = true;
        for (size_t k = start; k < j && hex; ++k) hex = QuotedHexValue(t[k]) >= 0;
        // Four or more digits before a colon are taken as the offset at the head of a dump's line,
        // so "0010: 41 42" gives "4142"; pairs parted by colons, such as "de:ad", are kept.
        const bool label = j - start >= 4 && j < t.size() && t[j] == ':';
        if (hex && !label)
            for (size_t k = start; k < j; ++k) fill.Put(t[k], in.from[k], in.to[k]);
        i = j;
    }
    fill.Finish();
    return out;
}

// Expects hex digits only, as HexDigits leaves them. Phase 0 or 1 picks which digit starts a pair:
// "4142" gives "AB" from 0, and the single byte 0x14 from 1, where the last digit has no partner.
QuotedView HexBytes(const QuotedView& digits, size_t phase) {
    QuotedView out;
    QuotedFill fill(out, digits.size() / 2 + 1);
    for (size_t k = phase; k + 1 < digits.size(); k += 2)
        fill.Put(static_cast<char>(QuotedHexValue(digits.text[k]) * 16 + QuotedHexValue(digits.text[k + 1])),
                 std::min(digits.from[k], digits.from[k + 1]), std::max(digits.to[k], digits.to[k + 1]));
    fill.Finish();
    return out;
}

// Cuts the view wherever a byte is neither printable ASCII, tab, line break or zero, nor part of a
// whole UTF-8 character. Zero bytes do not end a run, and Unquoted can drop them afterwards.
// `shortest` counts bytes, and the spans still point into the first text, not into the run.
std::vector<QuotedView> TextualRuns(const QuotedView& in, size_t shortest) {
    const std::string& t = in.text;
    std::vector<QuotedView> runs;
    for (size_t i = 0; i < t.size();) {
        const size_t start = i;
        while (i < t.size()) {
            const auto b = static_cast<unsigned char>(t[i]);
            char32_t cp = 0;
            size_t len = 0;
            if ((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n' || b == 0) len = 1;
            else if (b >= 0x80) len = QuotedUtf8At(t, i, cp);
            if (len == 0) break;
            i += len;
        }
        if (i - start >= shortest) {
            QuotedView run;
            run.text = t.substr(start, i - start);
            run.from.assign(in.from.begin() + static_cast<long>(start), in.from.begin() + static_cast<long>(i));
            run.to.assign(in.to.begin() + static_cast<long>(start), in.to.begin() + static_cast<long>(i));
            runs.push_back(std::move(run));
        }
        // Steps over the byte that ended a run. After a run that is not empty, the loop first
        // comes back to that byte, finds an empty run there and then moves on.
        if (i == start) ++i;
    }
    return runs;
}

} // namespace fiscora
