/*
 * Checks the VB-style string functions and the conversions between UTF-8, Windows-1252, code
 * points and hex, with inputs short enough to count by hand. Positions start at 1 and count
 * characters, not bytes, so many inputs hold accented letters, where the two counts differ. Calls
 * that must fail run inside ErrOf, whose result is compared with the error number, 5 throughout.
 * The tests share no state and can run in any order.
 */
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Strings.h"
#include "tests/support/ErrOf.h"

#include <gtest/gtest.h>

using namespace fiscora;

namespace {
using fiscora::test::ErrOf;
} // namespace

TEST(Strings, CountCharactersNotBytes) {
    const std::string s = "Peña Núñez";  // 10 characters, 13 bytes
    EXPECT_EQ(Len(s), 10);
    EXPECT_EQ(Left(s, 3), "Peñ");
    EXPECT_EQ(Right(s, 5), "Núñez");
    // The third character, ñ, fills bytes 3 and 4, so a count in bytes would return "ñ" alone.
    EXPECT_EQ(Mid(s, 3, 2), "ña");
    EXPECT_EQ(Mid(s, 6), "Núñez");
    EXPECT_EQ(Mid(s, 40), "");
    // A length beyond the end is cut: from character 9 only two are left. A start beyond the end,
    // as above, gives "" and no error.
    EXPECT_EQ(Mid(s, 9, 100), "ez");
    EXPECT_EQ(Left(s, 100), s);
    EXPECT_EQ(Right(s, 0), "");
    // Only values too small are errors: a start below 1 or a negative length.
    EXPECT_EQ(ErrOf([&] { Mid(s, 0, 1); }), 5);
    EXPECT_EQ(ErrOf([&] { Mid(s, 1, -1); }), 5);
    EXPECT_EQ(ErrOf([&] { Left(s, -1); }), 5);
}

TEST(Strings, InStrAndInStrRev) {
    struct Case { long start; const char* s1; const char* s2; CompareMethod cmp; long pos; };
    // An empty s2 is found at the start itself, up to one place past the end: in "abc" a start of
    // 4 gives 4, a start of 5 gives 0. The malformed byte \xFF counts as one character, which puts
    // the b at 3.
    const Case cases[] = {
        {1, "añoaño", "o", vbBinaryCompare, 3},  {4, "añoaño", "o", vbBinaryCompare, 6},
        {1, "añoaño", "x", vbBinaryCompare, 0},  {1, "AÑO", "ño", vbBinaryCompare, 0},
        {1, "AÑO", "ño", vbTextCompare, 2},      {1, "", "a", vbBinaryCompare, 0},
        {3, "abc", "", vbBinaryCompare, 3},      {4, "abc", "", vbBinaryCompare, 4},
        {5, "abc", "", vbBinaryCompare, 0},      {4, "abc", "c", vbBinaryCompare, 0},
        {1, "ÉXITO éxito", "éxito", vbTextCompare, 1},
        // An ASCII text found without case among other characters.
        {1, "Ñandú ObtenerCadena{x}", "obtenercadena{", vbTextCompare, 7},
        {3, "ñaÑA", "a", vbTextCompare, 4},      {1, "\xFF" "ab", "B", vbTextCompare, 3},
        {1, "año", "AÑO", vbTextCompare, 1},     {1, "ab", "abc", vbTextCompare, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(InStr(c.start, c.s1, c.s2, c.cmp), c.pos) << c.s1 << " / " << c.s2;
    EXPECT_EQ(InStr("a\\b\\c", "\\"), 2);
    EXPECT_EQ(ErrOf([] { InStr(0, "a", "a"); }), 5);

    // The last backslash is character 7 but byte 8, since the ñ before it takes two bytes.
    EXPECT_EQ(InStrRev("C:\\a\\ñ\\c.key", "\\"), 7);
    // A match must end at or before the start: the second "abc" fills 4 to 6, past 5, so the first
    // one is found. A start of -1, below, means the end of the text.
    EXPECT_EQ(InStrRev("abcabc", "abc", 5), 1);
    EXPECT_EQ(InStrRev("abcabc", "ABC", -1, vbTextCompare), 4);
    EXPECT_EQ(InStrRev("abc", "x"), 0);
    EXPECT_EQ(InStrRev("abc", "", 2), 2);
}

TEST(Strings, ReplaceSplitJoin) {
    EXPECT_EQ(Replace("a-b-c", "-", "--"), "a--b--c");
    EXPECT_EQ(Replace("a-b-c", "-", "", 1, 1), "ab-c");
    EXPECT_EQ(Replace("a-b-c", "-", "+", 3), "b+c");  // VB drops the text before start
    EXPECT_EQ(Replace("Ñandú ñandú", "ñ", "n", 1, -1, vbTextCompare), "nandú nandú");
    EXPECT_EQ(Replace("Ñandú ñandú", "ñ", "n"), "Ñandú nandú");
    // The search ignores case, but the letters around each match keep theirs.
    EXPECT_EQ(Replace("Año AÑO año", "o", "0", 1, -1, vbTextCompare), "Añ0 AÑ0 añ0");
    EXPECT_EQ(Replace("abc", "", "x"), "abc");
    // Replaced text is not searched again: the first "aa" becomes "a", the last "a" is left over,
    // and the two are not joined into a new match.
    EXPECT_EQ(Replace("aaa", "aa", "a"), "aa");

    using V = std::vector<std::string>;
    EXPECT_EQ(Split("a,b,,c", ","), (V{"a", "b", "", "c"}));
    // An empty text gives no elements at all, while a delimiter at the end, as in "a,", adds an
    // empty last one.
    EXPECT_EQ(Split("", ","), V{});
    EXPECT_EQ(Split("abc", ""), V{"abc"});
    // The limit counts pieces, so the last piece keeps the delimiters left in it.
    EXPECT_EQ(Split("a|b|c", "|", 2), (V{"a", "b|c"}));
    EXPECT_EQ(Split("aXbxc", "x", -1, vbTextCompare), (V{"a", "b", "c"}));
    EXPECT_EQ(Split("uñaYdósyÑ", "y", -1, vbTextCompare), (V{"uña", "dós", "Ñ"}));
    EXPECT_EQ(Split("uno dos"), (V{"uno", "dos"}));
    EXPECT_EQ(Split("a,", ","), (V{"a", ""}));
    EXPECT_EQ(Join(V{"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(Join(V{}, ","), "");
}

TEST(Strings, TrimAndCase) {
    EXPECT_EQ(Trim("  a b  "), "a b");
    EXPECT_EQ(Trim("\ta\t"), "\ta\t");  // blanks only
    EXPECT_EQ(LTrim("  a "), "a ");
    EXPECT_EQ(RTrim("  a "), "  a");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(UCase("áéíóú ñ ü año"), "ÁÉÍÓÚ Ñ Ü AÑO");
    EXPECT_EQ(LCase("ÁÉÍÓÚ Ñ Ü AÑO"), "áéíóú ñ ü año");
    // ß has no single capital and stays. × and ÷ lie 32 codes apart, as é and É do, so a plain
    // shift by 32 would turn ÷ into ×.
    EXPECT_EQ(UCase("straße ÿ ×÷"), "STRAßE Ÿ ×÷");
    // malformed bytes pass through unchanged
    EXPECT_EQ(UCase(std::string("a\xFF" "b")), std::string("A\xFF" "B"));
}

TEST(Strings, CharactersAndCodes) {
    EXPECT_EQ(Chr(65), "A");
    // Chr and Asc use Windows-1252 codes, where 128 is the euro sign; ChrW and AscW use the
    // Unicode value.
    EXPECT_EQ(Chr(128), "€");
    EXPECT_EQ(Chr(241), "ñ");
    EXPECT_EQ(ChrW(0x20AC), "€");
    EXPECT_EQ(ChrW(-1), "\xEF\xBF\xBF");  // 65535
    EXPECT_EQ(Asc("€uro"), 128);
    EXPECT_EQ(Asc("ñ"), 241);
    // 63 is the question mark, which replaces a character that Windows-1252 lacks.
    EXPECT_EQ(Asc("中"), 63);
    EXPECT_EQ(AscW("中"), 0x4E2D);
    EXPECT_EQ(ErrOf([] { Asc(""); }), 5);
    EXPECT_EQ(ErrOf([] { Chr(256); }), 5);
    EXPECT_EQ(Space(3), "   ");
    // Only the first character of the text is repeated; a number, as in the next check, is taken
    // as a character code.
    EXPECT_EQ(StringOf(3, "ñx"), "ñññ");
    EXPECT_EQ(StringOf(2, 48), "00");
    // By code, a (97) comes after B (66); without case, a comes before b.
    EXPECT_EQ(StrComp("a", "B"), 1);
    EXPECT_EQ(StrComp("a", "B", vbTextCompare), -1);
    EXPECT_EQ(StrComp("ÑU", "ñu", vbTextCompare), 0);
    EXPECT_TRUE(StrEquals("Peña", "PEÑA", vbTextCompare));
    EXPECT_FALSE(StrEquals("Peña", "PEÑA"));
    EXPECT_EQ(Hex(255), "FF");
    EXPECT_EQ(Hex(-1), "FFFFFFFF");
    EXPECT_EQ(Hex(0), "0");
}

TEST(Encoding, Windows1252RoundTrip) {
    const std::string text = "Peña €100 – “ok” Œ ž";
    std::string ansi = Utf8ToWindows1252(text);
    // The literal is split after \xF1 and \x80 because a hex escape takes in every hex digit that
    // follows, here the "a" and the "100".
    EXPECT_EQ(ansi, "Pe\xF1" "a \x80" "100 \x96 \x93ok\x94 \x8C \x9E");
    EXPECT_EQ(Windows1252ToUtf8(ansi), text);
    EXPECT_EQ(Utf8ToWindows1252("中x"), "?x");
    // every byte survives the round trip, the undefined ones included
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(all)), all);
}

TEST(Encoding, Utf8DecodingOfMalformedInput) {
    EXPECT_EQ(Utf8ToCodePoints("añ"), (std::u32string{U'a', 0xF1}));
    EXPECT_EQ(Utf8ToCodePoints(std::string("\xC3")), std::u32string{0xFFFD});         // truncated
    // Each bad byte gives its own replacement character, so two bytes give two.
    EXPECT_EQ(Utf8ToCodePoints(std::string("\xC0\xAF")), (std::u32string{0xFFFD, 0xFFFD}));  // overlong
    EXPECT_EQ(Utf8ToCodePoints(std::string("\xED\xA0\x80")).front(), 0xFFFDu);       // surrogate
    EXPECT_TRUE(IsValidUtf8("añ€\xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8(std::string("a\xFF")));
    EXPECT_EQ(CodePointsToUtf8(U"€😀"), "€😀");
}

// ASCII is skipped by words: a sequence is judged the same at every offset,
// near the start, inside a word, across two words and at the end.
TEST(Encoding, Utf8ValidityAtEveryOffsetOfAnAsciiText) {
    const struct {
        std::string sequence;
        bool valid;
    } sequences[] = {{"\xC3\xB1", true},         {"\xEF\xBF\xBD", true},   {"\xF0\x9F\x98\x80", true},
                     {std::string("\xFF"), false}, {std::string("\xC3"), false}, {"\xC0\xAF", false},
                     {"\xED\xA0\x80", false}};
    for (const auto& s : sequences) {
        // Offset 20 appends the sequence after the last letter. A three-byte sequence at 7 fills
        // bytes 7 to 9 and so crosses an 8-byte boundary.
        for (size_t at = 0; at <= 20; ++at) {
            std::string text(20, 'a');
            text.insert(at, s.sequence);
            EXPECT_EQ(IsValidUtf8(text), s.valid) << "at " << at;
        }
    }
    EXPECT_TRUE(IsValidUtf8(std::string(64, 'z')));
    EXPECT_TRUE(IsValidUtf8(""));
}

TEST(Encoding, Hex) {
    EXPECT_EQ(HexEncode(Bytes{0x00, 0xAF, 0x10}), "00AF10");
    EXPECT_EQ(HexEncode(std::string("\x01\xff", 2), false), "01ff");
    EXPECT_EQ(HexDecode("00af10"), (Bytes{0x00, 0xAF, 0x10}));
    // An odd number of digits and a character that is no hex digit raise the same error.
    EXPECT_EQ(ErrOf([] { HexDecode("abc"); }), 5);
    EXPECT_EQ(ErrOf([] { HexDecode("zz"); }), 5);
}
