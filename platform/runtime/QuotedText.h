#pragma once
// A text as another side may have quoted it, read back to what a person (or
// a program) would take out of it: each byte of a reading knows the span of
// the original text it came from, through every layer, so what is found in
// a reading can be masked in the original.
//
// The readings, each general (no list of the cases seen):
// - `Unquoted`: every layer of escaping undone, again and again until a pass
//   changes nothing (bounded): URL `%XX`, character references with or
//   without ";" (`&#NN`, `&#xNN`, named), `\xNN`, `\uNNNN` and the other
//   JSON escapes, quoted-printable `=XX` and its soft line breaks, MIME
//   encoded words (`=?charset?Q?...?=`, `=?charset?B?...?=`), markup (tags
//   and CDATA cuts dropped, their attributes' words kept) and NUL bytes
//   (UTF-16 of ASCII reads as the ASCII).
// - `InAlphabet`: only the characters of one alphabet kept, every other one
//   (blanks, line breaks, quote prefixes, "|", controls...) dropped; a
//   character beyond ASCII is one placeholder byte whatever its encoding
//   (UTF-8, Windows-1252, UTF-16), invisible ones (no-break and zero-width
//   spaces, soft hyphens, byte-order marks) are dropped.
//   A compatibility character (full-width, mathematical or circled letters
//   and digits, ligatures: what NFKC folds to ASCII) reads as its ASCII.
// - `Base64Bytes`, `Base32Bytes`, `Ascii85Bytes`, `HexBytes`: the bytes a
//   Base64 (or base64url), base32, ascii85 or hex run carries, read from a
//   given phase, since a quote may cut a run anywhere.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <memory>

namespace fiscora {

// An allocator whose `resize` leaves new numbers unwritten: a reading is
// sized for its input and filled once, and zeroing it first cost more than
// reading the text.
template <class T>
struct QuotedUnzeroed : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = QuotedUnzeroed<U>;
    };
    QuotedUnzeroed() = default;
    template <class U>
    QuotedUnzeroed(const QuotedUnzeroed<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

struct QuotedView {
    using Offsets = std::vector<uint32_t, QuotedUnzeroed<uint32_t>>;
    std::string text;
    Offsets from, to; // byte k came from [from[k], to[k]) of the original

    size_t size() const { return text.size(); }
    bool empty() const { return text.empty(); }
    void Push(char c, uint32_t first, uint32_t last) {
        text += c;
        from.push_back(first);
        to.push_back(last);
    }
};

enum class QuotedAlphabet {
    Word,      // ASCII letters and digits; beyond ASCII, the placeholder
    Base64,    // letters, digits, "+", "/" ("-" and "_" read as those two) and "=" padding
    Printable, // every visible ASCII character but "+", which a form writes for a blank
};

// The placeholder byte of a character beyond ASCII in an alphabet's reading.
inline constexpr char kQuotedBeyondAscii = '\x80';

// The text as it stands, each byte its own span.
QuotedView QuotedWhole(std::string_view text);
// Whether the text holds anything `Unquoted` may undo.
bool MayBeQuoted(std::string_view text);
// Every layer of escaping undone, to a fixed point. Quoted-printable's
// "=XX" is also a key and its value ("importe=12"): a reader takes both,
// with and without it (`readQuotedPrintable` tells whether it read any).
QuotedView Unquoted(const QuotedView& in, bool quotedPrintable = true, bool* readQuotedPrintable = nullptr);
QuotedView InAlphabet(const QuotedView& in, QuotedAlphabet alphabet);
// Several alphabets' readings in one pass: `out[a]` for each alphabet `a`
// whose bit (1 << a) is in `which`.
void InAlphabets(const QuotedView& in, unsigned which, QuotedView out[3]);
// The bytes of a Base64 reading (`InAlphabet(..., Base64)`) from its
// character `phase` (0 to 3) on.
QuotedView Base64Bytes(const QuotedView& base64, size_t phase);
// The bytes of the base32 (RFC 4648, either case) letters of a Base64
// reading, from its letter `phase` (0 to 7) on.
QuotedView Base32Bytes(const QuotedView& base64, size_t phase);
// The ascii85 characters of a text ("!" to "u" and "z"; its frame's "<~"
// and "~>" each as one "~", where the groups start anew) and the bytes they
// carry from character `phase` (0 to 4) on ("z" is four zero bytes where a
// group starts, and passed over within one).
QuotedView Ascii85Characters(const QuotedView& in);
QuotedView Ascii85Bytes(const QuotedView& characters, size_t phase);
// The hex digits of the text's hex tokens (plain "4b6579", spaced "4b 65 79",
// "0x4b"; a word with other letters, or an offset label such as "00000010:",
// is no hex) and the bytes they carry from digit `phase` (0 or 1) on.
QuotedView HexDigits(const QuotedView& in);
QuotedView HexBytes(const QuotedView& digits, size_t phase);
// The runs of readable text (printable ASCII, blanks, whole UTF-8
// characters, NUL as UTF-16 has it) of `shortest` bytes or more: what a decoded run may hold a
// further encoded text in.
std::vector<QuotedView> TextualRuns(const QuotedView& in, size_t shortest);

} // namespace fiscora
