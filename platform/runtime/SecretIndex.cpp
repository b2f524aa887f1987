#include "platform/runtime/SecretIndex.h"

#include "platform/runtime/Encoding.h"
#include "platform/runtime/SecretScrubber.h"

#include <algorithm>
#include <cstring>

namespace fiscora {

namespace {

// A short form's key: its first units, up to this many.
constexpr size_t kSecretGram = 8;
// Binary decodings nested (Base64 of Base64 of hex...).
constexpr int kSecretDecodings = 3;
// A decoded run's readable part shorter than this is not decoded again.
constexpr size_t kSecretShortestRun = 4;
// The shortest form looked for in a decoded reading.
constexpr size_t kSecretShortestDecoded = 4;

// A gram's key: its bytes; under 8 bytes, with the length in the top byte.
uint64_t SecretGramKey(const char* bytes, size_t length) {
    uint64_t key = 0;
    std::memcpy(&key, bytes, length);
    if (length < kSecretGram) key |= static_cast<uint64_t>(length) << 56;
    return key;
}

QuotedAlphabet SecretQuotedAlphabet(uint8_t alphabet) {
    return alphabet == SecretForm::kWord     ? QuotedAlphabet::Word
           : alphabet == SecretForm::kBase64 ? QuotedAlphabet::Base64
                                             : QuotedAlphabet::Printable;
}

// The alphabet a secret's own characters belong to: letters and digits
// when they are all or most of it, Base64 when it is Base64 with its signs,
// else every visible character.
uint8_t SecretAlphabetOf(const std::string& plain) {
    const QuotedView letters = InAlphabet(QuotedWhole(plain), QuotedAlphabet::Printable);
    const size_t signs = static_cast<size_t>(std::count(plain.begin(), plain.end(), '+')); // no Printable letter
    const size_t visible = letters.size() + signs;
    size_t word = 0;
    bool base64 = true, base64Sign = signs > 0;
    for (char c : letters.text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            ++word;
        } else if (c == kQuotedBeyondAscii) {
            ++word;
            base64 = false;
        } else {
            base64 = base64 && (c == '/' || c == '=');
            base64Sign = base64Sign || c == '/';
        }
    }
    if (word == visible) return SecretForm::kWord;
    if (base64 && base64Sign) return SecretForm::kBase64;
    return word * 2 >= visible ? SecretForm::kWord : SecretForm::kPrintable;
}

void AddSecretForm(SecretEntry& entry, uint8_t alphabet, const QuotedView& view) {
    if (view.empty()) return;
    for (const SecretForm& f : entry.forms)
        if (f.alphabet == alphabet && f.units == view.text) return;
    SecretForm form;
    form.alphabet = alphabet;
    form.units = view.text;
    bool identity = true;
    for (size_t k = 0; k < view.size() && identity; ++k) identity = view.from[k] == k && view.to[k] == k + 1;
    if (!identity) {
        form.rawFrom.assign(view.from.begin(), view.from.end());
        form.rawTo.assign(view.to.begin(), view.to.end());
    }
    const size_t n = form.units.size();
    form.isLong = n >= SecretScrubber::kPiece;
    if (!form.isLong) form.grams.emplace_back(SecretGramKey(form.units.data(), std::min(n, kSecretGram)), 0);
    entry.forms.push_back(std::move(form));
}

// Each form of a readable secret also read backwards (the secret reversed),
// its units mapped to the same characters of the secret counted from the end.
void AddReversedForms(SecretEntry& entry) {
    const size_t forward = entry.forms.size();
    for (size_t f = 0; f < forward; ++f) {
        if (entry.forms[f].alphabet == SecretForm::kRaw) continue;
        const SecretForm& form = entry.forms[f];
        const size_t n = form.units.size();
        QuotedView reversed;
        for (size_t k = n; k-- > 0;) {
            const uint32_t from = form.rawFrom.empty() ? static_cast<uint32_t>(k) : form.rawFrom[k];
            const uint32_t to = form.rawTo.empty() ? static_cast<uint32_t>(k + 1) : form.rawTo[k];
            reversed.Push(form.units[k], static_cast<uint32_t>(entry.length) - to,
                          static_cast<uint32_t>(entry.length) - from);
        }
        AddSecretForm(entry, form.alphabet, reversed);
    }
}

bool SecretIsBinary(std::string_view s) {
    if (!IsValidUtf8(s)) return true;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t' && c != '\r' && c != '\n') || b == 0x7F) return true;
    }
    return false;
}

} // namespace

std::shared_ptr<SecretEntry> BuildSecretEntry(std::string_view secret) {
    auto entry = std::make_shared<SecretEntry>();
    entry->length = secret.size();
    const QuotedView raw = QuotedWhole(secret);
    bool readQuotedPrintable = false;
    const QuotedView plain = Unquoted(raw, true, &readQuotedPrintable);
    if (SecretIsBinary(secret)) {
        AddSecretForm(*entry, SecretForm::kRaw, raw);
        QuotedView withoutNul; // as a reading that drops NUL bytes sees it
        for (size_t k = 0; k < raw.size(); ++k)
            if (raw.text[k] != '\0') withoutNul.Push(raw.text[k], raw.from[k], raw.to[k]);
        AddSecretForm(*entry, SecretForm::kRaw, withoutNul);
        if (SecretIsBinary(plain.text)) return entry;
    }
    const uint8_t alphabet = SecretAlphabetOf(plain.text);
    // As registered, unquoted, and unquoted without quoted-printable: the
    // same readings a text is searched in.
    std::vector<const QuotedView*> readings{&raw};
    if (plain.text != raw.text) readings.push_back(&plain);
    const QuotedView keys = readQuotedPrintable ? Unquoted(raw, false) : QuotedView();
    if (!keys.empty() && keys.text != raw.text && keys.text != plain.text) readings.push_back(&keys);
    for (const QuotedView* reading : readings)
        AddSecretForm(*entry, alphabet, InAlphabet(*reading, SecretQuotedAlphabet(alphabet)));
    if (alphabet == SecretForm::kWord) {
        // Its signs too, so a mask also covers the ones at its ends.
        const QuotedView withSigns = InAlphabet(plain, QuotedAlphabet::Printable);
        if (!entry->forms.empty() && withSigns.size() > entry->forms.back().units.size())
            for (const QuotedView* reading : readings)
                AddSecretForm(*entry, SecretForm::kPrintable, InAlphabet(*reading, QuotedAlphabet::Printable));
    }
    if (entry->forms.empty()) AddSecretForm(*entry, SecretForm::kRaw, raw); // blanks alone
    else AddReversedForms(*entry);
    return entry;
}

// One alphabet's grams: open addressing, a key in as many slots as forms
// hold it.
struct SecretIndex::Table {
    struct Slot {
        uint64_t key = 0;
        uint32_t entry = 0, form = 0, offset = 0;
        uint8_t state = 0; // 0 empty, 1 held, 2 erased
    };
    std::vector<Slot> slots;
    size_t held = 0, erased = 0;

    size_t Home(uint64_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots.size() - 1);
    }
    void Insert(uint64_t key, uint32_t entry, uint32_t form, uint32_t offset) {
        if ((held + erased + 1) * 2 > slots.size()) Resize(std::max<size_t>(64, (held + 1) * 4));
        for (size_t at = Home(key);; at = (at + 1) & (slots.size() - 1))
            if (slots[at].state != 1) {
                if (slots[at].state == 2) --erased;
                slots[at] = {key, entry, form, offset, 1};
                ++held;
                return;
            }
    }
    void Erase(uint64_t key, uint32_t entry, uint32_t form, uint32_t offset) {
        if (slots.empty()) return;
        for (size_t at = Home(key); slots[at].state != 0; at = (at + 1) & (slots.size() - 1)) {
            Slot& s = slots[at];
            if (s.state == 1 && s.key == key && s.entry == entry && s.form == form && s.offset == offset) {
                s.state = 2;
                --held;
                ++erased;
                return;
            }
        }
    }
    template <class Each>
    void Find(uint64_t key, Each&& each) const {
        if (held == 0) return;
        for (size_t at = Home(key); slots[at].state != 0; at = (at + 1) & (slots.size() - 1))
            if (slots[at].state == 1 && slots[at].key == key) each(slots[at]);
    }
    void Resize(size_t wanted) {
        size_t size = 64;
        while (size < wanted) size *= 2;
        std::vector<Slot> old;
        old.swap(slots);
        slots.assign(size, Slot{});
        held = erased = 0;
        for (const Slot& s : old)
            if (s.state == 1) Insert(s.key, s.entry, s.form, s.offset);
    }
};

// One alphabet's long forms: their suffix automaton (every piece of every
// form is a path from the root). A form added extends it at the cost of its
// own units; a form taken away leaves it stale, to be built anew from the
// forms held by the next search. Each state keeps one place its strings end
// at (an entry, a form, a unit), so a piece found is measured in the
// secret's own characters.
struct SecretIndex::Automaton {
    static constexpr uint32_t kNone = ~0u;
    struct State {
        uint32_t length = 0, link = kNone;
        uint32_t entry = 0, form = 0, end = 0;
    };
    std::vector<State> states{State{}};
    // The edges: open addressing over (state << 8 | unit) + 1, and each
    // state's own as a list (what a clone copies).
    std::vector<uint64_t> keys;
    std::vector<uint32_t> targets;
    std::vector<uint32_t> firstEdge{kNone}, nextEdge;
    std::vector<unsigned char> edgeUnit;
    size_t longForms = 0;
    bool stale = false;

    uint32_t Next(uint32_t state, unsigned char unit) const {
        if (keys.empty()) return kNone;
        const uint64_t key = Key(state, unit);
        for (size_t at = Home(key);; at = (at + 1) & (keys.size() - 1)) {
            if (keys[at] == key) return targets[at];
            if (keys[at] == 0) return kNone;
        }
    }

    // Adds a form's units, read from the root.
    void AddForm(uint32_t entry, uint32_t form, const std::string& units) {
        uint32_t last = 0;
        for (uint32_t k = 0; k < units.size(); ++k)
            last = Extend(last, static_cast<unsigned char>(units[k]), State{0, kNone, entry, form, k});
    }

    void Rebuild(const std::vector<std::shared_ptr<const SecretEntry>>& entries, uint8_t alphabet) {
        states.assign(1, State{});
        firstEdge.assign(1, kNone);
        nextEdge.clear();
        edgeUnit.clear();
        keys.clear();
        targets.clear();
        stale = false;
        for (uint32_t e = 0; e < entries.size(); ++e) {
            if (!entries[e]) continue;
            const auto& forms = entries[e]->forms;
            for (uint32_t f = 0; f < forms.size(); ++f)
                if (forms[f].alphabet == alphabet && forms[f].isLong) AddForm(e, f, forms[f].units);
        }
    }

private:
    static uint64_t Key(uint32_t state, unsigned char unit) { return ((static_cast<uint64_t>(state) << 8) | unit) + 1; }
    size_t Home(uint64_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 24) & (keys.size() - 1);
    }

    void Set(uint32_t state, unsigned char unit, uint32_t target) {
        if ((edgeUnit.size() + 1) * 2 > keys.size()) Grow();
        const uint64_t key = Key(state, unit);
        size_t at = Home(key);
        for (; keys[at] != 0; at = (at + 1) & (keys.size() - 1))
            if (keys[at] == key) {
                targets[at] = target;
                return;
            }
        keys[at] = key;
        targets[at] = target;
        edgeUnit.push_back(unit);
        nextEdge.push_back(firstEdge[state]);
        firstEdge[state] = static_cast<uint32_t>(edgeUnit.size() - 1);
    }
    void Grow() {
        std::vector<uint64_t> oldKeys(std::max<size_t>(64, keys.size() * 2), 0);
        std::vector<uint32_t> oldTargets(oldKeys.size(), 0);
        oldKeys.swap(keys);
        oldTargets.swap(targets);
        for (size_t k = 0; k < oldKeys.size(); ++k) {
            if (oldKeys[k] == 0) continue;
            size_t at = Home(oldKeys[k]);
            while (keys[at] != 0) at = (at + 1) & (keys.size() - 1);
            keys[at] = oldKeys[k];
            targets[at] = oldTargets[k];
        }
    }
    uint32_t Add(State state) {
        states.push_back(state);
        firstEdge.push_back(kNone);
        return static_cast<uint32_t>(states.size() - 1);
    }
    uint32_t Clone(uint32_t q, uint32_t length) {
        State copy = states[q];
        copy.length = length;
        const uint32_t c = Add(copy);
        for (uint32_t e = firstEdge[q]; e != kNone; e = nextEdge[e]) Set(c, edgeUnit[e], Next(q, edgeUnit[e]));
        return c;
    }
    // The automaton extended by `unit` after the state `last` (the form read
    // so far): the generalized construction, a form's first unit from the root.
    uint32_t Extend(uint32_t last, unsigned char unit, State at) {
        if (const uint32_t q = Next(last, unit); q != kNone) {
            if (states[last].length + 1 == states[q].length) return q;
            const uint32_t c = Clone(q, states[last].length + 1);
            states[q].link = c;
            for (uint32_t p = last; p != kNone && Next(p, unit) == q; p = states[p].link) Set(p, unit, c);
            return c;
        }
        at.length = states[last].length + 1;
        const uint32_t cur = Add(at);
        uint32_t p = last;
        while (p != kNone && Next(p, unit) == kNone) {
            Set(p, unit, cur);
            p = states[p].link;
        }
        if (p == kNone) {
            states[cur].link = 0;
            return cur;
        }
        const uint32_t q = Next(p, unit);
        if (states[p].length + 1 == states[q].length) {
            states[cur].link = q;
            return cur;
        }
        const uint32_t c = Clone(q, states[p].length + 1);
        for (; p != kNone && Next(p, unit) == q; p = states[p].link) Set(p, unit, c);
        states[q].link = c;
        states[cur].link = c;
        return cur;
    }
};

SecretIndex::SecretIndex()
    : tables_(new Table[SecretForm::kAlphabets]), automata_(new Automaton[SecretForm::kAlphabets]) {}
SecretIndex::~SecretIndex() = default;
SecretIndex::SecretIndex(SecretIndex&&) noexcept = default;
SecretIndex& SecretIndex::operator=(SecretIndex&&) noexcept = default;

uint32_t SecretIndex::Insert(std::shared_ptr<const SecretEntry> entry) {
    uint32_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        slot = static_cast<uint32_t>(entries_.size());
        entries_.emplace_back();
    }
    for (uint32_t f = 0; f < entry->forms.size(); ++f) {
        const SecretForm& form = entry->forms[f];
        ++forms_[form.alphabet];
        if (form.units.size() < kSecretGram) ++shortLengths_[form.alphabet][form.units.size()];
        for (const auto& [key, offset] : form.grams) tables_[form.alphabet].Insert(key, slot, f, offset);
        if (form.isLong) {
            Automaton& automaton = automata_[form.alphabet];
            ++automaton.longForms;
            if (!automaton.stale) automaton.AddForm(slot, f, form.units);
        }
    }
    entries_[slot] = std::move(entry);
    ++held_;
    return slot;
}

void SecretIndex::Erase(uint32_t slot) {
    if (slot >= entries_.size() || !entries_[slot]) return;
    const SecretEntry& entry = *entries_[slot];
    for (uint32_t f = 0; f < entry.forms.size(); ++f) {
        const SecretForm& form = entry.forms[f];
        --forms_[form.alphabet];
        if (form.units.size() < kSecretGram) --shortLengths_[form.alphabet][form.units.size()];
        for (const auto& [key, offset] : form.grams) tables_[form.alphabet].Erase(key, slot, f, offset);
        if (form.isLong) --automata_[form.alphabet].longForms, automata_[form.alphabet].stale = true;
    }
    entries_[slot].reset();
    free_.push_back(slot);
    --held_;
}

void SecretIndex::Clear() { *this = SecretIndex(); }

namespace {
thread_local uint64_t tSecretBytesSearched = 0;
} // namespace

uint64_t SecretBytesSearched() { return tSecretBytesSearched; }

std::vector<std::pair<size_t, size_t>> SecretIndex::Find(std::string_view text) const {
    Spans spans;
    if (held_ == 0 || text.empty()) return spans;
    tSecretBytesSearched += text.size();
    for (uint8_t a = 0; a < SecretForm::kAlphabets; ++a)
        if (automata_[a].stale) automata_[a].Rebuild(entries_, a);
    Explore(QuotedWhole(text), 0, spans);
    return spans;
}

std::string SecretIndex::Scrub(std::string_view text) const { return MaskedSpans(text, Find(text)); }

// A reading as it stands; its readable text unquoted (both ways when it
// held quoted-printable); then, within the depth, the bytes of the Base64,
// base32, ascii85 and hex runs of that text from each phase (a quote may cut a run
// anywhere), each read the same way. In a decoded reading only the
// readable parts are unquoted and decoded again: what random bytes spell
// seldom is, and an escape or an encoded text is readable.
void SecretIndex::Explore(const QuotedView& view, int depth, Spans& spans) const {
    MatchReading(view, depth, spans);
    if (depth == 0) {
        Deeper(view, depth, spans);
    } else {
        for (const QuotedView& run : TextualRuns(view, kSecretShortestRun)) Deeper(run, depth, spans);
    }
}

void SecretIndex::Deeper(const QuotedView& text, int depth, Spans& spans) const {
    const bool quoted = MayBeQuoted(text.text);
    bool readQuotedPrintable = false;
    QuotedView plain, plainKeys;
    if (quoted) {
        plain = Unquoted(text, true, &readQuotedPrintable);
        if (plain.text == text.text) plain = QuotedView();
        else MatchReading(plain, depth, spans);
    }
    if (readQuotedPrintable) {
        plainKeys = Unquoted(text, false); // "=XX" as a key and its value
        if (plainKeys.text == text.text || plainKeys.text == plain.text) plainKeys = QuotedView();
        else MatchReading(plainKeys, depth, spans);
    }
    if (depth >= kSecretDecodings) return;
    // Ascii85 is written with the signs escapes begin with ("%", "&", "\\",
    // "="): read from the text as it stands, whatever undoing them made of it.
    const QuotedView ascii85 = Ascii85Characters(text);
    for (size_t phase = 0; phase < 5 && phase + 1 < ascii85.size(); ++phase)
        Explore(Ascii85Bytes(ascii85, phase), depth + 1, spans);
    for (const QuotedView* source : {&text, static_cast<const QuotedView*>(&plain), static_cast<const QuotedView*>(&plainKeys)}) {
        if (source != &text && source->empty()) continue;
        if (source == &text && !plain.empty()) continue; // its unquoted reading stands for it
        const QuotedView base64 = InAlphabet(*source, QuotedAlphabet::Base64);
        for (size_t phase = 0; phase < 4 && phase + 1 < base64.size(); ++phase)
            Explore(Base64Bytes(base64, phase), depth + 1, spans);
        // Base32 carries a byte in 8/5 letters: from each of its 8 letters a
        // run may start at, whichever of the 5 places in a 5-byte group a
        // secret's first byte had.
        for (size_t phase = 0; phase < 8 && phase + 2 < base64.size(); ++phase)
            Explore(Base32Bytes(base64, phase), depth + 1, spans);
        const QuotedView hex = HexDigits(*source);
        for (size_t phase = 0; phase < 2 && phase + 1 < hex.size(); ++phase)
            Explore(HexBytes(hex, phase), depth + 1, spans);
    }
}

void SecretIndex::MatchReading(const QuotedView& view, int depth, Spans& spans) const {
    if (forms_[SecretForm::kRaw]) Match(SecretForm::kRaw, view, depth, spans);
    unsigned which = 0;
    for (uint8_t a = SecretForm::kWord; a < SecretForm::kAlphabets; ++a)
        if (forms_[a]) which |= 1u << static_cast<int>(SecretQuotedAlphabet(a));
    if (which == 0) return;
    QuotedView readings[3];
    InAlphabets(view, which, readings);
    for (uint8_t a = SecretForm::kWord; a < SecretForm::kAlphabets; ++a)
        if (forms_[a]) Match(a, readings[static_cast<int>(SecretQuotedAlphabet(a))], depth, spans);
}

// The short forms: each position's first units looked up, a form found
// compared whole (at most kPiece units), so the cost is the text's length
// times the few lengths held. Then the long ones, through the automaton.
void SecretIndex::Match(uint8_t alphabet, const QuotedView& reading, int depth, Spans& spans) const {
    const Table& table = tables_[alphabet];
    const std::string& u = reading.text;
    const size_t n = u.size();
    // In what a decoding brought out, a form of a few units is what random
    // bytes spell by chance (of a run's eight base32 phases one in a few
    // holds any given letter): only one of kSecretShortestDecoded or more is
    // looked for there.
    const size_t shortest = depth == 0 ? 1 : kSecretShortestDecoded;
    size_t shortLengths[kSecretGram];
    size_t shortCount = 0;
    for (size_t length = shortest; length < kSecretGram; ++length)
        if (shortLengths_[alphabet][length]) shortLengths[shortCount++] = length;
    auto candidate = [&](const Table::Slot& s, size_t p) {
        const SecretForm& f = entries_[s.entry]->forms[s.form];
        const size_t m = f.units.size();
        if (m >= shortest && p + m <= n && std::memcmp(&u[p], f.units.data(), m) == 0)
            spans.emplace_back(reading.from[p], reading.to[p + m - 1]);
    };
    if (table.held > 0)
        for (size_t p = 0; p < n; ++p) {
            if (p + kSecretGram <= n)
                table.Find(SecretGramKey(&u[p], kSecretGram), [&](const Table::Slot& s) { candidate(s, p); });
            for (size_t k = 0; k < shortCount && p + shortLengths[k] <= n; ++k)
                table.Find(SecretGramKey(&u[p], shortLengths[k]), [&](const Table::Slot& s) { candidate(s, p); });
        }
    if (automata_[alphabet].longForms > 0) MatchLong(alphabet, reading, depth, spans);
}

// The reading walked once through the long forms' automaton: at each unit,
// the longest piece of a form the text ends with there. A piece of `piece`
// characters of its secret or more is masked; consecutive ones join.
void SecretIndex::MatchLong(uint8_t alphabet, const QuotedView& reading, int depth, Spans& spans) const {
    const Automaton& automaton = automata_[alphabet];
    const std::string& u = reading.text;
    const size_t n = u.size();
    const size_t piece = depth == 0 ? SecretScrubber::kPiece : SecretScrubber::kDecodedPiece;
    uint32_t state = 0;
    size_t length = 0;
    bool open = false;
    size_t first = 0, last = 0; // the span being joined, in units
    auto close = [&] {
        if (open) spans.emplace_back(reading.from[first], reading.to[last]);
        open = false;
    };
    for (size_t p = 0; p < n; ++p) {
        const auto unit = static_cast<unsigned char>(u[p]);
        uint32_t to = automaton.Next(state, unit);
        while (to == Automaton::kNone && state != 0) {
            state = automaton.states[state].link;
            length = automaton.states[state].length;
            to = automaton.Next(state, unit);
        }
        if (to == Automaton::kNone) {
            state = 0;
            length = 0;
            continue;
        }
        state = to;
        ++length;
        bool masked = length >= piece;
        if (!masked) {
            const Automaton::State& at = automaton.states[state];
            const SecretForm& form = entries_[at.entry]->forms[at.form];
            masked = form.SecretCharacters(at.end + 1 - length, at.end + 1) >= piece;
        }
        if (!masked) continue;
        const size_t start = p + 1 - length; // never decreases
        if (open && start <= last + 1) {
            last = p;
        } else {
            close();
            open = true;
            first = start;
            last = p;
        }
    }
    close();
}

std::string MaskedSpans(std::string_view text, std::vector<std::pair<size_t, size_t>> spans) {
    if (spans.empty()) return std::string(text);
    std::sort(spans.begin(), spans.end());
    std::string out;
    out.reserve(text.size());
    size_t done = 0;
    for (size_t k = 0; k < spans.size();) {
        size_t begin = spans[k].first, end = spans[k].second;
        for (++k; k < spans.size() && spans[k].first <= end; ++k) end = std::max(end, spans[k].second);
        begin = std::max(begin, done);
        out.append(text.substr(done, begin - done));
        out += "***";
        done = std::max(done, end);
    }
    out.append(text.substr(std::min(done, text.size())));
    return out;
}

} // namespace fiscora
