#include "core/gbk.h"

#include <gtest/gtest.h>
#include <iconv.h>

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
        // Every other control byte is written \xHH: none reaches a terminal raw.
        {std::string("n\0u", 3), true, "n\\x00u"},
        {"\x1B[31mred\x1B[0m", true, "\\x1B[31mred\\x1B[0m"},
        {"\x01\x07\x08\x0B\x0C\x1F~\x7F", true, "\\x01\\x07\\x08\\x0B\\x0C\\x1F~\\x7F"},
        {G("龙") + "\x1B" + G("兽"), true, "龙\\x1B兽"},
        // Without escaping, the control characters pass through and bad bytes become U+FFFD.
        {"a\\b\tc", false, "a\\b\tc"},
        {"x\xFF", false, "x\xEF\xBF\xBD"},
        {"\x1B[0m", false, "\x1B[0m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gbk::ToUtf8(c.gbk, c.escape), c.expected) << Hex(c.gbk) << (c.escape ? "escaped" : "plain");
    }
}

// A long text decodes as its pieces do, wherever the decoder's own buffer fills: pieces of every
// output length (1 to 8 bytes) repeated past several buffers' worth, at every offset.
TEST(GbkTest, ToUtf8OfALongTextIsTheJoinOfItsPieces) {
    const std::string pieces[] = {"a", "\\", "\x01", "\xFF", G("龙"), "\xA2\xB0", "\x80", G("兽")};
    for (bool escape : {true, false}) {
        for (std::size_t offset = 0; offset < std::size(pieces); ++offset) {
            std::string text, expected;
            for (std::size_t k = 0; k < 3000; ++k) {
                const std::string& piece = pieces[(k * 5 + offset + k / 7) % std::size(pieces)];
                text += piece;
                expected += gbk::ToUtf8(piece, escape);
            }
            EXPECT_EQ(gbk::ToUtf8(text, escape), expected)
                << "offset " << offset << (escape ? " escaped" : " plain");
        }
    }
}

// The decoder's table is built from the C library's converter in runs of pairs; every pair must
// decode exactly as the converter decodes it alone: to its one character, or (no character) to
// escapes.
TEST(GbkTest, ToUtf8AgreesWithTheConverterOnEveryPair) {
    iconv_t cd = iconv_open("UTF-8", "CP936");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    int decoded = 0, mismatches = 0;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            char in[2] = {pair[0], pair[1]};
            char out[16];
            char* inPtr = in;
            char* outPtr = out;
            size_t inLeft = 2, outLeft = sizeof(out);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            const bool ok =
                iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
            const std::string alone(out, sizeof(out) - outLeft);
            const std::string got = gbk::ToUtf8(pair, true);
            // One character is one UTF-8 sequence: its first byte gives its length.
            const auto first = static_cast<unsigned char>(alone.empty() ? 0 : alone[0]);
            const std::size_t oneLength = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            const bool oneCharacter = ok && alone.size() == oneLength;
            const bool agrees = oneCharacter ? got == alone : got.rfind("\\x", 0) == 0;
            if (oneCharacter) ++decoded;
            if (!agrees && ++mismatches <= 5) ADD_FAILURE() << Hex(pair) << " gives " << got;
        }
    }
    iconv_close(cd);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(decoded, 20000);  // GBK has 21,886 characters of two bytes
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
