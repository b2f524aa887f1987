/*
 * Checks two Base64 decoders that differ in what they accept, the encoder, the byte-to-character
 * mappings beneath them and the helpers that read files. The strict decoder tolerates surplus
 * padding but rejects white space; DecodeBase64 does the reverse. Failures are turned into plain
 * values by DecodeOutcomeOf so that tables of cases can compare them. The strict decoder builds
 * its lookup tables on first real use, and one test depends on a new thread starting without them.
 */
#include "core/common/modBase64.h"
#include "platform/runtime/Base64Codec.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace fiscora;

namespace {
struct Outcome {
    long number = 0;
    std::string description;
};
// A result of number 0 means nothing was thrown. Exceptions other than ComError pass through and
// fail the test.
Outcome DecodeOutcomeOf(auto&& fn) {
    try {
        fn();
    } catch (const ComError& e) {
        return {e.Number(), e.Description()};
    }
    return {};
}
const std::string kLength = "Length of Base64 encoded input string is not a multiple of 4.";
const std::string kIllegal = "Illegal character in Base64 encoded data.";
} // namespace

TEST(Base64, StrictDecoderResults) {
    struct Case { std::string in; Bytes out; };
    // The fourth group, /+8A, stands for 63, 62, 60 and 0, whose 24 bits regroup as FF EF 00. In
    // QQ====== all six padding signs are dropped, leaving two characters and so one byte.
    const Case cases[] = {
        {"QQ==", {65}},           {"QUI=", {65, 66}},     {"QQ======", {65}},
        {"QUJD", {65, 66, 67}},   {"QUJDREVG", {65, 66, 67, 68, 69, 70}},
        {"/+8A", {0xFF, 0xEF, 0x00}},
        {"QUJDRA==", {65, 66, 67, 68}}, {"QUJDREU=", {65, 66, 67, 68, 69}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeBase64Bytes(c.in), c.out) << c.in;
        EXPECT_EQ(DecodeBase64ByteString(c.in), std::string(c.out.begin(), c.out.end())) << c.in;
    }
    EXPECT_EQ(DecodeBase64ToText("w6k="), "Ã©");  // UTF-8 of é arrives one character per byte
}

TEST(Base64, StrictDecoderErrors) {
    struct Case { std::string in; long number; std::string description; };
    // Length is checked before content and counts characters, not UTF-8 bytes: QUé= is five bytes
    // but four characters, so it fails as illegal. Likewise a line break gives the length error in
    // a nine-character text and the illegal-character error in an eight-character one.
    const Case cases[] = {
        {"QUI", vberr::ObjectErrorBase, kLength},
        {"QUJD\nREVG", vberr::ObjectErrorBase, kLength},
        {"Q=Q=", vberr::ObjectErrorBase, kIllegal},
        {"QU I", vberr::ObjectErrorBase, kIllegal},
        {"QU\tI", vberr::ObjectErrorBase, kIllegal},
        {"QUJD\nREV", vberr::ObjectErrorBase, kIllegal},
        {"QUé=", vberr::ObjectErrorBase, kIllegal},
        {"QU€=", vberr::ObjectErrorBase, kIllegal},
        {"QU-_", vberr::ObjectErrorBase, kIllegal},
        {"Q===", vberr::SubscriptOutOfRange, ""},
        {"====", vberr::SubscriptOutOfRange, ""},
        {"QUJDR===", vberr::ObjectErrorBase, kIllegal},  // one character before the padding
        {"QUJD\xE2\x82\xAC===", vberr::ObjectErrorBase, kIllegal},
    };
    for (const auto& c : cases) {
        Outcome o = DecodeOutcomeOf([&] { DecodeBase64ToText(c.in); });
        EXPECT_EQ(o.number, c.number) << c.in;
        // An empty description in the table means that only the number is checked.
        if (!c.description.empty()) {
            EXPECT_EQ(o.description, c.description) << c.in;
        }
        Outcome s = DecodeOutcomeOf([&] { DecodeBase64ByteString(c.in); });
        EXPECT_EQ(s.number, o.number) << c.in;
        EXPECT_EQ(s.description, o.description) << c.in;
    }
    // the tables stay valid after an error
    EXPECT_EQ(DecodeBase64ToText("QQ=="), "A");
}

TEST(Base64, EmptyTextBuildsNoTables) {
    // Tables built by other tests on the main thread must not count here, hence the new thread.
    std::thread t([] {
        EXPECT_EQ(DecodeBase64ToText(""), "");
        EXPECT_FALSE(Base64TablesInitialised());
        DecodeBase64ToText("QQ==");
        EXPECT_TRUE(Base64TablesInitialised());
    });
    t.join();
}

TEST(Base64, UnitByteMappings) {
    // Characters above 255 become 63, the question mark. That includes €, although Windows-1252
    // has a byte for it, so this mapping is not that code page.
    EXPECT_EQ(TextToAnsiBytes("é€A"), (Bytes{233, 63, 65}));
    EXPECT_EQ(TextToAnsiBytes("😀"), (Bytes{63, 63}));  // two UTF-16 units
    EXPECT_EQ(TextToAnsiBytes(""), Bytes{});
    EXPECT_EQ(BytesToText(Bytes{233, 128, 0x41}), "é\xC2\x80" "A");
}

TEST(Base64, TypedValueCodec) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    std::string enc = EncodeBase64(all);
    EXPECT_EQ(enc.find_first_of("\r\n"), std::string::npos);  // one unbroken line
    EXPECT_EQ(DecodeBase64(enc), all);
    EXPECT_EQ(DecodeBase64Bytes(enc), all);
    EXPECT_EQ(EncodeBase64(Bytes{'M', 'a'}), "TWE=");
    EXPECT_EQ(EncodeBase64(Bytes{}), "");
    EXPECT_EQ(DecodeBase64("TW\r\nE="), (Bytes{'M', 'a'}));  // white space skipped
    EXPECT_EQ(DecodeBase64(""), Bytes{});
    // In order: missing padding, padding inside a group, a character outside the alphabet, surplus
    // padding, and data after the padding.
    for (const char* bad : {"TWE", "TW=E", "T-E=", "TQ===", "TWE=TWE="})
        EXPECT_EQ(DecodeOutcomeOf([&] { DecodeBase64(bad); }).number, kBase64DecodeError) << bad;
}

TEST(Base64, Files) {
    test::TempDir tmp;
    auto ui = std::make_shared<ScriptedUserInterface>();
    ScopedUserInterface scope(ui);
    std::string f = (tmp.path() / "a.xml").string();
    test::WriteFileBytes(f, "\xEF\xBB\xBF<a>Peña</a>");
    EXPECT_EQ(ReadUtf8TextFile(f), "<a>Peña</a>");
    test::WriteFileBytes(f, "a\xFF" "b");
    EXPECT_EQ(ReadUtf8TextFile(f), "a\xEF\xBF\xBD" "b");  // a bad byte becomes U+FFFD
    EXPECT_TRUE(ui->Calls().empty());

    std::string missing = (tmp.path() / "no.xml").string();
    EXPECT_EQ(ReadUtf8TextFile(missing), "");
    ASSERT_EQ(ui->Calls().size(), 1u);
    EXPECT_EQ(ui->Calls()[0].text, "Error al leer el archivo '" + missing);
    EXPECT_EQ(ui->Calls()[0].title, "GetContent");
    EXPECT_EQ(ui->Calls()[0].icon, vbInformation);

    // The explicit length keeps the trailing zero byte, which a plain C string would lose.
    test::WriteFileBytes(f, std::string("\x89PNG\0", 5));
    EXPECT_EQ(FileToBase64(f), "iVBORwA=");
    EXPECT_EQ(DecodeOutcomeOf([&] { FileToBase64(missing); }).number, vberr::FileNotFound);
}
