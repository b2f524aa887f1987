/*
 * Checks a string builder's text, length and capacity as pieces are appended: capacity starts at 0
 * and grows in whole blocks of 8192, however the text was cut up.
 */
#include "core/service/cStringBuilder.h"

#include <gtest/gtest.h>

using namespace fiscora;

TEST(cStringBuilder, AppendsAndGrowsInChunks) {
    cStringBuilder sb;
    EXPECT_EQ(sb.toString(), "");
    EXPECT_EQ(sb.Capacity(), 0);
    sb.Append("a");
    sb.Append("b");
    sb.Append("");
    EXPECT_EQ(sb.toString(), "ab");
    EXPECT_EQ(sb.toString(), "ab");
    sb.Append("ñ");
    EXPECT_EQ(sb.Length(), 3);  // characters, not bytes

    cStringBuilder full;
    full.Append(std::string(8192, 'x'));
    EXPECT_EQ(full.Capacity(), 8192);
    full.Append("y");
    // One character past a full block adds a whole block.
    EXPECT_EQ(full.Capacity(), 16384);

    cStringBuilder big;
    big.Append(std::string(20000, 'z'));
    // 20000 characters need three blocks, since two hold only 16384.
    EXPECT_EQ(big.Capacity(), 24576);
    EXPECT_EQ(big.toString().size(), 20000u);

    // one character at a time
    cStringBuilder chars;
    std::string expect;
    for (int i = 0; i < 10000; ++i) {
        std::string c(1, static_cast<char>('a' + i % 26));
        chars.Append(c);
        expect += c;
    }
    EXPECT_EQ(chars.toString(), expect);
    EXPECT_EQ(chars.Capacity(), 16384);
}
