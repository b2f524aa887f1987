#pragma once
// The run's secrets (the key file, its password, the key container and its
// password, the service token, the mail server's password) kept out of every
// text another side wrote before a row, a log or a screen takes it, in
// whatever form a service or a server quotes them back.
//
// A text is read as a person or a program could read it (SecretIndex.h,
// QuotedText.h): every layer of escaping undone (URL at any depth, character
// references with or without ";", `\xNN`, `\uNNNN`, quoted-printable, MIME
// encoded words, markup and CDATA cuts, UTF-16), Base64, base64url and hex
// runs decoded (a Base64 of a Base64 too), and every character that is not
// of the secret's own alphabet dropped (quote prefixes, "|", line breaks,
// blanks, NUL), so no separator between pieces hides a secret. What is found
// is written "***" over the span of the original text it came from; the
// rest of the text is kept as it was, so a failure still reads. Where a
// reading is ambiguous a little more than the secret may be masked, never
// less.
//
// Length: every registered secret is matched, whatever its length. The
// scrubber is applied only to text another side wrote, never to the host's
// own words (a mark, a state, a date), so a short password that is also a
// word masks that word in a service's answer and nothing of the host's. An
// answer to a request that carried a secret is never quoted whole (only its
// status and the service's own error fields), so a password too short to be
// told from a word is not quoted at all. A secret of kPiece characters or
// more (a key, a container) is also found by any piece of kPiece characters
// of it, raw or as its Base64 or hex (kDecodedPiece of its bytes decoded).
//
// Cost: registering a secret costs its own forms; forgetting it, its own
// grams, whatever the number of others held. Scrubbing takes no lock shared
// by the threads: each thread searches its own index, brought up to date
// with the process's immutable set of secrets when that set changed.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fiscora {

class SecretScrubber {
public:
    // The shortest piece of a long secret that is masked in a text.
    static constexpr size_t kPiece = 40;
    // The shortest piece of a long secret masked in what a Base64 or hex run
    // decodes to: any kPiece characters of its Base64 carry 27 of its bytes,
    // of its hex 19.
    static constexpr size_t kDecodedPiece = 16;

    SecretScrubber();
    ~SecretScrubber();
    SecretScrubber(SecretScrubber&&) noexcept;
    SecretScrubber& operator=(SecretScrubber&&) noexcept;

    // Adds a secret; an empty one, or one already known, adds nothing.
    void Add(std::string_view secret);
    // Forgets one secret added before, with its forms; an unknown one changes nothing.
    void Remove(std::string_view secret);
    void Clear();
    bool Empty() const;
    // `text` with every occurrence of a known secret, in any form, as "***".
    std::string Scrub(std::string_view text) const;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// The process's secrets: registered where each is read or received, applied
// to what another side wrote before any row, log or screen takes it. Safe
// from any thread.
void RegisterSecret(std::string_view secret);
// Forgets one registered secret once nothing of the run uses it any more (a
// key container once its document's exchange ended), at the cost of that
// secret alone.
void ForgetSecret(std::string_view secret);
// Forgets every registered secret (tests that change the run's settings).
void ForgetSecrets();
std::string ScrubSecrets(std::string_view text);
// The spans (start, end) of `text` where a registered secret shows, as
// `ScrubSecrets` masks them.
std::vector<std::pair<size_t, size_t>> FindSecrets(std::string_view text);

// The most bytes a reading of one character of a secret takes in a text
// (four URL layers of a byte, "%25252541", an "&#x00041;" reference).
inline constexpr size_t kSecretReadingGrowth = 12;
// How far past a cut a text must be read so that a registered secret
// crossing the cut is still found: the longest reading of the longest
// secret, or of kPiece characters of it (a longer secret is found by any
// such piece, which reaches back over the cut to where the secret began).
size_t SecretReach();

// The shortest secret a whole screen line is scrubbed of (ScrubbingStreamBuf,
// behind the seam that already scrubbed every other side's text it quotes):
// a text this long (a token, a container, a key, a long password) is no word
// of the host's, so the screen's own words (a mark, a state, a date) stay as
// written whatever a shorter secret spells.
inline constexpr size_t kScreenSecretShortest = 16;
// `text` scrubbed of the secrets of kScreenSecretShortest or more characters.
std::string ScrubLongSecrets(std::string_view text);

// `text` with every run of `shortest` or more Base64 characters as "***",
// the run read as the scrubber reads a quote (escapes undone, line breaks
// and the quote prefix after them dropped; blanks end a run): key material
// whatever it belongs to.
std::string MaskLongBase64Runs(std::string_view text, size_t shortest);

} // namespace fiscora
