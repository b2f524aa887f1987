#include "platform/runtime/SecretScrubber.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/Encoding.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace fiscora {

namespace {

// A text as a service may have quoted it, decoded and without blanks, each
// character knowing which characters of the original it came from.
struct View {
    std::string text;
    std::vector<size_t> from, to;  // [from, to) in the original text
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of `digits` hex digits at `at`, or -1.
long HexAt(const std::string& t, size_t at, size_t digits) {
    if (at + digits > t.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < digits; ++k) {
        const int h = HexValue(t[at + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// One layer of URL, JSON and XML escapes undone, line breaks dropped and,
// with `dropBlanks`, blanks too.
View DecodeOnce(const View& in, bool dropBlanks) {
    const std::string& t = in.text;
    View out;
    out.text.reserve(t.size());
    out.from.reserve(t.size());
    out.to.reserve(t.size());
    auto emit = [&](const std::string& bytes, size_t first, size_t last) {
        for (char b : bytes) {
            if (dropBlanks ? IsBlank(b) : IsLineBreak(b)) continue;
            out.text += b;
            out.from.push_back(in.from[first]);
            out.to.push_back(in.to[last]);
        }
    };
    auto utf8 = [](char32_t cp) {
        std::string s;
        AppendUtf8(s, cp);
        return s;
    };
    for (size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '%') {
            const long v = HexAt(t, i + 1, 2);
            if (v >= 0) {
                emit(std::string(1, static_cast<char>(v)), i, i + 2);
                i += 3;
                continue;
            }
        } else if (c == '\\' && i + 1 < t.size()) {
            const char d = t[i + 1];
            if (d == 'u') {
                long cp = HexAt(t, i + 2, 4);
                size_t last = i + 5;
                if (cp >= 0xD800 && cp < 0xDC00 && last + 2 < t.size() && t[last + 1] == '\\' && t[last + 2] == 'u') {
                    const long low = HexAt(t, last + 3, 4);
                    if (low >= 0xDC00 && low < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        last += 6;
                    }
                }
                if (cp >= 0) {
                    emit(utf8(static_cast<char32_t>(cp)), i, last);
                    i = last + 1;
                    continue;
                }
            } else if (d == '/' || d == '\\' || d == '"' || d == '\'') {
                emit(std::string(1, d), i, i + 1);
                i += 2;
                continue;
            } else if (d == 'n' || d == 'r' || d == 't' || d == 'b' || d == 'f') {
                const char plain = d == 'n' ? '\n' : d == 'r' ? '\r' : d == 't' ? '\t' : d == 'b' ? '\b' : '\f';
                emit(std::string(1, plain), i, i + 1);  // dropped as the plain one is
                i += 2;
                continue;
            }
        } else if (c == '&') {
            const size_t semi = t.find(';', i + 1);
            if (semi != std::string::npos && semi - i <= 10) {
                const std::string name = t.substr(i + 1, semi - i - 1);
                long cp = -1;
                if (name == "lt") cp = '<';
                else if (name == "gt") cp = '>';
                else if (name == "amp") cp = '&';
                else if (name == "quot") cp = '"';
                else if (name == "apos") cp = '\'';
                else if (name.size() > 2 && (name[1] == 'x' || name[1] == 'X') && name[0] == '#')
                    cp = HexAt(name, 2, name.size() - 2);
                else if (name.size() > 1 && name[0] == '#' &&
                         std::all_of(name.begin() + 1, name.end(), [](char k) { return k >= '0' && k <= '9'; }))
                    cp = std::stol(name.substr(1));
                if (cp >= 0 && cp <= 0x10FFFF) {
                    emit(utf8(static_cast<char32_t>(cp)), i, semi);
                    i = semi + 1;
                    continue;
                }
            }
        }
        emit(std::string(1, c), i, i);
        ++i;
    }
    return out;
}

// Enough layers for a quote escaped twice (an XML fault string inside JSON,
// a URL-encoded form inside XML).
constexpr int kLayers = 3;

View Normalised(std::string_view text, bool dropBlanks = true) {
    View v;
    v.text.assign(text);
    v.from.resize(text.size());
    v.to.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        v.from[i] = i;
        v.to[i] = i + 1;
    }
    for (int layer = 0; layer < kLayers; ++layer) {
        View next = DecodeOnce(v, dropBlanks);
        const bool same = next.text == v.text;
        v = std::move(next);
        if (same) break;
    }
    return v;
}

// `text` with each span (in its offsets) written "***", overlapping ones as one.
std::string Masked(std::string_view text, std::vector<std::pair<size_t, size_t>> spans) {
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
        done = end;
    }
    out.append(text.substr(done));
    return out;
}

} // namespace

std::string MaskLongBase64Runs(std::string_view text, size_t shortest) {
    const View v = Normalised(text, false);
    std::vector<std::pair<size_t, size_t>> spans;
    for (size_t at = 0; at < v.text.size();) {
        size_t end = at;
        while (end < v.text.size() && IsBase64Char(v.text[end])) ++end;
        if (end - at >= shortest) spans.emplace_back(v.from[at], v.to[end - 1]);
        at = end == at ? at + 1 : end;
    }
    return Masked(text, std::move(spans));
}

void SecretScrubber::Add(std::string_view secret) {
    if (secret.empty() || !secrets_.insert(std::string(secret)).second) return;
    std::vector<std::string> forms{std::string(secret)};
    std::string plus(secret);
    std::replace(plus.begin(), plus.end(), ' ', '+');
    if (plus != secret) forms.push_back(plus);
    forms.push_back(Base64Encode(secret));
    // A text sent as Windows-1252 travels as those bytes' Base64.
    if (IsValidUtf8(secret)) {
        const std::string ansi = Utf8ToWindows1252(secret);
        if (ansi != secret) forms.push_back(Base64Encode(ansi));
    }
    for (const std::string& form : forms) {
        std::string normal = Normalised(form).text;
        if (normal.size() < kShortest) continue;
        if (normal.size() < kPiece) {
            if (std::find(shortForms_.begin(), shortForms_.end(), normal) == shortForms_.end())
                shortForms_.push_back(std::move(normal));
            continue;
        }
        const std::string& kept = longForms_.emplace_back(std::move(normal));
        for (size_t at = 0; at + kPiece <= kept.size(); ++at) pieces_.insert(std::string_view(kept).substr(at, kPiece));
    }
}

void SecretScrubber::Remove(std::string_view secret) {
    auto found = secrets_.find(std::string(secret));
    if (found == secrets_.end()) return;
    secrets_.erase(found);
    std::unordered_set<std::string> kept;
    kept.swap(secrets_);
    Clear();
    for (const std::string& other : kept) Add(other);
}

void SecretScrubber::Clear() {
    secrets_.clear();
    shortForms_.clear();
    pieces_.clear();
    longForms_.clear();
}

std::string SecretScrubber::Scrub(std::string_view text) const {
    if (Empty() || text.empty()) return std::string(text);
    const View v = Normalised(text);
    const std::string_view seen(v.text);
    std::vector<std::pair<size_t, size_t>> spans;
    auto mark = [&](size_t at, size_t length) { spans.emplace_back(v.from[at], v.to[at + length - 1]); };
    for (const std::string& form : shortForms_)
        for (size_t at = seen.find(form); at != std::string_view::npos; at = seen.find(form, at + 1)) mark(at, form.size());
    if (!pieces_.empty())
        for (size_t at = 0; at + kPiece <= seen.size(); ++at)
            if (pieces_.count(seen.substr(at, kPiece))) mark(at, kPiece);
    return Masked(text, std::move(spans));
}

namespace {
struct Registry {
    std::mutex mutex;
    SecretScrubber scrubber;
};
// Never destroyed: the screen's last words at exit still pass through it.
Registry& Registered() {
    static Registry* registry = new Registry;
    return *registry;
}
} // namespace

void RegisterSecret(std::string_view secret) {
    Registry& r = Registered();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.scrubber.Add(secret);
}

void ForgetSecret(std::string_view secret) {
    Registry& r = Registered();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.scrubber.Remove(secret);
}

void ForgetSecrets() {
    Registry& r = Registered();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.scrubber.Clear();
}

std::string ScrubSecrets(std::string_view text) {
    Registry& r = Registered();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.scrubber.Scrub(text);
}

} // namespace fiscora
