#pragma once
// The forms of a set of secrets, indexed for the scrubber (SecretScrubber.h),
// and the search of a text for them.
//
// A secret is kept as its forms in the alphabet its own characters belong
// to (QuotedText.h): letters and digits (a password, a token: every other
// character is dropped on both sides), Base64 (a key container), visible
// ASCII (a secret made mostly of signs), or its bytes as they are (a key
// file, a login carrying NUL bytes). Each form is the secret as registered
// and the secret with its own escapes undone, each also reversed. A text is
// searched in every reading of it: as it stands (compatibility characters
// such as full-width letters read as their ASCII), unquoted, and each
// Base64, base32, ascii85 or hex run decoded (up to three decodings deep, a
// decoded run's readable parts decoded again), each reading in each
// alphabet a held form belongs to. The cost is the text's length times a
// small factor, whatever the number of secrets or what they spell.
//
// A short form (under SecretScrubber::kPiece units) is found whole, through
// a table of its first (up to 8) units. The long ones of an alphabet are
// held in one suffix automaton and found by any piece covering kPiece
// characters of the secret in a text, or kDecodedPiece in what a decoding
// brought out (any kPiece characters of its Base64 or hex carry that many
// of its bytes): a reading is walked once, each unit one step (with the
// automaton's fall-backs, fewer than the units read), so the search is
// linear in the text whatever the secrets spell or repeat. A form added
// extends the automaton at the cost of its own units; after one is erased,
// the next search builds it anew, at the cost of the long forms held in
// that alphabet. An index is searched by one thread at a time.
#include "platform/runtime/QuotedText.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fiscora {

struct SecretForm {
    enum Alphabet : uint8_t { kRaw, kWord, kBase64, kPrintable, kAlphabets };
    uint8_t alphabet = kRaw;
    bool isLong = false;
    std::string units;
    // The secret's characters under each unit; empty when unit k is character k.
    std::vector<uint32_t> rawFrom, rawTo;
    std::vector<std::pair<uint64_t, uint32_t>> grams; // a short form's one key (offset 0)

    size_t SecretCharacters(size_t first, size_t end) const {
        return rawFrom.empty() ? end - first : rawTo[end - 1] - rawFrom[first];
    }
};

struct SecretEntry {
    uint64_t id = 0;
    size_t length = 0; // the secret's own length, in bytes
    std::vector<SecretForm> forms;
};

// The forms of one secret (not empty).
std::shared_ptr<SecretEntry> BuildSecretEntry(std::string_view secret);

class SecretIndex {
public:
    SecretIndex();
    ~SecretIndex();
    SecretIndex(SecretIndex&&) noexcept;
    SecretIndex& operator=(SecretIndex&&) noexcept;

    // Adds an entry's forms; the slot that names it for `Erase`. The cost is
    // the entry's own forms.
    uint32_t Insert(std::shared_ptr<const SecretEntry> entry);
    void Erase(uint32_t slot);
    void Clear();
    bool Empty() const { return held_ == 0; }
    // The spans of `text` (start, end) where a held secret shows.
    std::vector<std::pair<size_t, size_t>> Find(std::string_view text) const;
    // `text` with each such span as "***" (overlapping ones as one).
    std::string Scrub(std::string_view text) const;

private:
    struct Table;
    struct Automaton;
    using Spans = std::vector<std::pair<size_t, size_t>>;
    void Explore(const QuotedView& view, int depth, Spans& spans) const;
    void Deeper(const QuotedView& text, int depth, Spans& spans) const;
    void MatchReading(const QuotedView& view, int depth, Spans& spans) const;
    void Match(uint8_t alphabet, const QuotedView& units, int depth, Spans& spans) const;
    void MatchLong(uint8_t alphabet, const QuotedView& reading, int depth, Spans& spans) const;

    std::vector<std::shared_ptr<const SecretEntry>> entries_;
    std::vector<uint32_t> free_;
    std::unique_ptr<Table[]> tables_;
    std::unique_ptr<Automaton[]> automata_; // rebuilt by the first search after an erasure
    size_t forms_[SecretForm::kAlphabets] = {};
    uint32_t shortLengths_[SecretForm::kAlphabets][8] = {}; // short forms under 8 units, by length
    size_t held_ = 0;
};

// The bytes of text the searches of this thread were given, all told: what
// a caller's work is bounded by, read without a clock.
uint64_t SecretBytesSearched();

// `text` with each span (in its offsets) written "***", overlapping ones as one.
std::string MaskedSpans(std::string_view text, std::vector<std::pair<size_t, size_t>> spans);

} // namespace fiscora
