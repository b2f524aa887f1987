// The tolerant JSON reader (see JSON.h).
#include "core/service/JSON.h"

#include "core/service/cStringBuilder.h"
#include "platform/runtime/Collection.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"

#include <cmath>
#include <string_view>

namespace fiscora {

namespace {

// Holds the notes of the last parse on this thread; ParseJson empties it at its start. Notes can
// stand beside a result that was read in part.
thread_local std::string tParserErrors;

constexpr char32_t kNoChar = 0xFFFFFFFF;  // beyond the end of the text
// Once the error text reaches this size further problems are not described:
// a long garbled answer would otherwise repeat its rest in every line.
constexpr size_t kMaxErrorText = 1 << 20;
constexpr long kOutOfStackSpace = 28;
// The largest magnitude a Decimal holds.
constexpr double kDecimalMax = 79228162514264337593543950335.0;

std::string ToUtf8(std::u32string_view s) { return CodePointsToUtf8(s); }

// Collects the characters of a string value. Escaped UTF-16 units arrive one
// at a time, so a high surrogate waits for its low half; a half without its
// partner becomes U+FFFD.
class StringCollector {
public:
    void Add(char32_t cp) {
        FlushPending();
        Put(cp);
    }
    // Joins two halves into one character: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A second high half in a row turns the first into U+FFFD and waits in its place.
    void AddUnit(char32_t unit) {
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            FlushPending();
            pendingHigh_ = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (pendingHigh_) {
                Put(0x10000 + ((pendingHigh_ - 0xD800) << 10) + (unit - 0xDC00));
                pendingHigh_ = 0;
            } else {
                Put(U'\uFFFD');
            }
        } else {
            FlushPending();
            Put(unit);
        }
    }
    // Flushes first, so a high half at the very end of the string is not lost without a trace.
    std::string Text() {
        FlushPending();
        return buffer_.toString();
    }

private:
    // Zero stands for "nothing waiting", which no high half can equal.
    void FlushPending() {
        if (pendingHigh_) {
            Put(U'\uFFFD');
            pendingHigh_ = 0;
        }
    }
    void Put(char32_t cp) {
        std::string piece;
        AppendUtf8(piece, cp);
        buffer_.Append(piece);
    }
    cStringBuilder buffer_;
    char32_t pendingHigh_ = 0;
};

class Parser {
public:
    // The text is decoded to code points once, so positions count characters, not UTF-8 bytes.
    explicit Parser(std::string_view text) : t_(Utf8ToCodePoints(text)) {}

    // The whole text must be an object or an array: a bare number or string gives null and
    // "Invalid JSON". What follows the closing bracket is not read.
    ObjectRef Run() {
        long pos = 1;
        try {
            SkipWhitespace(pos);
            const char32_t c = At(pos);
            if (c == U'{') return ParseObject(pos);
            if (c == U'[') return ParseArray(pos);
        } catch (const ComError&) {
            return nullptr;
        }
        tParserErrors = "Invalid JSON";
        return nullptr;
    }

private:
    long Len() const { return static_cast<long>(t_.size()); }
    bool Within(long pos) const { return pos >= 1 && pos <= Len(); }
    // Positions start at 1. Outside the text this answers kNoChar, which equals no character, so
    // callers can compare without a bounds check of their own.
    char32_t At(long pos) const { return Within(pos) ? t_[static_cast<size_t>(pos - 1)] : kNoChar; }

    // Mid(text, pos, count) as UTF-8; count < 0 takes the rest.
    std::string Mid(long pos, long count = -1) const {
        if (pos < 1) pos = 1;
        if (pos > Len()) return {};
        const size_t start = static_cast<size_t>(pos - 1);
        const size_t n = count < 0 ? std::u32string::npos : static_cast<size_t>(count);
        return ToUtf8(std::u32string_view(t_).substr(start, n));
    }
    std::string Right(long count) const {
        // With 50 characters and a count of 20 the start is 31, which leaves 31 to 50; a shorter
        // text is taken whole.
        const long start = Len() > count ? Len() - count + 1 : 1;
        return Mid(start);
    }
    bool Matches(long pos, std::u32string_view word) const {
        if (!Within(pos)) return false;
        // A word cut off by the end of the text does not match, because substr then yields fewer
        // characters.
        return std::u32string_view(t_).substr(static_cast<size_t>(pos - 1), word.size()) == word;
    }
    // The size is tested before a line is added, so the last line may carry the text past the
    // limit.
    static bool ErrorsFull() { return tParserErrors.size() >= kMaxErrorText; }
    static void Note(const std::string& line) {
        if (ErrorsFull()) return;
        tParserErrors += line;
        tParserErrors += "\r\n";
    }

    // White space: blanks, tabs, line breaks, parentheses and comments.
    void SkipWhitespace(long& pos) const {
        bool pending = false, inComment = false, block = false;
        while (Within(pos)) {
            const char32_t c = At(pos);
            if (c == U'\r' || c == U'\n') {
                if (!block) {
                    pending = false;
                    inComment = false;
                }
            } else if (c == U'\t' || c == U' ' || c == U'(' || c == U')') {
                // white space
            } else if (c == U'/') {
                if (!block) {
                    if (pending) {
                        inComment = true;
                        pending = false;
                    } else {
                        pending = true;
                        inComment = false;
                        block = false;
                    }
                } else if (pending) {
                    block = pending = inComment = false;
                }
            } else if (c == U'*') {
                if (pending) {
                    pending = false;
                    inComment = true;
                    block = true;
                } else {
                    pending = true;
                }
            } else if (!inComment) {
                // The position stays on the first character that counts. When there is none it
                // ends one past the text, which is how the object and array loops notice a missing
                // bracket.
                return;
            }
            ++pos;
        }
    }

    // The first character alone decides the kind. Whatever fits no other kind goes to ParseNumber,
    // which raises when it cannot read it.
    Variant ParseValue(long& pos) {
        SkipWhitespace(pos);
        const char32_t c = At(pos);
        if (c == U'{') return Variant(ParseObject(pos));
        if (c == U'[') return Variant(ParseArray(pos));
        if (c == U'"' || c == U'\'') return Variant(ParseString(pos));
        if (c == U't' || c == U'f') return Variant(ParseBoolean(pos));
        if (c == U'n') return ParseNull(pos);
        return ParseNumber(pos);
    }

    // Guards the nesting depth of one object or array.
    class DepthGuard {
    public:
        explicit DepthGuard(int& depth) : depth_(depth) {
            // Raises before counting: a constructor that throws gets no destructor call, so the
            // depth must not have changed yet. The enclosing object or array catches the raise,
            // notes it and ends there.
            if (depth_ >= kJsonMaxDepth) RaiseError(kOutOfStackSpace, "Out of stack space");
            ++depth_;
        }
        ~DepthGuard() { --depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        int& depth_;
    };

    // Expects the position at the "{" or at white space before it. A value that raises ends the
    // object but keeps the members read so far, and an enclosing object or array goes on from the
    // position reached.
    ObjectRef ParseObject(long& pos) {
        DepthGuard guard(depth_);
        auto dict = std::make_shared<Dictionary>();
        SkipWhitespace(pos);
        ++pos;  // the "{"
        for (;;) {
            SkipWhitespace(pos);
            const char32_t c = At(pos);
            if (c == U'}') {
                ++pos;
                break;
            }
            // The comma is passed when present but not required: {"a":1 "b":2} gives both members.
            if (c == U',') {
                ++pos;
                SkipWhitespace(pos);
            } else if (pos > Len()) {
                Note("Missing '}': " + Right(20));
                break;
            }
            const std::string key = ParseKey(pos);
            try {
                Variant value = ParseValue(pos);
                dict->Add(Variant(key), value);
            } catch (const ComError& e) {
                Note(e.Description() + ": " + key);
                break;
            }
        }
        return dict;
    }

    // Works as ParseObject does, also keeping what was read before a problem. Values keep their
    // order, the first becoming item 1 of the Collection.
    ObjectRef ParseArray(long& pos) {
        DepthGuard guard(depth_);
        auto list = std::make_shared<Collection>();
        SkipWhitespace(pos);
        ++pos;  // the "["
        for (;;) {
            SkipWhitespace(pos);
            const char32_t c = At(pos);
            if (c == U']') {
                ++pos;
                break;
            }
            if (c == U',') {
                ++pos;
                SkipWhitespace(pos);
            } else if (pos > Len()) {
                Note("Missing ']': " + Right(20));
                break;
            }
            // Taken after the comma is passed, so stepping over a comma does not count as
            // progress. In [1,tru] the second value is noted and added as false, the position has
            // not moved, and the list ends with two items.
            const long before = pos;
            try {
                Variant value = ParseValue(pos);
                list->Add(value);
            } catch (const ComError& e) {
                Note(e.Description() + ": " + Mid(pos, 20));
                break;
            }
            // A value that could not be read (a bad true/false/null leaves the
            // position where it was) would be read again forever: the problem
            // is already noted, so the array ends here.
            if (pos == before) break;
        }
        return list;
    }

    // Reads a key, quoted or bare, and passes its colon. A colon inside quotes belongs to the key:
    // "a:b":1 has the key a:b. While text remains each call moves at least one character, so the
    // object's loop needs no progress test like the array's.
    std::string ParseKey(long& pos) {
        SkipWhitespace(pos);
        std::u32string key;
        bool dq = false, sq = false;
        while (Within(pos)) {
            const char32_t c = At(pos);
            if (c == U'"' || c == U'\'') {
                bool& flag = (c == U'"') ? dq : sq;
                ++pos;
                if (flag) {
                    SkipWhitespace(pos);
                    // A closing quote must be followed by the colon. Otherwise the key read so far
                    // is returned and the position stays on the character found there.
                    if (At(pos) != U':') {
                        Note("Invalid Key at position " + std::to_string(pos) + " : " + ToUtf8(key));
                        return ToUtf8(key);
                    }
                }
                flag = !flag;
            } else if (c == U':') {
                ++pos;
                if (!dq && !sq) return ToUtf8(key);
                key += U':';
            } else {
                if (c != U'\r' && c != U'\n' && c != U'\t' && c != U' ') key += c;
                ++pos;
            }
        }
        return ToUtf8(key);
    }

    static int HexValue(char32_t c) {
        if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
        if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
        if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
        // Also the answer for kNoChar, so an escape cut off by the end of the text stops the digit
        // loop.
        return -1;
    }

    // Either quote may open the string and only the same one closes it: 'say "hi"' keeps its
    // double quotes. A string the text ends in returns what was collected, without a note.
    std::string ParseString(long& pos) {
        SkipWhitespace(pos);
        const char32_t quote = At(pos);
        ++pos;
        StringCollector out;
        while (Within(pos)) {
            const char32_t c = At(pos);
            if (c == U'\\') {
                ++pos;
                const char32_t n = At(pos);
                switch (n) {
                case U'"': case U'\\': case U'/': case U'\'': out.Add(n); ++pos; break;
                case U'b': out.Add(8); ++pos; break;
                case U'f': out.Add(12); ++pos; break;
                case U'n': out.Add(10); ++pos; break;
                case U'r': out.Add(13); ++pos; break;
                case U't': out.Add(9); ++pos; break;
                case U'u': {
                    ++pos;
                    char32_t unit = 0;
                    for (long k = 0; k < 4; ++k) {
                        const int h = HexValue(At(pos + k));
                        if (h < 0) break;
                        unit = unit * 16 + static_cast<char32_t>(h);
                    }
                    out.AddUnit(unit);
                    pos += 4;
                    break;
                }
                default:
                    break;  // read again as an ordinary character
                }
            } else if (c == quote) {
                ++pos;
                return out.Text();
            } else {
                out.Add(c);
                ++pos;
            }
        }
        return out.Text();
    }

    // Collects the run of number characters first and lets TryParseNumber judge it whole, so
    // "-1.5e3" becomes -1500 and "1-2" is left to its verdict. Every number comes back as a
    // double.
    Variant ParseNumber(long& pos) {
        SkipWhitespace(pos);
        std::string digits;
        while (Within(pos)) {
            const char32_t c = At(pos);
            if ((c >= U'0' && c <= U'9') || c == U'+' || c == U'-' || c == U'.' || c == U'e' || c == U'E') {
                digits += static_cast<char>(c);
                ++pos;
                continue;
            }
            // Reached only when another character follows the digits. A number stands inside an
            // object or array, so one that runs to the end of the text may be cut short and is not
            // given as a value.
            double d = 0;
            if (!TryParseNumber(digits, d)) RaiseError(vberr::TypeMismatch);
            // 7e28 passes and 1e29 raises, as the limit is about 7.9e28.
            if (!std::isfinite(d) || std::fabs(d) > kDecimalMax) RaiseError(vberr::Overflow);
            return Variant(d);
        }
        return Variant();  // the text ended inside the number
    }

    // On a word it does not know it returns false and leaves the position alone; ParseArray relies
    // on that to stop.
    bool ParseBoolean(long& pos) {
        SkipWhitespace(pos);
        if (Matches(pos, U"true")) {
            pos += 4;
            return true;
        }
        if (Matches(pos, U"false")) {
            pos += 5;
            return false;
        }
        // ErrorsFull is asked here as well as in Note, so that the rest of the text is not copied
        // for a line that would be dropped.
        if (!ErrorsFull()) Note("Invalid Boolean at position " + std::to_string(pos) + " : " + Mid(pos));
        return false;
    }

    // The word null gives a Null variant, while an unreadable word gives an empty one and a note,
    // so the two stay distinct.
    Variant ParseNull(long& pos) {
        SkipWhitespace(pos);
        if (Matches(pos, U"null")) {
            pos += 4;
            return Variant::Null();
        }
        if (!ErrorsFull()) Note("Invalid null value at position " + std::to_string(pos) + " : " + Mid(pos));
        return Variant();
    }

    std::u32string t_;
    // Counts the objects and arrays now open; only DepthGuard changes it.
    int depth_ = 0;
};

} // namespace

// Clears the notes first, so GetParserErrors speaks of this text alone. A result that is not null
// may still be incomplete: a caller that needs the whole text must look at the notes too.
ObjectRef ParseJson(const std::string& text) {
    tParserErrors.clear();
    Parser parser(text);
    return parser.Run();
}

// Answers for the calling thread only, and must be asked before that thread parses again.
std::string GetParserErrors() { return tParserErrors; }

} // namespace fiscora
