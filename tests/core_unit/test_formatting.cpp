// Number normalising, XML escaping, URL encoding and the other text helpers.
#include "core/common/DocumentRecord.h"
#include "core/common/modMain.h"

#include "platform/runtime/ComError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <string>

using namespace fiscora;

namespace {

struct NormalizeCase {
    Variant value;
    Variant decimals;
    double expected;
};

} // namespace

TEST(NormalizeNumber, TurnsDatabaseValuesIntoRoundedDoubles) {
    const NormalizeCase cases[] = {
        {Variant::Null(), Variant(), 0.0},
        {Variant("   "), Variant(), 0.0},
        {Variant(""), Variant(), 0.0},
        {Variant("abc"), Variant(), 0.0},
        {Variant(), Variant(), 0.0},
        {Variant(0.1 + 0.2), Variant(), 0.3},
        {Variant(0.125), Variant(int32_t{2}), 0.13},
        {Variant(3.14159), Variant(int32_t{0}), 3.0},
        {Variant(-2.5), Variant(int32_t{0}), -3.0},
        {Variant(2.675), Variant(int32_t{2}), 2.68},
        {Variant("12.5"), Variant(), 12.5},
        {Variant(" 7 "), Variant(), 7.0},
        {Variant(int32_t{42}), Variant(int32_t{4}), 42.0},
        {Variant(1.23456789), Variant(int32_t{4}), 1.2346},
        {Variant(true), Variant(), -1.0},
        // a negative decimals count cannot be formatted: the value stays unrounded
        {Variant(1.25), Variant(int32_t{-1}), 1.25},
    };
    for (const auto& c : cases) {
        Variant value = c.value;
        const Variant result = NormalizeNumber(value, c.decimals);
        ASSERT_EQ(result.Type(), VarType::Double) << Str(c.value);
        EXPECT_EQ(result.AsDouble(), c.expected) << "value " << c.value.TypeName() << " " << Str(c.value);
    }
}

TEST(NormalizeNumber, ForeignSeparatorIsRewrittenInTheCallersValue) {
    Variant value("1,5");
    const Variant result = NormalizeNumber(value, Variant(), ",");
    EXPECT_EQ(result.AsDouble(), 1.5);
    ASSERT_TRUE(value.IsString());
    EXPECT_EQ(value.AsString(), "1.5");

    // Null stays Null when a separator is given, and still gives 0.
    Variant nullValue = Variant::Null();
    EXPECT_EQ(NormalizeNumber(nullValue, Variant(), ",").AsDouble(), 0.0);
    EXPECT_TRUE(nullValue.IsNull());
}

TEST(CountDecimals, CountsDigitsAfterThePoint) {
    EXPECT_EQ(CountDecimals(12.5), 1);
    EXPECT_EQ(CountDecimals(12.0), 0);
    EXPECT_EQ(CountDecimals(0.125), 3);
    EXPECT_EQ(CountDecimals(0.1 + 0.2), 1);
    // The exponent form of tiny numbers is counted as written.
    EXPECT_EQ(CountDecimals(1.5e-7), 5);  // "1.5E-07"
}

TEST(XmlEscape, EscapesMarkupAndBareAmpersands) {
    const std::pair<std::string, std::string> cases[] = {
        {"A&B <C>", "A&amp;B &lt;C&gt;"},
        {"say \"hi\" 'there'", "say &quot;hi&quot; &apos;there&apos;"},
        {"PE\xC3\x91" "A", "PE&#209;A"},
        {"pe\xC3\xB1" "a", "pe\xC3\xB1" "a"},
        {"1\xE2\x80\x93" "2", "1-2"},
        // references already written stay; every other "&" is escaped
        {"A&amp;B & C", "A&amp;B &amp; C"},
        {"&#209; &#xD1; &lt; &gt; &quot; &apos;", "&#209; &#xD1; &lt; &gt; &quot; &apos;"},
        // names XML does not predefine are no references: AT&T; stays well-formed
        {"AT&T; &nbsp;", "AT&amp;T; &amp;nbsp;"},
        // references to characters XML forbids are escaped too
        {"&#1; &#x0; &#1114112;", "&amp;#1; &amp;#x0; &amp;#1114112;"},
        {"&; &# &#x; &1a; & amp;", "&amp;; &amp;# &amp;#x; &amp;1a; &amp; amp;"},
        {"trailing &", "trailing &amp;"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        std::string text = in;
        EXPECT_EQ(XmlEscape(text), out) << in;
        EXPECT_EQ(text, out) << "the caller's text is rewritten too";
    }
}

// Random texts made of pieces whose escapes do not depend on their
// neighbours, so the whole text's escape is its pieces' escapes joined: plain
// runs of every length between the bytes looked at, at every position. A
// document attribute writes the same escape with each CR LF pair left out.
TEST(XmlEscape, RandomTextsEscapePieceByPiece) {
    const std::pair<std::string, std::string> pieces[] = {
        {"a", "a"}, {"Z", "Z"}, {"0", "0"}, {" ", " "}, {"\r", "\r"}, {"\n", "\n"}, {"\r\n", "\r\n"},
        {"\"", "&quot;"}, {"<", "&lt;"}, {">", "&gt;"}, {"'", "&apos;"}, {"&amp;", "&amp;"},
        {"&#209;", "&#209;"}, {"& ", "&amp; "}, {"\xC3\x91", "&#209;"}, {"\xC3\xB1", "\xC3\xB1"},
        {"\xE2\x80\x93", "-"}, {"\xE2\x80\x94", "\xE2\x80\x94"}, {"\xC3", "\xC3"}, {"\xE2\x80", "\xE2\x80"},
        {"\xE2", "\xE2"},
    };
    auto withoutPairs = [](const std::string& t) {
        std::string out;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
                ++i;
                continue;
            }
            out += t[i];
        }
        return out;
    };
    std::mt19937 random(45);
    for (int round = 0; round < 4000; ++round) {
        std::string in, want;
        const int count = static_cast<int>(random() % 40);
        for (int k = 0; k < count; ++k) {
            // Plain letters weigh more, so long runs come up too.
            const size_t pick = random() % (std::size(pieces) + 6);
            const auto& [raw, escaped] = pieces[pick < std::size(pieces) ? pick : 0];
            in += raw;
            want += escaped;
        }
        std::string text = in;
        ASSERT_EQ(XmlEscape(text), want) << in;
        ASSERT_EQ(text, want) << in;
        const std::string attribute =
            in.find_first_not_of(' ') == std::string::npos ? "" : " N=\"" + withoutPairs(want) + "\"";
        ASSERT_EQ(BuildDocumentAttribute("N", Variant(in), true), attribute) << in;
    }
}

TEST(TextCleaners, AccentsBracketsAndAmPm) {
    EXPECT_EQ(RemoveAccents("\xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\xC3\xBA \xC3\x81\xC3\x89\xC3\x8D\xC3\x93\xC3\x9A"), "aeiou AEIOU");
    EXPECT_EQ(RemoveAccents("pe\xC3\xB1" "a ping\xC3\xBC" "ino"), "pe\xC3\xB1" "a ping\xC3\xBC" "ino");
    EXPECT_EQ(StripBrackets("[a]b[[c]]"), "abc");
    EXPECT_EQ(NormalizeAmPm("10:30:00 a. m."), "10:30:00 am");
    EXPECT_EQ(NormalizeAmPm(" 5:00:00 p. m. "), "5:00:00 pm");
}

TEST(ApplyFormat, CaseKeywordsOrFormatMask) {
    EXPECT_EQ(Str(ApplyFormat(Variant("Abc"), "ucase")), "ABC");
    EXPECT_EQ(Str(ApplyFormat(Variant("Abc"), "LCase")), "abc");
    EXPECT_EQ(Str(ApplyFormat(Variant(2.675), "0.00")), "2.68");
    EXPECT_EQ(Str(ApplyFormat(Variant(DateSerial(2024, 3, 9)), "yyyy-mm-dd")), "2024-03-09");
}

TEST(UrlEncode, FormEncodingOverTheWesternCodePage) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b+c%/=", "a+b%2Bc%25%2F%3D"},
        {std::string("\r", 1), "%0D"},
        {std::string("\0", 1), "%00"},
        {"\xC3\xA9", "%E9"},           // é
        {"\xE2\x82\xAC", "%80"},       // € is 0x80 in the code page
        {"AZaz09", "AZaz09"},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},  // outside the code page: unchanged
        {"QUJD+/==", "QUJD%2B%2F%3D%3D"},
        // control characters 1 and 2 are characters like any other, not
        // stand-ins for "%" and "+"
        {std::string("\x01\x02%+", 4), "%01%02%25%2B"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(UrlEncode(in), out) << in;
}

TEST(FileNameFromPath, TakesThePartAfterTheLastSeparator) {
    EXPECT_EQ(FileNameFromPath(Variant("C:\\a\\b\\c.key")), "c.key");
    EXPECT_EQ(FileNameFromPath(Variant("c.key")), "c.key");
    EXPECT_EQ(FileNameFromPath(Variant("C:\\a\\")), "");
    EXPECT_EQ(FileNameFromPath(Variant("")), "");
    EXPECT_EQ(FileNameFromPath(Variant("/home/csd/a.cer")), "a.cer");
    EXPECT_EQ(FileNameFromPath(Variant("C:\\x/y\\z.cer")), "z.cer");
    try {
        FileNameFromPath(Variant::Null());
        FAIL() << "Null must raise";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Number(), vberr::InvalidUseOfNull);
    }
}

TEST(IsValidRFC, ChecksTheThreeShapes) {
    const std::pair<std::string, bool> cases[] = {
        {"xaxx-010101-000", true},
        {"XAX010101000", true},
        {"XAXX010101000X", false},
        {"XAX012101000", false},            // 2 in position 6
        {"EKU9003173C9", true},
        {"&AX010101000", true},
        {"A&X010101000", true},             // first company form
        {"AX&010101000", true},             // second company form
        {"AX0010101000", false},
        {"\xC3\xB1" "AXX010101000", true},  // ñ is upper-cased to Ñ
        {"XAXX010101AAB", false},           // last position must be a digit or A
        {"XAXX010101AAA", true},
        {"", false},
        {"XAXX 010101 000", true},
    };
    for (const auto& [rfc, ok] : cases) EXPECT_EQ(IsValidRFC(rfc), ok) << rfc;
}
