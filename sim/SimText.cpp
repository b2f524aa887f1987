/*
 * Prepares text on its way into and out of the simulator: XML escaping, a DTD check, log-ready
 * text, hashes, UUIDs and percent decoding. The functions share no state, and XmlEscapeText is a
 * wrapper over AppendXmlEscaped. Hashing and random bytes come from OpenSSL, and a failure there
 * raises std::runtime_error instead of returning a partial result.
 */
#include "sim/SimText.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace fiscora::sim {

void AppendXmlEscaped(std::string& out, std::string_view text, bool attribute) {
    // The answers' large texts (Base64) have nothing to escape: each special
    // character is looked for with memchr (vectorised) and the runs between
    // them go in whole.
    // In an attribute a tab or line break is written as a reference: a
    // reader turns one written as it is into a blank.
    static constexpr char kSpecials[] = {'&', '<', '>', '"', '\'', '\t', '\n', '\r'};
    // Same order as kSpecials, since one index serves both; the first three are the ones plain
    // text needs.
    static constexpr const char* kEscapes[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#9;", "&#10;", "&#13;"};
    constexpr size_t kKinds = std::size(kSpecials);
    const size_t kinds = attribute ? kKinds : 3;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* next[kKinds];
    auto find = [&](size_t k, const char* from) {
        const void* at = from < end ? std::memchr(from, kSpecials[k], static_cast<size_t>(end - from)) : nullptr;
        next[k] = at ? static_cast<const char*>(at) : end;
    };
    // next[k] holds the nearest unwritten position of special k, or `end`. Only the one just
    // written is searched again. For "a<b&c": "<" at 1 gives "a&lt;", then "&" at 3 gives
    // "b&amp;", then every entry is `end` and "c" closes the text.
    for (size_t k = 0; k < kinds; ++k) find(k, begin);
    const char* from = begin;
    for (;;) {
        size_t first = 0;
        for (size_t k = 1; k < kinds; ++k)
            if (next[k] < next[first]) first = k;
        const char* at = next[first];
        out.append(from, static_cast<size_t>(at - from));
        if (at == end) break;
        out += kEscapes[first];
        from = at + 1;
        find(first, from);
    }
}

std::string XmlEscapeText(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    AppendXmlEscaped(out, text, attribute);
    return out;
}

// A plain substring search, so a match inside a comment or CDATA section counts too.
bool HasDocumentTypeDeclaration(std::string_view text) {
    return text.find("<!DOCTYPE") != std::string_view::npos || text.find("<!ENTITY") != std::string_view::npos ||
           text.find("<!doctype") != std::string_view::npos;
}

std::string SafeLogText(std::string_view text) {
    std::string out;
    for (char c : text) {
        // A 65-character text comes out as its first 64 characters plus "...".
        if (out.size() >= 64) {
            out += "...";
            break;
        }
        // Blanks and line breaks become "_" as well, so the result stays one word; a UTF-8
        // character gives one "_" per byte.
        out += (c >= 0x21 && c < 0x7f) ? c : '_';
    }
    return out;
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string hex(2 * static_cast<size_t>(len), '0');
    for (unsigned int i = 0; i < len; ++i) {
        hex[2 * i] = kHexDigits[md[i] >> 4];
        hex[2 * i + 1] = kHexDigits[md[i] & 15];
    }
    return hex;
}

std::string NewUuid() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes for a UUID");
    // The high half of byte 6 is the version: 0xB7 becomes 0x47.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 are the variant, so the fourth group starts with 8, 9, A or B.
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return buf;
}

std::string PercentDecode(std::string_view text) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is kept. Output is not decoded
        // again: "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace fiscora::sim
