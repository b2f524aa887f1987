// The "bin.base64" codec: every length of the last group round-trips, blanks
// anywhere are skipped, and every malformed text is refused.
#include "platform/runtime/Base64Codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using fiscora::Base64Encode;
using fiscora::Base64TryDecode;
using fiscora::Bytes;

std::string Decoded(const std::string& text, bool& ok) {
    Bytes out;
    ok = Base64TryDecode(text, out);
    return std::string(out.begin(), out.end());
}

TEST(Base64Codec, EncodesAndReadsBackEveryByteAndLength) {
    const struct {
        std::string bytes, text;
    } known[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& k : known) {
        EXPECT_EQ(Base64Encode(k.bytes), k.text);
        bool ok = false;
        EXPECT_EQ(Decoded(k.text, ok), k.bytes);
        EXPECT_TRUE(ok) << k.text;
    }
    std::string all;
    for (int i = 0; i < 256 * 3 + 1; ++i) all += static_cast<char>(i * 7 % 256);
    bool ok = false;
    EXPECT_EQ(Decoded(Base64Encode(all), ok), all);
    EXPECT_TRUE(ok);
}

TEST(Base64Codec, SkipsBlanksAndRefusesMalformedText) {
    const struct {
        std::string text;
        bool valid;
        std::string bytes;
    } cases[] = {
        {" Zm9v\r\nYg==\t", true, "foob"},
        {"Zm9\nvYg =\n=", true, "foob"},
        {"Zm9v*Yg==", false, ""},        // outside the alphabet
        {"Zm9vYg==Zg==", false, ""},     // data after the padding
        {"Zm9vY===", false, ""},         // three "="
        {"Zm9vYg=", false, ""},          // not a whole group
        {"Zm9", false, ""},
        {"Zm9v\xc3\xa9", false, ""},     // a non-ASCII byte
        {"=", false, ""},
    };
    for (const auto& c : cases) {
        bool ok = !c.valid;
        std::string bytes = Decoded(c.text, ok);
        EXPECT_EQ(ok, c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

// The reading one symbol at a time, as the codec did before it took whole
// groups at once: the reference the faster reading must match.
bool Base64OneByOne(const std::string& text, std::string& out) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.clear();
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    size_t symbols = 0;
    for (char ch : text) {
        const size_t at = alphabet.find(ch);
        if (ch != '\0' && at != std::string::npos) {
            if (pad) return false;
            ++symbols;
            acc = ((acc << 6) | uint32_t(at)) & 0xFFFFFF;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out += static_cast<char>((acc >> bits) & 0xFF);
            }
        } else if (ch == '=') {
            ++pad;
            ++symbols;
        } else if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') {
            return false;
        }
    }
    if (pad > 2 || symbols % 4 != 0) return false;
    return bits < 6;
}

TEST(Base64Codec, ReadsRandomTextsAsTheOneByOneReading) {
    std::mt19937 random(20261213);
    const std::string symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string others("= \t\r\n*-_\xc3\0", 10);   // blanks, padding and bytes outside the alphabet
    auto pick = [&](const std::string& from) { return from[random() % from.size()]; };
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        if (round % 2 == 0) {
            // A valid text with now and then a blank, "=" or stray byte put in.
            std::string bytes(random() % 40, '\0');
            for (char& b : bytes) b = static_cast<char>(random());
            text = Base64Encode(bytes);
            for (int i = static_cast<int>(random() % 3); i > 0; --i)
                text.insert(random() % (text.size() + 1), 1, pick(others));
        } else {
            const size_t size = random() % 24;
            for (size_t i = 0; i < size; ++i) text += random() % 6 ? pick(symbols) : pick(others);
        }
        std::string expected;
        const bool expectedOk = Base64OneByOne(text, expected);
        bool ok = !expectedOk;
        const std::string bytes = Decoded(text, ok);
        ASSERT_EQ(ok, expectedOk) << text;
        if (ok) {
            ASSERT_EQ(bytes, expected) << text;
        }
    }
}

} // namespace
