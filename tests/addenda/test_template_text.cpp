// Line-level text helpers of the template engine.
#include "addenda/TemplateText.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace fiscora::test {

namespace {

std::vector<std::string> AsStrings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

// The references as the engine's earlier pattern search found them.
std::vector<std::string> ByPattern(const std::string& text) {
    static const std::regex kReference(R"(\[.*?\])", std::regex::icase);
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), kReference), end; it != end; ++it) found.push_back(it->str());
    return found;
}

} // namespace

TEST(TemplateText, BracketReferences) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", {}},
        {"<A b=\"[Nombre]\"/>", {"[Nombre]"}},
        {"[a][b] x [#c]", {"[a]", "[b]", "[#c]"}},
        {"[a[b]c]", {"[a[b]"}},          // the first "]" closes
        {"]x[", {}},                     // a "]" before any "[" and an open end
        {"[]", {"[]"}},
        {"[a\r\nb] [c]", {"[c]"}},      // a line break ends an open "["
        {"[a\nb] [c\rd] [e]", {"[e]"}},
        {"[x [y\n]", {}},
        {"[Ñandú] [año]", {"[Ñandú]", "[año]"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsStrings(tpl::BracketReferences(c.text)), c.expected) << c.text;
        EXPECT_EQ(ByPattern(c.text), c.expected) << c.text;
    }
}

// The same references as the pattern search on texts of the characters that matter.
TEST(TemplateText, BracketReferencesAgreeWithThePatternSearch) {
    std::mt19937 random(45);
    const char alphabet[] = {'[', ']', 'a', '\r', '\n', '#', ' '};
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 24, ' ');
        for (char& c : text) c = alphabet[random() % sizeof alphabet];
        ASSERT_EQ(AsStrings(tpl::BracketReferences(text)), ByPattern(text)) << testing::PrintToString(text);
    }
}

} // namespace fiscora::test
