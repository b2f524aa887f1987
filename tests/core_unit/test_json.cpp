// The tolerant JSON reader: trees, tolerance and the parser error text.
#include "core/service/JSON.h"

#include "platform/runtime/Collection.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace fiscora;

namespace {

// A null object and an object of another type both come back as null, so one ASSERT_TRUE on the
// result checks that something was parsed and that it has the expected shape.
std::shared_ptr<Dictionary> AsDict(const ObjectRef& o) { return std::dynamic_pointer_cast<Dictionary>(o); }
std::shared_ptr<Dictionary> AsDict(const Variant& v) { return v.As<Dictionary>(); }
std::shared_ptr<Collection> AsList(const ObjectRef& o) { return std::dynamic_pointer_cast<Collection>(o); }
std::shared_ptr<Collection> AsList(const Variant& v) { return v.As<Collection>(); }

// What the date-time callers read: ResultType and ResultList(1).ResponseValue.
void ExpectServiceAnswer(const std::string& text, const std::string& value) {
    // An ASSERT that fails in this helper returns from the helper alone, so the calling test still
    // goes on to its next text; the trace tells which text failed.
    SCOPED_TRACE(text);
    auto root = AsDict(ParseJson(text));
    ASSERT_TRUE(root);
    EXPECT_EQ(GetParserErrors(), "");
    EXPECT_EQ(Str(root->Item(Variant("ResultType"))), "SUCCESS");
    auto list = AsList(root->Item(Variant("ResultList")));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 1);
    // Positions in a Collection count from 1, so Item(1L) is the first answer.
    auto first = AsDict(list->Item(1L));
    ASSERT_TRUE(first);
    EXPECT_EQ(Str(first->Item(Variant("ResponseValue"))), value);
}

} // namespace

TEST(ParseJson, ServiceAnswerInStrictAndTolerantSpellings) {
    ExpectServiceAnswer(R"({"ResultType":"SUCCESS","ResultList":[{"ResponseValue":"2024-05-01T10:00:00"}]})",
                        "2024-05-01T10:00:00");
    // Keys without quotes and values in single quotes read the same as strict JSON, and the space
    // inside 'x y' is kept because only keys lose theirs.
    ExpectServiceAnswer("{ResultType:'SUCCESS', ResultList:[{ResponseValue:'x y'}]}", "x y");
    // Comments of both kinds and parentheses around a value are skipped, and the key "Result Type"
    // is stored as ResultType, which is how the helper finds it.
    ExpectServiceAnswer("/* lead */ ( {\"Result Type\" : \"SUCCESS\", // line\n \"ResultList\": ([{'ResponseValue':'v'}])} )",
                        "v");
}

TEST(ParseJson, ValueKindsAndOrder) {
    auto root = AsDict(ParseJson(R"({"s":"t","n":-12.5e1,"i":7,"t":true,"f":false,"z":null,"o":{},"a":[]})"));
    ASSERT_TRUE(root);
    EXPECT_EQ(GetParserErrors(), "");
    const auto keys = root->Keys();
    ASSERT_EQ(keys.size(), 8u);
    EXPECT_EQ(Str(keys[0]), "s");
    EXPECT_EQ(Str(keys[7]), "a");
    // The exponent is applied to the signed fraction: -12.5e1 is -12.5 times 10, or -125.
    EXPECT_EQ(root->Item(Variant("n")).AsDouble(), -125.0);
    EXPECT_EQ(root->Item(Variant("i")).AsDouble(), 7.0);
    EXPECT_EQ(root->Item(Variant("t")), Variant(true));
    EXPECT_EQ(root->Item(Variant("f")), Variant(false));
    EXPECT_TRUE(root->Item(Variant("z")).IsNull());
    EXPECT_TRUE(AsDict(root->Item(Variant("o"))));
    EXPECT_EQ(AsList(root->Item(Variant("a")))->Count(), 0);
    // keys are case-sensitive; an absent key reads as Empty
    EXPECT_TRUE(root->Item(Variant("S")).IsEmpty());
}

TEST(ParseJson, TopLevelArrayOrNothing) {
    auto list = AsList(ParseJson("  \r\n[1, 2]"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Item(2L).AsDouble(), 2.0);

    // A bare scalar is no document here, even when JSON itself would allow it. The result is null
    // and the error is this fixed text alone, without the line end that closes the other notes.
    for (const char* text : {"12", "abc", "", "   ", "\"s\""}) {
        EXPECT_EQ(ParseJson(text), nullptr) << text;
        EXPECT_EQ(GetParserErrors(), "Invalid JSON") << text;
    }
}

TEST(ParseJson, KeysDropWhiteSpaceAndDuplicatesStopTheObject) {
    // The second "x" ends the reading of the object: the first value, 2, stays, and "y" is never
    // reached although it is well formed.
    auto root = AsDict(ParseJson(R"({" a b ":1, "x":2, "x":3, "y":4})"));
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->Exists(Variant("ab")));
    EXPECT_EQ(root->Item(Variant("x")).AsDouble(), 2.0);
    EXPECT_FALSE(root->Exists(Variant("y")));
    const std::string errors = GetParserErrors();
    // Only the end of the note is pinned, the repeated key and its line end; the words before it
    // are free to change.
    EXPECT_NE(errors.find(": x\r\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.substr(errors.size() - 2), "\r\n");
}

TEST(ParseJson, BadLiteralsAreNotedAndReadingGoesOn) {
    const std::string text = "{\"a\":tru}";
    auto root = AsDict(ParseJson(text));
    ASSERT_TRUE(root);
    // A word that starts like a boolean but is not one still stores its key, with false as the
    // value.
    EXPECT_EQ(root->Item(Variant("a")), Variant(false));
    const std::string errors = GetParserErrors();
    // Positions count from 1: in {"a":tru} the t is the sixth character. Finding the note at
    // offset 0 checks only how the text begins, so further notes may follow it.
    EXPECT_EQ(errors.rfind("Invalid Boolean at position 6 : tru}\r\n", 0), 0u) << errors;

    AsDict(ParseJson("{\"a\":nul}"));
    EXPECT_EQ(GetParserErrors().rfind("Invalid null value at position 6 : nul}\r\n", 0), 0u) << GetParserErrors();
}

TEST(ParseJson, BadLiteralInAnArrayEndsTheArrayInsteadOfLoopingForever) {
    auto list = AsList(ParseJson("[1, tru, 3]"));
    ASSERT_TRUE(list);
    // The bad word is stored as false and ends the array, so 1 and false are the two items and the
    // 3 is not read.
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Item(2L), Variant(false));
    EXPECT_EQ(GetParserErrors(), "Invalid Boolean at position 5 : tru, 3]\r\n");

    // The leading n makes this a failed null, which leaves an Empty item in the list, not a Null
    // one.
    list = AsList(ParseJson("[nope]"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 1);
    EXPECT_TRUE(list->Item(1L).IsEmpty());
}

TEST(ParseJson, CutOffTextsKeepWhatWasRead) {
    auto root = AsDict(ParseJson("{\"a\":\"abc"));
    ASSERT_TRUE(root);
    EXPECT_EQ(Str(root->Item(Variant("a"))), "abc");
    EXPECT_EQ(GetParserErrors(), "Missing '}': {\"a\":\"abc\r\n");

    // The text has 26 characters and the note quotes the last 20, so the quote starts inside the
    // first key, at t":1. The shorter texts in this test are quoted whole.
    const std::string longText = "{\"first\":1, \"second\":12345";
    root = AsDict(ParseJson(longText));
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->Exists(Variant("second")));
    // A number that runs into the end of the text is not taken over: the key exists but its value
    // is Empty, unlike the cut-off string above, which keeps its characters.
    EXPECT_TRUE(root->Item(Variant("second")).IsEmpty());
    EXPECT_EQ(GetParserErrors(), "Missing '}': " + longText.substr(longText.size() - 20) + "\r\n");

    auto list = AsList(ParseJson("[1,2"));
    ASSERT_TRUE(list);
    EXPECT_EQ(GetParserErrors(), "Missing ']': [1,2\r\n");
}

TEST(ParseJson, BadNumberIsReportedWithItsKey) {
    auto root = AsDict(ParseJson("{\"a\":1, \"b\":1.2.3, \"c\":4}"));
    ASSERT_TRUE(root);
    // A number that cannot be converted leaves its key out altogether, where a bad boolean would
    // store false.
    EXPECT_FALSE(root->Exists(Variant("b")));
    EXPECT_EQ(GetParserErrors(), "No coinciden los tipos: b\r\n");

    auto list = AsList(ParseJson("[1, --2, 3]"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 1);
    // An array item has no key to name, so the note quotes the text left after the bad number
    // instead.
    EXPECT_EQ(GetParserErrors(), "No coinciden los tipos: , 3]\r\n");
}

TEST(ParseJson, StringEscapes) {
    auto list = AsList(ParseJson(R"(["\u00e9", "a\qb", 'say "hi"', "\"\\\/\'", "\b\f\n\r\t", "\ud83d\ude00", "\ud83d", "\u12zzab", "\uzzzzab"])"));
    ASSERT_TRUE(list);
    EXPECT_EQ(GetParserErrors(), "");
    ASSERT_EQ(list->Count(), 9);
    EXPECT_EQ(Str(list->Item(1L)), "\xC3\xA9");
    EXPECT_EQ(Str(list->Item(2L)), "aqb");
    EXPECT_EQ(Str(list->Item(3L)), "say \"hi\"");
    EXPECT_EQ(Str(list->Item(4L)), "\"\\/'");
    EXPECT_EQ(Str(list->Item(5L)), "\b\f\n\r\t");
    // The two halves join into one character: 0x10000 + (0x3D << 10) + 0x200 is U+1F600, four
    // bytes in UTF-8.
    EXPECT_EQ(Str(list->Item(6L)), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Str(list->Item(7L)), "\xEF\xBF\xBD");  // a lone surrogate half
    // the four characters after \u are skipped; their leading hex digits count
    EXPECT_EQ(Str(list->Item(8L)), std::string("\x12" "ab"));
    // With no hex digit at all the code is 0. The explicit length of 3 is needed because a plain
    // literal would end at that zero byte.
    EXPECT_EQ(Str(list->Item(9L)), std::string("\0ab", 3));
}

TEST(ParseJson, DeepNestingIsRefusedNotOverflowingTheStack) {
    const std::string deep(2000, '[');
    auto list = AsList(ParseJson(deep));
    ASSERT_TRUE(list);
    EXPECT_NE(GetParserErrors().find("Out of stack space"), std::string::npos);

    // Nesting within the limit reads normally.
    std::string ok(std::string(100, '[') + std::string(100, ']'));
    ASSERT_TRUE(AsList(ParseJson(ok)));
    EXPECT_EQ(GetParserErrors(), "");
}

TEST(ParseJson, LongGarbledTextKeepsTheErrorTextBounded) {
    std::string text = "{";
    for (int i = 0; i < 20000; ++i) text += "a" + std::to_string(i) + ":t ";
    text += "}";
    auto root = AsDict(ParseJson(text));
    ASSERT_TRUE(root);
    const std::string errors = GetParserErrors();
    // The bad value of the first key is the fifth character, after the brace, a, 0 and the colon.
    EXPECT_EQ(errors.rfind("Invalid Boolean at position 5 : t a1:t", 0), 0u);
    // The limit is 2 MiB. Quoting the whole rest of the text for each of the 20000 bad values
    // would come to more than a gigabyte.
    EXPECT_LT(errors.size(), 2u << 20);
}

TEST(ParseJson, ErrorTextIsPerCallAndPerThread) {
    ParseJson("nonsense");
    EXPECT_EQ(GetParserErrors(), "Invalid JSON");
    std::string other;
    // The new thread has parsed nothing, so it reads an empty text. Joining before the comparison
    // makes the write to other visible here.
    std::thread([&] { other = GetParserErrors(); }).join();
    EXPECT_EQ(other, "");
    ParseJson("{}");
    EXPECT_EQ(GetParserErrors(), "");
}
