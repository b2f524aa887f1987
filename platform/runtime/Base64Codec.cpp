#include "platform/runtime/Base64Codec.h"

#include "platform/runtime/ComError.h"

namespace fiscora {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's meaning in Base64 text: its 6-bit value, or one of these.
constexpr int8_t kInvalid = -1, kBlank = -2, kPad = -3;
struct Base64Values {
    int8_t of[256];
    constexpr Base64Values() : of() {
        for (int i = 0; i < 256; ++i) of[i] = kInvalid;
        for (int i = 0; i < 64; ++i) of[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
        for (unsigned char blank : {' ', '\t', '\r', '\n'}) of[blank] = kBlank;
        of[static_cast<unsigned char>('=')] = kPad;
    }
};
constexpr Base64Values kValues;
} // namespace

std::string Base64Encode(std::span<const uint8_t> bytes) {
    // Sized once and written in place: a stamped document is tens of kilobytes.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    return Base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool Base64TryDecode(std::string_view text, Bytes& out) {
    out.assign(text.size() / 4 * 3 + 3, 0);
    uint8_t* o = out.data();
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    size_t symbols = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        // At a group's start, four symbols in a row (the whole of a text
        // written in one line) give their three bytes at once; a blank, "="
        // or a stray byte among them goes the one-by-one way below.
        if (bits == 0 && pad == 0) {
            while (end - p >= 4) {
                const int a = kValues.of[p[0]], b = kValues.of[p[1]], c = kValues.of[p[2]], d = kValues.of[p[3]];
                if ((a | b | c | d) < 0) break;
                acc = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
                o[0] = static_cast<uint8_t>(acc >> 16);
                o[1] = static_cast<uint8_t>(acc >> 8);
                o[2] = static_cast<uint8_t>(acc);
                o += 3;
                p += 4;
                symbols += 4;
            }
            if (p == end) break;
        }
        const int v = kValues.of[*p++];
        if (v >= 0) {
            if (pad) return false;  // data after the padding
            ++symbols;
            acc = ((acc << 6) | uint32_t(v)) & 0xFFFFFF;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                *o++ = static_cast<uint8_t>((acc >> bits) & 0xFF);
            }
        } else if (v == kPad) {
            ++pad;
            ++symbols;
        } else if (v == kInvalid) {
            return false;
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    if (pad > 2 || symbols % 4 != 0) return false;
    return bits < 6;  // what is left is the zero fill of the last group
}

Bytes Base64Decode(std::string_view text) {
    Bytes out;
    if (!Base64TryDecode(text, out)) RaiseError(kBase64DecodeError, "Error al analizar el texto como un valor bin.base64.");
    return out;
}

} // namespace fiscora
