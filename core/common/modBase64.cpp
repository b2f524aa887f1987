/*
 * Turns Base64 into bytes or text and back, and reads files for both uses. The strict decoders
 * bring their input to one byte per character and share one template, which fills the thread's
 * lookup table on first use. EncodeBase64, DecodeBase64 and FileToBase64 go to the platform codec
 * instead and never touch that table.
 */
#include "core/common/modBase64.h"

#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"

#include <array>

namespace fiscora {

namespace {

// In `decode`, 255 marks a character outside the alphabet; `encode` serves only to fill it.
struct Base64Tables {
    std::array<uint8_t, 64> encode{};
    std::array<uint8_t, 128> decode{};
    bool initialised = false;
};

// One copy per thread, so filling and reading need no lock.
Base64Tables& Tables() {
    thread_local Base64Tables t;
    return t;
}

[[noreturn]] void DecodeError(const char* text) { RaiseError(vberr::ObjectErrorBase, text); }

} // namespace

void InitBase64Tables() {
    Base64Tables& t = Tables();
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t.encode[i] = static_cast<uint8_t>(kAlphabet[i]);
    // The fill must come first, as the next loop overwrites just the 64 valid places: 'A' (65)
    // gets 0, '/' (47) gets 63.
    t.decode.fill(255);
    for (int i = 0; i < 64; ++i) t.decode[t.encode[i]] = static_cast<uint8_t>(i);
    t.initialised = true;
}

bool Base64TablesInitialised() { return Tables().initialised; }

Bytes TextToAnsiBytes(const std::string& text) {
    Bytes out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {  // a Base64 text is all ASCII
            out.push_back(byte);
            ++pos;
            continue;
        }
        // NextCodePoint moves `pos` on, which keeps the loop going. "é" (U+00E9) gives byte 233,
        // "€" (U+20AC) gives "?".
        char32_t cp = NextCodePoint(text, pos);
        if (cp <= 0xFF) {
            out.push_back(static_cast<uint8_t>(cp));
        } else {
            out.push_back('?');
            if (cp > 0xFFFF) out.push_back('?');  // two UTF-16 units
        }
    }
    return out;
}

std::string BytesToText(const Bytes& bytes) {
    std::string out;
    out.reserve(bytes.size());
    // A byte from 128 up takes two bytes in UTF-8 (233 becomes C3 A9), so the text can outgrow the
    // reserve.
    for (uint8_t b : bytes) AppendUtf8(out, b);
    return out;
}

namespace {

// The strict decoder over the text's one-byte-per-character form.
template <class Out>
Out DecodeBase64Strict(std::string_view in) {
    Base64Tables& t = Tables();
    if (!t.initialised) InitBase64Tables();
    size_t L = in.size();
    if (L % 4 != 0) DecodeError("Length of Base64 encoded input string is not a multiple of 4.");
    while (L > 0 && in[L - 1] == '=') --L;
    // Rounded down, this is the exact output size: 4 characters give 3 bytes, 3 give 2, 2 give 1.
    const size_t N = L * 3 / 4;
    // An output of no bytes cannot be dimensioned: the text had fewer than
    // two characters before its padding.
    if (N == 0) RaiseError(vberr::SubscriptOutOfRange);
    Out out(N, 0);
    auto sextet = [&](size_t i) {
        const auto c = static_cast<uint8_t>(in[i]);
        // The table has 128 places, so higher bytes must be turned away before the lookup.
        const uint8_t s = c > 127 ? uint8_t{255} : t.decode[c];
        if (s > 63) DecodeError("Illegal character in Base64 encoded data.");
        return s;
    };
    size_t p = 0, q = 0;
    // Whole groups of four; the group the padding shortened goes below.
    for (; p + 4 <= L; p += 4, q += 3) {
        // Four 6-bit values become three bytes: "TWFu" is 19, 22, 5, 46 and gives 77, 97, 110.
        const uint8_t s0 = sextet(p), s1 = sextet(p + 1), s2 = sextet(p + 2), s3 = sextet(p + 3);
        out[q] = static_cast<typename Out::value_type>(s0 * 4 + s1 / 16);
        out[q + 1] = static_cast<typename Out::value_type>((s1 % 16) * 16 + s2 / 4);
        out[q + 2] = static_cast<typename Out::value_type>((s2 % 4) * 64 + s3);
    }
    if (p < L) {
        // Within the full text: L was a multiple of 4 before the padding went.
        const uint8_t s0 = sextet(p), s1 = sextet(p + 1);
        // "TWE=" (19, 22, 4) gives 77, 97; for "TQ==" the third value is 0 and N = 1 stops the
        // second write. A lone leftover character fails above, where its neighbour "=" is illegal.
        const uint8_t s2 = p + 2 < L ? sextet(p + 2) : uint8_t{0};
        out[q] = static_cast<typename Out::value_type>(s0 * 4 + s1 / 16);
        if (q + 1 < N) out[q + 1] = static_cast<typename Out::value_type>((s1 % 16) * 16 + s2 / 4);
    }
    return out;
}

} // namespace

Bytes DecodeBase64Bytes(const std::string& text) {
    // A Base64 text is all ASCII: it is its own one-byte form.
    if (IsAsciiText(text)) return DecodeBase64Strict<Bytes>(text);
    const Bytes in = TextToAnsiBytes(text);
    return DecodeBase64Strict<Bytes>(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
}

std::string DecodeBase64ByteString(std::string_view text) {
    if (IsAsciiText(text)) return DecodeBase64Strict<std::string>(text);
    const Bytes in = TextToAnsiBytes(std::string(text));
    return DecodeBase64Strict<std::string>(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
}

std::string DecodeBase64ToText(const std::string& text) {
    // The strict decoder would raise 9 for an empty text.
    if (text.empty()) return "";
    return BytesToText(DecodeBase64Bytes(text));
}

std::string EncodeBase64(const Bytes& bytes) { return Base64Encode(bytes); }

Bytes DecodeBase64(const std::string& text) { return Base64Decode(text); }

std::string ReadUtf8TextFile(const std::string& path) {
    try {
        std::string bytes = ReadFileBytes(path);
        if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
        // Comes after the mark is dropped; decoding and encoding again leaves valid UTF-8 for the
        // caller.
        if (!IsValidUtf8(bytes)) bytes = CodePointsToUtf8(Utf8ToCodePoints(bytes));
        return bytes;
    } catch (const ComError&) {
        // The caller gets "" here just as for an empty file; only the message box tells them
        // apart.
        MsgBox("Error al leer el archivo '" + path, vbInformation, "GetContent");
        return "";
    }
}

std::string FileToBase64(const std::string& path) { return Base64Encode(ReadFileBytes(path)); }

} // namespace fiscora
