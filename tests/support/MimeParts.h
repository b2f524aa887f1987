#pragma once
// The parts of a MIME message the loopback SMTP server received, read by
// Python's own mail parser (the standard library, not ours), for the mail
// tests of every document version.
#include "tests/support/TestSupport.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace fiscora::test {

// The parts of a received MIME message, decoded with Python's own mail
// parser (the standard library, not ours): "header:<name>" and
// "attachment:<file name>" (its bytes, hex) entries.
inline std::map<std::string, std::string> ParseMessage(const std::string& message, const std::filesystem::path& scratch) {
    const std::filesystem::path in = scratch / "message.eml";
    const std::filesystem::path script = scratch / "parse.py";
    fiscora::test::WriteFileBytes(in, message);
    fiscora::test::WriteFileBytes(script,
        "import sys, email, email.policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "for k in ('From', 'To', 'Cc', 'Bcc', 'Subject'):\n"
        "    v = m.get(k)\n"
        "    if v is not None: print('header:' + k + '\\t' + str(v))\n"
        "b = m.get_body(('html',))\n"
        "if b is not None: print('html\\t' + b.get_content().encode('utf-8').hex())\n"
        "for p in m.iter_attachments():\n"
        "    print('attachment:' + p.get_filename() + '\\t' + p.get_payload(decode=True).hex())\n");
    std::string cmd = "PYTHONIOENCODING=utf-8 /usr/bin/python3 '" + script.string() + "' '" + in.string() + "'";
    std::map<std::string, std::string> parts;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::string all;
        char buf[65536];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
        pclose(p);
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(start, end - start);
            std::size_t tab = line.find('\t');
            if (tab != std::string::npos) parts[line.substr(0, tab)] = line.substr(tab + 1);
            start = end + 1;
        }
    }
    return parts;
}

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace fiscora::test
