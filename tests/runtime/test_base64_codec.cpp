// The "bin.base64" codec: every length of the last group round-trips, blanks
// anywhere are skipped, and every malformed text is refused.
#include "platform/runtime/Base64Codec.h"

#include <gtest/gtest.h>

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

} // namespace
