#pragma once
// The parts of a MIME message the loopback SMTP server received, read by
// Python's own mail parser (the standard library, not ours), for the mail
// tests of every document version.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

namespace fiscora::test {

// A mail the reference host left in its outbox (an .eml file, no SMTP server
// set), read by Python's mail parser: its headers, its HTML body and its
// attachments by file name (their bytes).
struct OutboxMail {
    std::string file, to, subject, html;
    std::map<std::string, std::string> attachments;
};

inline std::vector<OutboxMail> ReadOutbox(const std::filesystem::path& outbox, const std::filesystem::path& scratch) {
    std::vector<OutboxMail> mails;
    if (!std::filesystem::is_directory(outbox)) return mails;
    for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
        if (entry.path().extension() != ".eml") continue;
        auto parts = ParseMessage(ReadFileBytes(entry.path()), scratch);
        OutboxMail m;
        m.file = entry.path().filename().string();
        m.to = parts["header:To"];
        m.subject = parts["header:Subject"];
        m.html = FromHex(parts["html"]);
        for (const auto& [key, value] : parts)
            if (key.rfind("attachment:", 0) == 0) m.attachments[key.substr(11)] = FromHex(value);
        mails.push_back(std::move(m));
    }
    return mails;
}

// A mail of a stamped document carries exactly two MIME attachments of one
// file name: its stamped XML and its PDF.
inline ::testing::AssertionResult CarriesStampedXmlAndPdf(const OutboxMail& m) {
    std::string xml, pdf, xmlName, pdfName;
    for (const auto& [name, bytes] : m.attachments) {
        const std::string ext = std::filesystem::path(name).extension().string();
        if (ext == ".xml") xml = bytes, xmlName = name;
        else if (ext == ".pdf") pdf = bytes, pdfName = name;
        else return ::testing::AssertionFailure() << m.file << ": attachment " << name;
    }
    if (m.attachments.size() != 2 || xml.empty() || pdf.empty())
        return ::testing::AssertionFailure() << m.file << " (" << m.subject << "): " << m.attachments.size()
                                             << " attachments, XML " << xml.size() << " bytes, PDF " << pdf.size();
    if (xml.find("TimbreFiscalDigital") == std::string::npos)
        return ::testing::AssertionFailure() << m.file << ": the XML has no stamp";
    if (pdf.rfind("%PDF-", 0) != 0) return ::testing::AssertionFailure() << m.file << ": the PDF is no PDF";
    if (std::filesystem::path(xmlName).stem() != std::filesystem::path(pdfName).stem())
        return ::testing::AssertionFailure() << m.file << ": " << xmlName << " beside " << pdfName;
    return ::testing::AssertionSuccess();
}

// The UUID of a stamped XML's stamp ("" when it has none; a related CFDI's
// UUID is not it).
inline std::string StampUuid(const std::string& xml) {
    const std::size_t stamp = xml.find(":TimbreFiscalDigital ");
    if (stamp == std::string::npos) return {};
    const std::size_t at = xml.find(" UUID=\"", stamp);
    if (at == std::string::npos) return {};
    const std::size_t end = xml.find('"', at + 7);
    return end == std::string::npos ? std::string() : xml.substr(at + 7, end - at - 7);
}

} // namespace fiscora::test
