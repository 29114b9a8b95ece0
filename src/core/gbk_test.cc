#include "core/gbk.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/gbk_test_util.h"

namespace {

TEST(GbkTest, LiteralGivesCodePage936Bytes) {
    EXPECT_EQ(G("普通怪兽"), "\xC6\xD5\xCD\xA8\xB9\xD6\xCA\xDE");
    // The character whose trail byte is the separator byte.
    EXPECT_EQ(G("昢"), "\x95\x5E");
    EXPECT_EQ(G("兽战士"), "\xCA\xDE\xD5\xBD\xCA\xBF");
    EXPECT_EQ(G("DL1"), "DL1");
}

TEST(GbkTest, FromUtf8RejectsTextWithoutGbkForm) {
    EXPECT_FALSE(gbk::FromUtf8("\xF0\x9F\x98\x80").has_value());  // emoji
    EXPECT_FALSE(gbk::FromUtf8("a\xFF").has_value());             // not UTF-8 at all
    EXPECT_EQ(gbk::FromUtf8(""), std::string());
}

TEST(GbkTest, LiteralWithoutGbkFormFailsLoudly) {
    for (const char* utf8 : {"\xF0\x9F\x98\x80", "效果\xF0\x9F\x98\x80", "a\xFF", "\xE6\x95"}) {
        EXPECT_THROW(gbk::Literal(utf8), std::logic_error) << Hex(utf8);
    }
    try {
        gbk::Literal("卡\xF0\x9F\x98\x80");
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("卡\xF0\x9F\x98\x80"), std::string::npos) << "names the literal";
    }
    EXPECT_EQ(gbk::Literal(""), "") << "the empty literal is valid";
}

TEST(GbkTest, Contains) {
    // 兽战士 is CA DE | D5 BD | CA BF: DE D5 (拚) and BD CA (绞) occur in its bytes only across a
    // character boundary.
    const std::string race = G("兽战士");
    struct Case {
        std::string text;
        std::string needle;
        bool expected;
        const char* why;
    };
    const Case cases[] = {
        {race, G("兽"), true, "needle at start"},
        {race, G("战"), true, "needle in the middle"},
        {race, G("士"), true, "needle at end"},
        {race, race, true, "whole text"},
        {race, G("拚"), false, "trail of 兽 + lead of 战"},
        {race, G("绞"), false, "trail of 战 + lead of 士"},
        {race, "\xDE", false, "a lone trail byte"},
        {race, G("兽战士兽"), false, "needle longer than text"},
        {race, "", true, "empty needle"},
        {"", "", true, "empty needle in empty text"},
        {"", "1", false, "empty text"},
        {"1200", "12", true, "ASCII at start"},
        {"312", "12", true, "ASCII at end"},
        {"1000", "10000", false, "ASCII longer"},
        {G("啊阿") + G("“"), G("“"), true, "first hit unaligned, a later one aligned"},
        {G("兽") + "\xD5", "\xD5", true, "lone lead byte at the end of the text"},
        {G("兽") + "\xD5", "\xDE\xD5", false, "trail + lone lead at end"},
        {"a" + G("昢"), "^", false, "'^' as a trail byte"},
        {G("昢") + "^", "^", true, "'^' after a character"},
        {"\x81\x81\x81^", "^", false, "odd run of lead-range bytes before '^'"},
        {"\x81\x81^", "^", true, "even run of lead-range bytes before '^'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gbk::Contains(c.text, c.needle), c.expected)
            << c.why << ": text " << Hex(c.text) << "needle " << Hex(c.needle);
    }
}

TEST(GbkTest, Atoi) {
    struct Case {
        std::string_view text;
        int expected;
    };
    const Case cases[] = {
        {"0012", 12},
        {"7", 7},
        {" 7x", 7},
        {"\t\n 9", 9},
        {"-3", -3},
        {"+4", 4},
        {"abc", 0},
        {"", 0},
        {"x12", 0},
        {"- 3", 0},
        {"2147483647", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(gbk::Atoi(c.text), c.expected) << '"' << c.text << '"';
}

TEST(GbkTest, ToUtf8) {
    struct Case {
        std::string gbk;
        bool escape;
        std::string expected;
    };
    const Case cases[] = {
        {G("普通怪兽"), true, "普通怪兽"},
        {G("昢") + "^" + G("龙"), true, "昢^龙"},
        {"a\\b", true, "a\\\\b"},
        {"a\tb", true, "a\\tb"},
        {"a\r\nb", true, "a\\r\\nb"},
        {"x\xFF"
         "y",
         true, "x\\xFFy"},
        {G("兽") + "\xCA", true, "兽\\xCA"},           // lone lead byte at the end
        {"\xA2\xB0" + G("龙"), true, "\\xA2\\xB0龙"},  // a pair that is no character
        {"", true, ""},
        // Without escaping, the control characters pass through and bad bytes become U+FFFD.
        {"a\\b\tc", false, "a\\b\tc"},
        {"x\xFF", false, "x\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gbk::ToUtf8(c.gbk, c.escape), c.expected) << Hex(c.gbk) << (c.escape ? "escaped" : "plain");
    }
}

TEST(GbkTest, FindInvalid) {
    constexpr std::size_t npos = std::string_view::npos;
    struct Case {
        std::string gbk;
        std::size_t expected;
    };
    const Case cases[] = {
        {"", npos},
        {"abc^123", npos},
        {G("兽战士") + G("昢"), npos},
        {"ab\xFF", 2},
        {G("兽") + "\xCA", 2},  // lone lead byte at the end
        {"\xA2\xB0"
         "x",
         0},                        // a pair that is no character
        {G("龙") + "\xA1\x41", 2},  // lead byte with an ASCII trail that makes no character
        {G("兽") + "a\xFF" + G("龙"), 3},
    };
    for (const Case& c : cases) EXPECT_EQ(gbk::FindInvalid(c.gbk), c.expected) << Hex(c.gbk);
}

TEST(GbkTest, IsCharStart) {
    const std::string text = "a" + G("兽") + G("昢") + "^";  // 61 | CA DE | 95 5E | 5E
    const bool expected[] = {true, true, false, true, false, true};
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        EXPECT_EQ(gbk::IsCharStart(text, pos), expected[pos]) << "offset " << pos;
    }
}

TEST(GbkTest, PrefixEndsOnACharacterBoundaryAndDecodesAsTheTextsBeginning) {
    const std::string text = "a" + G("兽") + G("昢") + "^";  // 61 | CA DE | 95 5E | 5E
    struct Case {
        std::size_t maxBytes;
        std::string expected;
    };
    const Case cases[] = {
        {0, ""},
        {1, "a"},
        {2, "a"},  // would split 兽
        {3, "a" + G("兽")},
        {4, "a" + G("兽")},  // would split 昢, whose trail byte is ASCII '^'
        {5, "a" + G("兽") + G("昢")},
        {6, text},
        {100, text},
    };
    for (const Case& c : cases) {
        const std::string_view prefix = gbk::Prefix(text, c.maxBytes);
        EXPECT_EQ(prefix, c.expected) << "at most " << c.maxBytes;
        EXPECT_EQ(prefix.data(), text.data());  // a view of the text itself
        EXPECT_TRUE(gbk::ToUtf8(text).starts_with(gbk::ToUtf8(prefix))) << "at most " << c.maxBytes;
    }
    // A long run of lead bytes: pairs from the start, whatever the limit.
    const std::string leads(1001, '\xB0');
    EXPECT_EQ(gbk::Prefix(leads, 501).size(), 500u);
    EXPECT_EQ(gbk::Prefix(leads, 500).size(), 500u);
}

}  // namespace
