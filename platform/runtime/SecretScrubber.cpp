#include "platform/runtime/SecretScrubber.h"

#include "platform/runtime/QuotedText.h"
#include "platform/runtime/SecretIndex.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fiscora {

struct SecretScrubber::Held {
    SecretIndex index;
    std::unordered_map<std::string, uint32_t> slots;
};

SecretScrubber::SecretScrubber() : held_(std::make_unique<Held>()) {}
SecretScrubber::~SecretScrubber() = default;
SecretScrubber::SecretScrubber(SecretScrubber&&) noexcept = default;
SecretScrubber& SecretScrubber::operator=(SecretScrubber&&) noexcept = default;

void SecretScrubber::Add(std::string_view secret) {
    if (secret.empty() || held_->slots.count(std::string(secret))) return;
    held_->slots.emplace(std::string(secret), held_->index.Insert(BuildSecretEntry(secret)));
}

void SecretScrubber::Remove(std::string_view secret) {
    const auto found = held_->slots.find(std::string(secret));
    if (found == held_->slots.end()) return;
    held_->index.Erase(found->second);
    held_->slots.erase(found);
}

void SecretScrubber::Clear() {
    held_->index.Clear();
    held_->slots.clear();
}

bool SecretScrubber::Empty() const { return held_->index.Empty(); }

std::string SecretScrubber::Scrub(std::string_view text) const { return held_->index.Scrub(text); }

namespace {

// The process's secrets at one moment, never changed once published.
struct SecretSet {
    uint64_t version = 0;
    std::vector<std::shared_ptr<const SecretEntry>> entries; // by id
    size_t longest = 0; // the longest secret's bytes
};

struct SecretRegistry {
    std::mutex writing; // registering and forgetting only; a scrub never takes it
    std::unordered_map<std::string, std::shared_ptr<const SecretEntry>> bySecret;
    uint64_t nextId = 1;
    std::atomic<std::shared_ptr<const SecretSet>> current{std::make_shared<const SecretSet>()};
    std::atomic<uint64_t> version{0};

    // Under `writing`.
    void Publish(std::vector<std::shared_ptr<const SecretEntry>> entries) {
        auto set = std::make_shared<SecretSet>();
        set->version = version.load(std::memory_order_relaxed) + 1;
        set->entries = std::move(entries);
        for (const auto& e : set->entries) set->longest = std::max(set->longest, e->length);
        const uint64_t v = set->version;
        current.store(std::move(set));
        version.store(v, std::memory_order_release);
    }
};

// Never destroyed: the screen's last words at exit still pass through it.
SecretRegistry& Registered() {
    static SecretRegistry* registry = new SecretRegistry;
    return *registry;
}

// A thread's own index of the process's secrets, brought up to date when
// the set's version moved: the entries it lacks added, the ones gone erased.
// A thread's index may hold only the secrets of `shortest` or more bytes.
struct SecretThreadIndex {
    uint64_t version = ~uint64_t{0};
    SecretIndex index;
    std::vector<std::pair<uint64_t, uint32_t>> slots; // entry id, slot; by id
    size_t shortest = 0;

    void Follow(const SecretSet& set) {
        std::vector<std::pair<uint64_t, uint32_t>> next;
        next.reserve(set.entries.size());
        size_t i = 0, j = 0;
        while (i < slots.size() || j < set.entries.size()) {
            if (j < set.entries.size() && set.entries[j]->length < shortest) {
                ++j; // never held here
                continue;
            }
            if (j == set.entries.size() || (i < slots.size() && slots[i].first < set.entries[j]->id)) {
                index.Erase(slots[i++].second);
            } else if (i == slots.size() || set.entries[j]->id < slots[i].first) {
                next.emplace_back(set.entries[j]->id, index.Insert(set.entries[j]));
                ++j;
            } else {
                next.push_back(slots[i++]);
                ++j;
            }
        }
        slots = std::move(next);
        version = set.version;
    }
};

// The thread's index lives until the thread ends; a scrub after that (the
// last words of the main thread, written while the process ends) builds one
// for the moment.
thread_local SecretThreadIndex* tSecretThreadIndex = nullptr;
thread_local SecretThreadIndex* tLongSecretThreadIndex = nullptr;
thread_local bool tSecretThreadEnded = false;
struct SecretThreadIndexEnd {
    bool armed = false;
    ~SecretThreadIndexEnd() {
        delete tSecretThreadIndex;
        delete tLongSecretThreadIndex;
        tSecretThreadIndex = nullptr;
        tLongSecretThreadIndex = nullptr;
        tSecretThreadEnded = true;
    }
};
thread_local SecretThreadIndexEnd tSecretThreadIndexEnd;

// The spans of `text` the thread's index of the secrets of `shortest` or
// more bytes finds.
std::vector<std::pair<size_t, size_t>> FindByThreadIndex(std::string_view text, SecretThreadIndex*& kept,
                                                         size_t shortest) {
    if (text.empty()) return {};
    SecretRegistry& r = Registered();
    if (tSecretThreadEnded) {
        SecretThreadIndex last;
        last.shortest = shortest;
        last.Follow(*r.current.load());
        return last.index.Find(text);
    }
    if (!kept) {
        tSecretThreadIndexEnd.armed = true;
        kept = new SecretThreadIndex;
        kept->shortest = shortest;
    }
    SecretThreadIndex& mine = *kept;
    if (r.version.load(std::memory_order_acquire) != mine.version) mine.Follow(*r.current.load());
    return mine.index.Find(text);
}

std::string ScrubByThreadIndex(std::string_view text, SecretThreadIndex*& kept, size_t shortest) {
    if (text.empty()) return {};
    return MaskedSpans(text, FindByThreadIndex(text, kept, shortest));
}

} // namespace

void RegisterSecret(std::string_view secret) {
    if (secret.empty()) return;
    SecretRegistry& r = Registered();
    const std::string key(secret);
    {
        std::lock_guard<std::mutex> lock(r.writing);
        if (r.bySecret.count(key)) return;
    }
    std::shared_ptr<SecretEntry> entry = BuildSecretEntry(secret); // outside the lock: the cost is its own
    std::lock_guard<std::mutex> lock(r.writing);
    if (r.bySecret.count(key)) return;
    entry->id = r.nextId++;
    std::vector<std::shared_ptr<const SecretEntry>> entries = r.current.load()->entries;
    entries.push_back(entry);
    r.bySecret.emplace(key, std::move(entry));
    r.Publish(std::move(entries));
}

void ForgetSecret(std::string_view secret) {
    SecretRegistry& r = Registered();
    std::lock_guard<std::mutex> lock(r.writing);
    const auto found = r.bySecret.find(std::string(secret));
    if (found == r.bySecret.end()) return;
    const uint64_t id = found->second->id;
    r.bySecret.erase(found);
    const std::shared_ptr<const SecretSet> set = r.current.load();
    std::vector<std::shared_ptr<const SecretEntry>> entries;
    entries.reserve(set->entries.size());
    for (const auto& e : set->entries)
        if (e->id != id) entries.push_back(e);
    r.Publish(std::move(entries));
}

void ForgetSecrets() {
    SecretRegistry& r = Registered();
    std::lock_guard<std::mutex> lock(r.writing);
    r.bySecret.clear();
    r.Publish({});
}

std::string ScrubSecrets(std::string_view text) { return ScrubByThreadIndex(text, tSecretThreadIndex, 0); }

std::vector<std::pair<size_t, size_t>> FindSecrets(std::string_view text) {
    return FindByThreadIndex(text, tSecretThreadIndex, 0);
}

size_t SecretReach() {
    const size_t longest = Registered().current.load()->longest;
    return std::min(longest, SecretScrubber::kPiece) * kSecretReadingGrowth;
}

std::string ScrubLongSecrets(std::string_view text) {
    return ScrubByThreadIndex(text, tLongSecretThreadIndex, kScreenSecretShortest);
}

std::string MaskLongBase64Runs(std::string_view text, size_t shortest) {
    auto isBase64 = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
    };
    std::vector<std::pair<size_t, size_t>> spans;
    // The runs of one reading, as spans of the original text.
    auto addRuns = [&](const QuotedView& v) {
        const std::string& t = v.text;
        for (size_t at = 0; at < t.size();) {
            if (!isBase64(t[at])) {
                ++at;
                continue;
            }
            size_t end = at, count = 0, last = at;
            while (end < t.size()) {
                if (isBase64(t[end])) {
                    ++count;
                    last = end++;
                } else if (t[end] == '\r' || t[end] == '\n') {
                    // A line break and the quote prefix after it ("> ", "| ").
                    while (end < t.size() && (t[end] == '\r' || t[end] == '\n' || t[end] == '>' || t[end] == '|' ||
                                              t[end] == ' ' || t[end] == '\t'))
                        ++end;
                } else {
                    break;
                }
            }
            if (count >= shortest) spans.emplace_back(v.from[at], v.to[last]);
            at = end;
        }
    };
    // The text as it stands and with its escapes undone: a run either way
    // may be key material (a quoted-printable quote reads as a run as it
    // stands, a URL-escaped one once undone).
    const QuotedView whole = QuotedWhole(text);
    addRuns(whole);
    addRuns(Unquoted(whole));
    return MaskedSpans(text, std::move(spans));
}

} // namespace fiscora
