#pragma once
// The run's secrets (the key file, its password, the key container and its
// password, the service token, the mail server's password) kept out of every
// text a row, a log or a screen receives, in whatever form a service or a
// server quotes them back.
//
// Each secret is looked for as it is, with its blanks written "+", and as its
// Base64; each of those also URL-encoded (either case of hex), JSON-escaped
// ("\/", "\uXXXX"), XML-escaped (entities, numeric references), or any mix of
// those, and broken by blanks or line breaks wherever (wrapped at any width).
// A secret of 40 or more characters in such a form (a key, a container) is
// also found by any piece of 40 characters of it. What is found is written
// "***"; the rest of the text is kept as it was, so a failure still reads.
#include <list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace fiscora {

class SecretScrubber {
public:
    // The length of the shortest piece of a long secret that is masked.
    static constexpr size_t kPiece = 40;
    // Forms shorter than this are too common a text to be told from a word.
    static constexpr size_t kShortest = 4;

    // Adds a secret; an empty one, or one already known, adds nothing.
    void Add(std::string_view secret);
    // Forgets one secret added before, with its forms; an unknown one changes nothing.
    void Remove(std::string_view secret);
    void Clear();
    bool Empty() const { return shortForms_.empty() && pieces_.empty(); }
    // `text` with every occurrence of a known secret, in any form, as "***".
    std::string Scrub(std::string_view text) const;

private:
    std::unordered_set<std::string> secrets_;
    std::vector<std::string> shortForms_;  // the normalised forms under kPiece characters
    std::list<std::string> longForms_;     // owns the text `pieces_` points into (never moved)
    std::unordered_set<std::string_view> pieces_;
};

// The process's secrets: registered where each is read or received, applied
// by every writer of rows, logs and screens. Safe from any thread.
void RegisterSecret(std::string_view secret);
// Forgets one registered secret once nothing of the run uses it any more (a
// key container once its document's exchange ended).
void ForgetSecret(std::string_view secret);
// Forgets every registered secret (tests that change the run's settings).
void ForgetSecrets();
std::string ScrubSecrets(std::string_view text);

// `text` with every run of `shortest` or more Base64 characters as "***",
// the run read as the scrubber reads a quote (escapes undone, line breaks
// dropped; blanks end a run): key material whatever it belongs to.
std::string MaskLongBase64Runs(std::string_view text, size_t shortest);

} // namespace fiscora
