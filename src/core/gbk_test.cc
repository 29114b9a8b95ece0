#include "core/gbk.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// Every alignment of a hit against the scan's sixteen-byte steps and the field's ends: texts of
// every length up to past three steps, from bytes that make characters, separators, runs of
// lead bytes and pairs whose bytes also occur across a character boundary, against the plain
// rule (the bytes at a character start).
TEST(GbkTest, ContainsAgreesWithThePlainRuleAtEveryOffset) {
    const std::string alphabet = "a^\x81\xC1\xFA\x5E" + G("龙") + "12";
    std::vector<std::string> needles = {G("龙"), "\xFA\xC1", "^", "a", "12", G("龙") + "^", "\x81\x81"};
    int checked = 0;
    for (std::size_t length = 0; length <= 52; ++length) {
        for (unsigned seed = 0; seed < 6; ++seed) {
            std::string text;
            for (std::size_t k = 0; k < length; ++k)
                text += alphabet[(k * 7 + seed * 5 + k / 3) % alphabet.size()];
            std::vector<std::string> tried = needles;
            for (std::size_t at = 0; at + 3 <= text.size(); at += 5) tried.push_back(text.substr(at, 3));
            for (const std::string& needle : tried) {
                bool expected = false;
                for (std::size_t p = 0; p + needle.size() <= text.size() && !expected; ++p)
                    expected = text.compare(p, needle.size(), needle) == 0 && gbk::IsCharStart(text, p);
                EXPECT_EQ(gbk::Contains(text, needle), expected)
                    << "text " << Hex(text) << "needle " << Hex(needle);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 3000);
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

// The writers take characters from a table of pre-encoded pairs and copy runs of ASCII at once;
// they must give what the decoding step gives character by character. The reference here
// writes each step on its own, by the documented rules: UTF-8, and for JSON '"' '\\' and the
// bytes below 0x20 escaped, U+FFFD for every byte that does not decode; for the escaped text
// '\\' TAB CR LF escaped and every other control byte and every undecoded byte as \xHH.
enum class EWriter { kJson, kEscaped, kPlain };

std::string Utf8Of(char32_t cp) {
    std::string u;
    if (cp < 0x80) {
        u += static_cast<char>(cp);
    } else if (cp < 0x800) {
        u += static_cast<char>(0xC0 | (cp >> 6));
        u += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        u += static_cast<char>(0xE0 | (cp >> 12));
        u += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        u += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        u += static_cast<char>(0xF0 | (cp >> 18));
        u += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        u += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        u += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return u;
}

std::string HexEscape(unsigned char c, const char* digits) {
    return std::string(1, digits[c >> 4]) + digits[c & 0xF];
}

// The reference writer; `whole` tells whether every byte decoded.
std::string StepByStep(std::string_view gbk, EWriter writer, bool& whole) {
    std::string out;
    whole = true;
    for (std::size_t i = 0; i < gbk.size();) {
        const gbk::SDecodeStep step = gbk::DecodeAt(gbk, i);
        for (std::size_t k = 0; step.bad && k < step.length; ++k) {
            out += writer == EWriter::kEscaped ? "\\x" + HexEscape(gbk[i + k], "0123456789ABCDEF")
                                               : "\xEF\xBF\xBD";
            whole = false;
        }
        const char32_t c = step.cp;
        if (step.bad) {
        } else if (writer == EWriter::kJson && (c < 0x20 || c == '"' || c == '\\')) {
            const std::string named = c == '"'    ? "\""
                                      : c == '\\' ? "\\"
                                      : c == '\n' ? "n"
                                      : c == '\r' ? "r"
                                      : c == '\t' ? "t"
                                                  : "";
            out +=
                "\\" + (named.empty() ? "u00" + HexEscape(static_cast<unsigned char>(c), "0123456789abcdef")
                                      : named);
        } else if (writer == EWriter::kEscaped && (c < 0x20 || c == 0x7F || c == '\\')) {
            const std::string named = c == '\\'   ? "\\"
                                      : c == '\n' ? "n"
                                      : c == '\r' ? "r"
                                      : c == '\t' ? "t"
                                                  : "";
            out += "\\" + (named.empty() ? "x" + HexEscape(static_cast<unsigned char>(c), "0123456789ABCDEF")
                                         : named);
        } else {
            out += Utf8Of(c);
        }
        i += step.length;
    }
    return out;
}

// The writer's output; `whole` as the reference's, which only the JSON writer tells.
std::string Written(std::string_view gbk, EWriter writer, bool& whole) {
    std::string out = "<";  // the writers append
    if (writer == EWriter::kJson) {
        whole = gbk::AppendJsonUtf8(gbk, out);
    } else {
        gbk::AppendUtf8(gbk, out, writer == EWriter::kEscaped);
    }
    return out.substr(1);
}

// All 65536 byte pairs, alone, after a character, before a lone lead byte at the end, and all
// of them in one text in several framings (side by side, so that a pair's bytes pair up with its
// neighbours', and between bytes with escapes of their own), which also crosses the writers'
// buffer boundaries at every kind of step.
TEST(GbkTest, WritersAgreeWithTheStepOnEveryPair) {
    const std::string framings[] = {
        "", "a", "\"", "\\", "\t", "\x01", "\x7F", "\x81", "\xFF", G("龙"), "0123456789abcdefghij"};
    for (EWriter writer : {EWriter::kJson, EWriter::kEscaped, EWriter::kPlain}) {
        int mismatches = 0;
        std::vector<std::string> joined(std::size(framings));
        for (unsigned pair = 0; pair < 65536; ++pair) {
            const std::string bytes{static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
            for (std::size_t f = 0; f < std::size(framings); ++f) joined[f] += bytes + framings[f];
            for (const std::string& text : {bytes, G("兽") + bytes, bytes + "\xC1"}) {
                bool wholeWanted = false;
                const std::string wanted = StepByStep(text, writer, wholeWanted);
                bool wholeGot = wholeWanted;
                const std::string got = Written(text, writer, wholeGot);
                if ((got != wanted || wholeGot != wholeWanted) && ++mismatches <= 5)
                    ADD_FAILURE() << Hex(text) << "gives " << Hex(got) << "instead of " << Hex(wanted);
            }
        }
        for (const std::string& text : joined) {
            bool wholeWanted = false;
            const std::string wanted = StepByStep(text, writer, wholeWanted);
            bool wholeGot = wholeWanted;
            const std::string got = Written(text, writer, wholeGot);
            EXPECT_EQ(wholeGot, wholeWanted);
            if (got != wanted) {
                const std::size_t at =
                    std::mismatch(got.begin(), got.end(), wanted.begin(), wanted.end()).first - got.begin();
                ADD_FAILURE() << "output differs from byte " << at << ": " << Hex(got.substr(at, 16))
                              << "instead of " << Hex(wanted.substr(at, 16));
            }
        }
        EXPECT_EQ(mismatches, 0) << "writer " << static_cast<int>(writer);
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
