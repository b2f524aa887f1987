/*
 * Works on UTF-8 bytes while taking and giving character positions: each function turns its
 * character arguments into byte offsets, cuts or searches the bytes, and counts characters again
 * for the result. Case-blind work maps letters to others of the same byte length, so an offset
 * found in a folded copy also holds in the text as given. InStr, Replace and Split share one
 * search helper, while InStrRev folds both texts and searches backwards itself. Arguments are
 * checked before any offset is computed.
 */
#include "platform/runtime/Strings.h"

#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"

#include <cstdio>

namespace fiscora {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character, so counting
// those counts characters.
inline bool IsLead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Byte offset of the character with 0-based index `index` (s.size() when past the end).
size_t ByteOffset(std::string_view s, long index) {
    if (index <= 0) return 0;
    long seen = 0;
    // The offset is known on reaching the lead byte that has `index` others before it: in "añb",
    // index 2 is byte 3, because ñ takes two bytes.
    for (size_t i = 0; i < s.size(); ++i) {
        if (IsLead(s[i])) {
            if (seen == index) return i;
            ++seen;
        }
    }
    return s.size();
}

// Number of characters in the first `bytes` bytes.
long CharCount(std::string_view s, size_t bytes) {
    long n = 0;
    for (size_t i = 0; i < bytes && i < s.size(); ++i)
        if (IsLead(s[i])) ++n;
    return n;
}

// Callers go on to use the argument right after this call, so they count on RaiseError not
// returning.
void BadCall() { RaiseError(vberr::InvalidProcedureCall); }

char32_t UpperCp(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    // These Latin-1 letters lie 32 above their capitals. 0xF7 is the division sign, not a letter,
    // and ÿ (0xFF) has its capital outside the block, so the switch handles it.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    switch (c) {
    case 0xFF: return 0x178;
    case 0x161: return 0x160;
    case 0x153: return 0x152;
    case 0x17E: return 0x17D;
    default: return c;
    }
}

char32_t LowerCp(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // The mirror of UpperCp's range: 0xD7 is the multiplication sign and stays. A pair added to
    // one function needs its reverse in the other, and both letters must have the same UTF-8
    // length.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    switch (c) {
    case 0x178: return 0xFF;
    case 0x160: return 0x161;
    case 0x152: return 0x153;
    case 0x17D: return 0x17E;
    default: return c;
    }
}

// Case mapping that keeps every byte offset: the mapped characters have the
// same UTF-8 length as their counterparts, and malformed bytes are copied.
template <class Map>
std::string MapCase(std::string_view s, Map map) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        const auto byte = static_cast<unsigned char>(s[pos]);
        if (byte < 0x80) {  // ASCII maps to ASCII: most of every text compared
            out += static_cast<char>(map(byte));
            ++pos;
            continue;
        }
        size_t before = pos;
        char32_t cp = NextCodePoint(s, pos);
        // U+FFFD read from anything but its own three bytes marks malformed input. Those bytes are
        // copied as they came, since writing a real U+FFFD could change the length and shift every
        // later offset.
        if (cp == 0xFFFD && s.substr(before, pos - before) != "\xEF\xBF\xBD") {
            out.append(s.substr(before, pos - before));
            continue;
        }
        char32_t m = map(cp);
        if (m == cp) out.append(s.substr(before, pos - before));
        else AppendUtf8(out, m);
    }
    return out;
}

std::string Fold(std::string_view s, CompareMethod c) {
    return c == CompareMethod::Text ? MapCase(s, UpperCp) : std::string(s);
}

// Byte offset of `what` in `in` at or after byte `from`, npos when absent.
size_t FindBytes(std::string_view in, std::string_view what, size_t from) {
    // A hit on a continuation byte lies inside a character, so the search goes on one byte later.
    // `what` must not be empty; the callers deal with that case first.
    while (true) {
        size_t p = in.find(what, from);
        if (p == std::string_view::npos) return p;
        if (IsLead(in[p])) return p;
        from = p + 1;
    }
}

inline char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// A search as the comparison sees the texts, without copying them where it
// can: binary comparison finds the bytes as they are; text comparison of an
// ASCII `what` compares ASCII letters without case in place (the upper-case
// mapping keeps every byte offset and maps no other character to ASCII, so
// the folded texts match exactly there); any other `what` folds both once.
class ComparedSearch {
public:
    // The views are kept, not copied, so both texts must outlive the search. `what` must hold at
    // least one byte, because Find reads its first one.
    ComparedSearch(std::string_view in, std::string_view what, CompareMethod c) : in_(in), what_(what) {
        if (c != CompareMethod::Text) return;
        if (IsAsciiText(what)) {
            noCase_ = true;
            return;
        }
        // Both sides are folded here once, so the repeated searches of Replace and Split don't pay
        // for it again.
        foldedIn_ = MapCase(in, UpperCp);
        foldedWhat_ = MapCase(what, UpperCp);
        in_ = foldedIn_;
        what_ = foldedWhat_;
    }
    // Its views may point into its own folded copies.
    ComparedSearch(const ComparedSearch&) = delete;
    ComparedSearch& operator=(const ComparedSearch&) = delete;
    // The text searched: the folded one when both were folded (same byte offsets).
    std::string_view In() const { return in_; }
    std::size_t WhatSize() const { return what_.size(); }
    std::size_t Find(std::size_t from) const {
        // Only the in-place ASCII search goes past this line. It needs no lead-byte check, as an
        // ASCII first letter cannot equal a continuation byte.
        if (!noCase_) return FindBytes(in_, what_, from);
        if (what_.size() > in_.size()) return std::string_view::npos;
        const char first = UpperAscii(what_[0]);
        for (std::size_t p = from; p + what_.size() <= in_.size(); ++p) {
            if (UpperAscii(in_[p]) != first) continue;
            std::size_t k = 1;
            while (k < what_.size() && UpperAscii(in_[p + k]) == UpperAscii(what_[k])) ++k;
            if (k == what_.size()) return p;
        }
        return std::string_view::npos;
    }

private:
    std::string_view in_, what_;
    std::string foldedIn_, foldedWhat_;
    bool noCase_ = false;
};

} // namespace

long Len(std::string_view s) { return CharCount(s, s.size()); }

std::string Left(std::string_view s, long length) {
    if (length < 0) BadCall();
    // A length beyond the end gives the whole text, because ByteOffset then answers the size.
    return std::string(s.substr(0, ByteOffset(s, length)));
}

std::string Right(std::string_view s, long length) {
    if (length < 0) BadCall();
    long n = Len(s);
    if (length >= n) return std::string(s);
    // Counts from the front: Right("señal", 2) skips 5 - 2 = 3 characters and cuts at byte 4,
    // giving "al".
    return std::string(s.substr(ByteOffset(s, n - length)));
}

std::string Mid(std::string_view s, long start) {
    if (start < 1) BadCall();
    return std::string(s.substr(ByteOffset(s, start - 1)));
}

std::string Mid(std::string_view s, long start, long length) {
    if (start < 1 || length < 0) BadCall();
    size_t b = ByteOffset(s, start - 1);
    std::string_view rest = s.substr(b);
    // The length is measured within the rest, so start and length are never added and a huge
    // length cannot overflow. Mid("añb", 2, 1) cuts at byte 1, then keeps the two bytes of ñ.
    return std::string(rest.substr(0, ByteOffset(rest, length)));
}

long InStr(std::string_view s1, std::string_view s2) { return InStr(1, s1, s2); }

long InStr(long start, std::string_view s1, std::string_view s2, CompareMethod compare) {
    if (start < 1) BadCall();
    if (s1.empty()) return 0;
    long n = Len(s1);
    // Seeking "" at n + 1, just past the last character, still succeeds; for other texts the next
    // line refuses that start.
    if (s2.empty()) return start <= n + 1 ? start : 0;
    if (start > n) return 0;
    const ComparedSearch search(s1, s2, compare);
    size_t p = search.Find(ByteOffset(search.In(), start - 1));
    if (p == std::string::npos) return 0;
    // Back from bytes to characters: "o" in "año" is found at byte 3, which has two characters
    // before it, so the answer is 3.
    return CharCount(search.In(), p) + 1;
}

long InStrRev(std::string_view s1, std::string_view s2, long start, CompareMethod compare) {
    if (start == 0 || start < -1) BadCall();
    long n = Len(s1);
    // The -1 must become a real position before the comparisons with n below.
    if (start == -1) start = n;
    if (s1.empty()) return 0;
    if (s2.empty()) return start <= n ? start : 0;
    if (start > n) return 0;
    std::string a = Fold(s1, compare), b = Fold(s2, compare);
    // The match must end at or before character `start`.
    size_t limit = ByteOffset(a, start);
    if (b.size() > limit) return 0;
    // Searching only the first `limit` bytes keeps the whole match at or before `start`: for "bc"
    // in "abcabc" from 5, the prefix "abcab" gives position 2, not 5.
    size_t p = std::string_view(a).substr(0, limit).rfind(b);
    while (p != std::string::npos && !IsLead(a[p])) p = p == 0 ? std::string::npos : std::string_view(a).substr(0, limit).rfind(b, p - 1);
    if (p == std::string::npos) return 0;
    return CharCount(a, p) + 1;
}

std::string Replace(std::string_view expr, std::string_view find, std::string_view repl, long start, long count,
                    CompareMethod compare) {
    if (start < 1 || count < -1) BadCall();
    std::string_view src = std::string_view(expr).substr(ByteOffset(expr, start - 1));
    if (find.empty() || count == 0) return std::string(src);
    // The search may see folded text, but the pieces are cut from `src`, so what is not replaced
    // keeps its case.
    const ComparedSearch search(src, find, compare);
    std::string out;
    size_t from = 0;
    long done = 0;
    while (count == -1 || done < count) {
        size_t p = search.Find(from);
        if (p == std::string::npos) break;
        out.append(src.substr(from, p - from));
        out.append(repl);
        // Resuming after the match in the source means inserted text is never searched, even when
        // `repl` contains `find`.
        from = p + search.WhatSize();
        ++done;
    }
    out.append(src.substr(from));
    return out;
}

std::vector<std::string> Split(std::string_view expr, std::string_view delim, long limit, CompareMethod compare) {
    if (limit < -1) BadCall();
    std::vector<std::string> out;
    if (expr.empty() || limit == 0) return out;
    if (delim.empty() || limit == 1) {
        out.emplace_back(expr);
        return out;
    }
    const ComparedSearch search(expr, delim, compare);
    size_t from = 0;
    // Stops one short of `limit` to leave room for the rest: "a,b,c" with limit 2 gives "a" and
    // "b,c".
    while (limit == -1 || static_cast<long>(out.size()) < limit - 1) {
        size_t p = search.Find(from);
        if (p == std::string::npos) break;
        out.emplace_back(expr.substr(from, p - from));
        from = p + search.WhatSize();
    }
    // Added even when empty, so a text ending in the delimiter yields a last "" element.
    out.emplace_back(expr.substr(from));
    return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view delim) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(delim);
        out.append(parts[i]);
    }
    return out;
}

std::string LTrim(std::string_view s) {
    size_t b = s.find_first_not_of(' ');
    // No position found means the text is empty or all blanks, and substr would throw on npos.
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

std::string RTrim(std::string_view s) {
    size_t e = s.find_last_not_of(' ');
    return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

std::string Trim(std::string_view s) { return LTrim(RTrim(s)); }

std::string UCase(std::string_view s) { return MapCase(s, UpperCp); }
std::string LCase(std::string_view s) { return MapCase(s, LowerCp); }

std::string Space(long n) {
    if (n < 0) BadCall();
    return std::string(static_cast<size_t>(n), ' ');
}

std::string StringOf(long n, std::string_view ch) {
    if (n < 0 || ch.empty()) BadCall();
    // One character may be several bytes, so the copies repeat a string rather than a char.
    std::string one(ch.substr(0, ByteOffset(ch, 1)));
    std::string out;
    out.reserve(one.size() * static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) out += one;
    return out;
}

std::string StringOf(long n, long code) { return StringOf(n, Chr(code)); }

std::string Chr(long code) {
    if (code < 0 || code > 255) BadCall();
    std::string out;
    AppendUtf8(out, Windows1252ToCodePoint(static_cast<uint8_t>(code)));
    return out;
}

std::string ChrW(long code) {
    if (code < -32768 || code > 65535) BadCall();
    // Maps -1 to 65535 and -32768 to 32768.
    if (code < 0) code += 65536;
    std::string out;
    AppendUtf8(out, static_cast<char32_t>(code));  // a lone surrogate becomes U+FFFD
    return out;
}

long Asc(std::string_view s) {
    if (s.empty()) BadCall();
    size_t pos = 0;
    int b = CodePointToWindows1252(NextCodePoint(s, pos));
    return b < 0 ? '?' : b;
}

long AscW(std::string_view s) {
    if (s.empty()) BadCall();
    size_t pos = 0;
    return static_cast<long>(NextCodePoint(s, pos));
}

int StrComp(std::string_view a, std::string_view b, CompareMethod compare) {
    // Order goes by unsigned bytes, which for UTF-8 is code point order: "á" sorts after "z". Text
    // comparison folds to upper case, so "_" sorts after the ASCII letters.
    const int c = compare == CompareMethod::Text ? Fold(a, compare).compare(Fold(b, compare)) : a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool StrEquals(std::string_view a, std::string_view b, CompareMethod compare) {
    if (compare == CompareMethod::Binary) return a == b;
    // Folding keeps the byte length, so texts of different sizes cannot be equal and are spared
    // the copies.
    return a.size() == b.size() && Fold(a, compare) == Fold(b, compare);
}

std::string Hex(long value) {
    char buf[32];
    // Only the low 32 bits are kept where long is wider.
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(static_cast<uint32_t>(value)));
    return buf;
}

std::string CaseFoldKey(std::string_view s) {
    // Lower-case ASCII and the accented Latin letters of U+00C0..U+00DE; every
    // other byte is kept, so keys stay byte-exact apart from letter case.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        } else if (c == 0xC3 && i + 1 < s.size()) {
            unsigned char d = static_cast<unsigned char>(s[i + 1]);
            // After 0xC3, second bytes 0x80 to 0x9E are U+00C0 to U+00DE: É (C3 89) becomes é (C3
            // A9). 0x97 is the multiplication sign. Unlike UCase and text comparison, this leaves
            // Š, Œ, Ž and Ÿ alone.
            if (d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 0x20);
            out.push_back(static_cast<char>(c));
            out.push_back(static_cast<char>(d));
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string HtmlEscapeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // A single pass over the source, so the "&" of a reference just written is not escaped again.
    // Bytes of multi-byte characters match no case and pass through.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace fiscora
