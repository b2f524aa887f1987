// The simulator's XML escape: text and attribute values, specials at either
// end, next to each other and alone, tabs and line breaks, and long runs with
// nothing to escape.
#include "sim/SimText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SimXmlEscape, EscapesMarkupAndQuotesOnlyWhereTheyMatter) {
    struct Case {
        std::string text, asText, asAttribute;
    };
    const Case cases[] = {
        {"", "", ""},
        {"plain Base64+/=", "plain Base64+/=", "plain Base64+/="},
        {"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d"},
        {"&", "&amp;", "&amp;"},
        {"<<>>", "&lt;&lt;&gt;&gt;", "&lt;&lt;&gt;&gt;"},
        {"\"O'Neil\"", "\"O'Neil\"", "&quot;O&apos;Neil&quot;"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"ñandú & café>", "ñandú &amp; café&gt;", "ñandú &amp; café&gt;"},
        // A reader turns a tab or line break written in an attribute into a blank.
        {"\ta b\r\n", "\ta b\r\n", "&#9;a b&#13;&#10;"},
        {std::string(5000, 'A') + "<" + std::string(5000, 'B'),
         std::string(5000, 'A') + "&lt;" + std::string(5000, 'B'),
         std::string(5000, 'A') + "&lt;" + std::string(5000, 'B')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(fiscora::sim::XmlEscapeText(c.text), c.asText);
        EXPECT_EQ(fiscora::sim::XmlEscapeText(c.text, true), c.asAttribute);
        std::string appended = "<x>";
        fiscora::sim::AppendXmlEscaped(appended, c.text);
        EXPECT_EQ(appended, "<x>" + c.asText);
    }
}

} // namespace
