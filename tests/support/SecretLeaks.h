#pragma once
// What a person could read of a secret in a text, whatever form a service
// quoted it in: the text's URL, JSON and XML escapes undone and its line
// breaks and blanks dropped (written apart from the scrubber's own reading),
// then searched for any 40-character piece of a long secret and for a short
// one whole. The names of what leaked; empty when nothing did.
#include "platform/runtime/Base64Codec.h"

#include <cctype>
#include <cstdlib>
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
                const size_t semi = text.find(';', i);
                const std::string name = semi == std::string::npos ? "" : text.substr(i + 1, semi - i - 1);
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

struct WatchedSecret {
    std::string name, value;
};

inline std::vector<std::string> SecretLeaks(const std::string& text, const std::vector<WatchedSecret>& secrets) {
    const std::string seen = ReadableOf(text);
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
                leaked = seen.find(form) != std::string::npos;
            } else {
                for (size_t at = 0; at + 40 <= form.size() && !leaked; at += 7)
                    leaked = seen.find(form.substr(at, 40)) != std::string::npos;
            }
            if (leaked) leaks.push_back(s.name + (formOf == &base64 ? " (Base64)" : ""));
        }
    }
    return leaks;
}

} // namespace fiscora::test
