#pragma once
// What a person could read of a secret in a text, whatever form a service
// quoted it in: the text's URL, JSON and XML escapes undone and its line
// breaks and blanks dropped (written apart from the scrubber's own reading),
// then searched for any 40-character piece of a long secret and for a short
// one whole. The names of what leaked; empty when nothing did.
#include "platform/runtime/Base64Codec.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fiscora::test {

inline std::string ReadableOf(std::string text) {
    for (int layer = 0; layer < 3; ++layer) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
            if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            } else if (c == '\\' && i + 5 < text.size() && text[i + 1] == 'u') {
                out += static_cast<char>(std::strtol(text.substr(i + 2, 4).c_str(), nullptr, 16));
                i += 5;
            } else if (c == '\\' && i + 1 < text.size() && std::string("/\\\"").find(text[i + 1]) != std::string::npos) {
                out += text[++i];
            } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
                ++i;
            } else if (c == '&') {
                // A known name is a few characters: a ';' further on ends no
                // reference here (and copying up to it made a long text quadratic).
                const size_t semi = text.find(';', i);
                const std::string name =
                    semi == std::string::npos || semi - i > 8 ? "" : text.substr(i + 1, semi - i - 1);
                const char* known[][2] = {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"#43", "+"}, {"#x2F", "/"}};
                bool done = false;
                for (const auto& k : known)
                    if (name == k[0]) {
                        out += k[1];
                        i = semi;
                        done = true;
                    }
                if (!done) out += c;
            } else {
                out += c;
            }
        }
        text = out;
    }
    return text;
}

namespace secret_reader {
inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
inline bool HexPairAt(const std::string& t, size_t i) {
    return i + 1 < t.size() && HexValue(t[i]) >= 0 && HexValue(t[i + 1]) >= 0;
}
inline char HexByte(const std::string& t, size_t i) { return static_cast<char>(HexValue(t[i]) * 16 + HexValue(t[i + 1])); }
inline bool StartsAt(const std::string& t, size_t i, const char* s) { return t.compare(i, std::strlen(s), s) == 0; }

// The length of a mail server's reply code and enhanced code at `i`
// ("535-5.7.8 ", "535 5.7.8 ": what each line of a multi-line reply repeats),
// 0 when there is none.
inline size_t SmtpCodeLength(const std::string& t, size_t i) {
    const auto digit = [&t](size_t k) { return k < t.size() && std::isdigit(static_cast<unsigned char>(t[k])); };
    if ((i > 0 && std::isalnum(static_cast<unsigned char>(t[i - 1]))) || !digit(i) || !digit(i + 1) || !digit(i + 2) ||
        i + 3 >= t.size() || (t[i + 3] != '-' && t[i + 3] != ' '))
        return 0;
    size_t k = i + 4, dots = 0;
    while (digit(k) || (k < t.size() && t[k] == '.')) dots += t[k++] == '.';
    if (dots != 2 || k >= t.size() || t[k] != ' ') return 0;
    return k + 1 - i;
}

// One layer of what a quote cut or encoded byte by byte is undone.
inline std::string UndoOneLayer(const std::string& t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\0' || c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '|') continue;
        if (c == '>' && (i == 0 || t[i - 1] == '\n') && i + 1 < t.size() && t[i + 1] == ' ') { ++i; continue; }
        if (StartsAt(t, i, "<wbr>")) { i += 4; continue; }
        if (const size_t code = SmtpCodeLength(t, i)) { i += code - 1; continue; }
        if (StartsAt(t, i, "<![CDATA[")) { i += 8; continue; }
        if (StartsAt(t, i, "]]>")) { i += 2; continue; }
        if (StartsAt(t, i, "=?utf-8?Q?") || StartsAt(t, i, "=?UTF-8?Q?")) { i += 9; continue; }
        if (StartsAt(t, i, "?=")) { ++i; continue; }
        if (c == '=' && i + 1 < t.size() && (t[i + 1] == '\r' || t[i + 1] == '\n')) { continue; }
        if ((c == '=' || c == '%') && HexPairAt(t, i + 1)) { out += HexByte(t, i + 1); i += 2; continue; }
        if (c == '\\' && i + 1 < t.size() && t[i + 1] == 'x' && HexPairAt(t, i + 2)) { out += HexByte(t, i + 2); i += 3; continue; }
        if (c == '\\' && i + 5 < t.size() && t[i + 1] == 'u' && HexPairAt(t, i + 2) && HexPairAt(t, i + 4)) {
            out += HexByte(t, i + 4);
            i += 5;
            continue;
        }
        if (c == '\\' && i + 1 < t.size() && std::strchr("/\\\"", t[i + 1])) { out += t[++i]; continue; }
        if (c == '&' && i + 2 < t.size() && t[i + 1] == '#') {
            size_t j = i + 2;
            const bool hex = j < t.size() && (t[j] == 'x' || t[j] == 'X');
            if (hex) ++j;
            long v = 0;
            size_t digits = 0;
            while (j < t.size() && digits < 6 && (hex ? HexValue(t[j]) >= 0 : std::isdigit(static_cast<unsigned char>(t[j])))) {
                v = v * (hex ? 16 : 10) + HexValue(t[j]);
                ++j;
                ++digits;
                if (!hex && v >= 26 && v * 10 > 255) break;  // "&#60&#67": a byte's digits, no more
            }
            if (digits > 0 && v < 256) {
                out += static_cast<char>(v);
                i = (j < t.size() && t[j] == ';') ? j : j - 1;
                continue;
            }
        }
        if (c == '&') {
            const char* known[][2] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&apos;", "'"}};
            bool done = false;
            for (const auto& k : known)
                if (StartsAt(t, i, k[0])) {
                    out += k[1];
                    i += std::strlen(k[0]) - 1;
                    done = true;
                    break;
                }
            if (done) continue;
        }
        out += c;
    }
    return out;
}

// The text as a hex dump read back: its runs of hex pairs (blanks and line
// breaks between them allowed) as the bytes they spell.
inline std::string HexRunsOf(const std::string& t) {
    std::string out;
    for (size_t i = 0; i < t.size();) {
        if (HexPairAt(t, i)) {
            out += HexByte(t, i);
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}
// The text's runs of 16 or more Base64 characters, each decoded (a secret's
// Base64 quoted as Base64 once more reads as the secret's Base64).
inline std::string Base64RunsOf(const std::string& t) {
    const auto isBase64 = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='; };
    std::string out;
    for (size_t i = 0; i < t.size();) {
        size_t j = i;
        while (j < t.size() && isBase64(t[j])) ++j;
        if (j - i >= 16) {
            std::string run = t.substr(i, j - i);
            run.resize(run.size() - run.size() % 4);
            Bytes bytes;
            if (Base64TryDecode(run, bytes)) out += std::string(bytes.begin(), bytes.end()) + " ";
        }
        i = j == i ? i + 1 : j;
    }
    return out;
}

// A text whose bytes past ASCII are no UTF-8 (UTF-16LE with its zeros
// dropped leaves Latin-1 bytes) read as Latin-1.
inline std::string Latin1AsUtf8(const std::string& t) {
    std::string out;
    for (char ch : t) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
} // namespace secret_reader

// The views a person could read a secret in, besides `ReadableOf`: every
// layer of those encodings and cuts undone to a fixed point, and the text's
// hex runs read back as bytes (then undone the same way).
inline std::vector<std::string> DeepReadableViews(const std::string& text) {
    const auto fixedPoint = [](std::string t) {
        for (int layer = 0; layer < 8; ++layer) {
            std::string next = secret_reader::UndoOneLayer(t);
            if (next == t) break;
            t = std::move(next);
        }
        return t;
    };
    const std::string undone = fixedPoint(text);
    return {ReadableOf(text), undone, fixedPoint(secret_reader::HexRunsOf(text)),
            fixedPoint(secret_reader::Base64RunsOf(undone)), secret_reader::Latin1AsUtf8(undone)};
}

struct WatchedSecret {
    std::string name, value;
};

inline std::vector<std::string> SecretLeaks(const std::string& text, const std::vector<WatchedSecret>& secrets) {
    const std::vector<std::string> views = DeepReadableViews(text);
    const auto seenAnywhere = [&views](const std::string& form) {
        for (const std::string& view : views)
            if (view.find(form) != std::string::npos) return true;
        return false;
    };
    std::vector<std::string> leaks;
    for (const WatchedSecret& s : secrets) {
        std::string bare, plus;
        for (char c : s.value) {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') bare += c;
            plus += c == ' ' ? '+' : c;
        }
        const std::string base64 = Base64Encode(s.value);
        const std::string* const forms[] = {&bare, &plus, &base64};
        for (const std::string* formOf : forms) {
            const std::string& form = *formOf;
            bool leaked = false;
            if (form.size() < 40) {
                leaked = seenAnywhere(form);
            } else {
                for (size_t at = 0; at + 40 <= form.size() && !leaked; at += 7)
                    leaked = seenAnywhere(form.substr(at, 40));
            }
            if (leaked) leaks.push_back(s.name + (formOf == &base64 ? " (Base64)" : ""));
        }
    }
    return leaks;
}

} // namespace fiscora::test
