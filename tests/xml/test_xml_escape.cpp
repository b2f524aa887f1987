// The serializer's escapes of text and attribute values, held against the
// byte-at-a-time form they replace on random texts: every length around the
// eight-byte words the fast path reads, every byte that needs an escape, at
// every position, and UTF-8 beside them.
#include "platform/xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace fiscora {
namespace {

using xmlimpl::XmlSerializer;

// The escapes as they were written before the word-at-a-time scan.
std::string ReferenceEscape(const std::string& s, bool attribute) {
    std::string out;
    for (unsigned char c : s) {
        const char* escaped = nullptr;
        switch (c) {
        case '&': escaped = "&amp;"; break;
        case '<': escaped = "&lt;"; break;
        case '>': escaped = "&gt;"; break;
        case '"': escaped = attribute ? "&quot;" : nullptr; break;
        case '\r': escaped = "&#xD;"; break;
        case '\t': escaped = attribute ? "&#x9;" : nullptr; break;
        case '\n': escaped = attribute ? "&#xA;" : nullptr; break;
        default: break;
        }
        if (escaped) {
            out += escaped;
        } else if (c < 0x20 && !(c == '\t' || c == '\n')) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "&#x%X;", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Escaped(const std::string& s, bool attribute) {
    std::string out = "prefix";  // the escapes append
    const auto* text = reinterpret_cast<const xmlChar*>(s.c_str());
    if (attribute)
        XmlSerializer::EscapeAttribute(out, text);
    else
        XmlSerializer::EscapeText(out, text);
    return out.substr(6);
}

TEST(XmlEscape, FixedCases) {
    const struct {
        const char* in;
        const char* text;
        const char* attribute;
    } cases[] = {
        {"", "", ""},
        {"plain ASCII text of some length", "plain ASCII text of some length", "plain ASCII text of some length"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
        {"\t\n\r", "\t\n&#xD;", "&#x9;&#xA;&#xD;"},
        {"\x01\x1F", "&#x1;&#x1F;", "&#x1;&#x1F;"},
        {"Jos\xC3\xA9 & \xE2\x82\xAC 12345678>", "Jos\xC3\xA9 &amp; \xE2\x82\xAC 12345678&gt;",
         "Jos\xC3\xA9 &amp; \xE2\x82\xAC 12345678&gt;"},
        {"ABCDEFGHabcdefgh01234567+/==", "ABCDEFGHabcdefgh01234567+/==", "ABCDEFGHabcdefgh01234567+/=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Escaped(c.in, false), c.text);
        EXPECT_EQ(Escaped(c.in, true), c.attribute);
    }
    std::string out = "kept";
    XmlSerializer::EscapeText(out, nullptr);
    XmlSerializer::EscapeAttribute(out, nullptr);
    EXPECT_EQ(out, "kept");
}

TEST(XmlEscape, RandomTextsMatchTheByteAtATimeForm) {
    std::mt19937 rng(20261213);
    // Bytes that need an escape in one form or the other, bytes the word
    // test may mistake for them, and ordinary ones.
    const std::string special = "&<>\"\t\n\r\x01\x1F\x7F\x80\xC3\xA9 '=;#";
    for (int round = 0; round < 4000; ++round) {
        const size_t length = rng() % 41;
        std::string s;
        for (size_t i = 0; i < length; ++i) {
            const unsigned pick = rng() % 100;
            if (pick < 15)
                s += special[rng() % special.size()];
            else if (pick < 20)
                s += static_cast<char>(1 + rng() % 255);
            else
                s += static_cast<char>('a' + rng() % 26);
        }
        SCOPED_TRACE(::testing::PrintToString(s));
        ASSERT_EQ(Escaped(s, false), ReferenceEscape(s, false));
        ASSERT_EQ(Escaped(s, true), ReferenceEscape(s, true));
    }
}

} // namespace
} // namespace fiscora
