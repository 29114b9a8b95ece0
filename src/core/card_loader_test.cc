#include "core/card_loader.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/gbk.h"
#include "support/gbk_test_util.h"

namespace {

using Fields = std::array<std::string, kFieldCount>;

// The fifteen fields of the card at `pos`, read through the record.
Fields RecordFields(int pos) {
    const CCardRecord r = g_cards[pos];
    Fields f;
    for (int i = 1; i <= kFieldCount; ++i) f[i - 1] = std::string(r.Field(i));
    return f;
}

Fields SliceFields(const SCardSlice& slice) {
    Fields f;
    for (int i = 1; i <= kFieldCount; ++i) f[i - 1] = std::string(slice.Field(i));
    return f;
}

// A database line from its fields, separated by '^'.
std::string Line(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += '^';
        line += fields[i];
    }
    return line;
}

Fields Padded(std::vector<std::string> fields) {
    Fields f;
    for (std::size_t i = 0; i < fields.size(); ++i) f[i] = std::move(fields[i]);
    return f;
}

TEST(CardLoaderTest, ShortLayoutLeavesJapaneseNameAndRarityEmpty) {
    // A normal monster: effect speed, spell type, trap type and effect are empty.
    const std::vector<std::string> fields = {
        G("普通怪兽"), G("战士甲"), "4", G("光"), G("兽战士"), "1200", "1000", "", "", "", "301", "", "1"};
    const std::string line = Line(fields);
    g_cards.LoadFromBytes(line + "\n");
    ASSERT_EQ(g_cards.GetSize(), 1);
    EXPECT_EQ(RecordFields(0), Padded(fields));
}

TEST(CardLoaderTest, FullLayoutFillsEveryMemberInLineOrder) {
    const std::vector<std::string> fields = {G("效果怪兽"), G("野兽乙"), "10", G("暗"),     G("兽"),
                                             "2400",        "0",         "1",  G("普通"),   G("反击"),
                                             "DL1",         G("破坏"),   "1",  G("日名乙"), G("银字R")};
    g_cards.LoadFromBytes(Line(fields));
    ASSERT_EQ(g_cards.GetSize(), 1);
    const CCardRecord r = g_cards[0];
    // By member name, so that a record whose members are wired to the wrong fields shows up.
    EXPECT_EQ(r.m_strKind, fields[0]);
    EXPECT_EQ(r.m_strNameCn, fields[1]);
    EXPECT_EQ(r.m_strLevel, fields[2]);
    EXPECT_EQ(r.m_strAttribute, fields[3]);
    EXPECT_EQ(r.m_strRace, fields[4]);
    EXPECT_EQ(r.m_strAtk, fields[5]);
    EXPECT_EQ(r.m_strDef, fields[6]);
    EXPECT_EQ(r.m_strEffectSpeed, fields[7]);
    EXPECT_EQ(r.m_strSpellType, fields[8]);
    EXPECT_EQ(r.m_strTrapType, fields[9]);
    EXPECT_EQ(r.m_strPack, fields[10]);
    EXPECT_EQ(r.m_strEffect, fields[11]);
    EXPECT_EQ(r.m_strNumber, fields[12]);
    EXPECT_EQ(r.m_strNameJp, fields[13]);
    EXPECT_EQ(r.m_strRarity, fields[14]);
    for (int i = 1; i <= kFieldCount; ++i) EXPECT_EQ(g_cards.Field(0, i), fields[i - 1]) << "field " << i;
}

TEST(CardLoaderTest, SeparatorsBeyondTheFourteenthStayInTheRarity) {
    std::vector<std::string> fields(14, "f");
    fields.push_back("a^b^c");  // 16 separators in all
    g_cards.LoadFromBytes(Line(fields) + "\r\n" + Line(std::vector<std::string>(15, "")) + "\n");
    ASSERT_EQ(g_cards.GetSize(), 2);
    EXPECT_EQ(g_cards[0].m_strRarity, "a^b^c");
    EXPECT_EQ(g_cards[0].m_strNameJp, "f");
    EXPECT_EQ(RecordFields(1), Fields{}) << "14 bare separators: fifteen empty fields";
}

TEST(CardLoaderTest, TrailByte5EDoesNotSplitAField) {
    // 昢 is 95 5E: its second byte is '^' but belongs to the character.
    const std::string name = G("昢") + "a" + G("昢");
    const std::vector<std::string> fields = {G("魔法"), name, "",    "",      "",  "",        "",        "1",
                                             G("速攻"), "",   "301", G("昢"), "7", G("昢昢"), G("平卡N")};
    g_cards.LoadFromBytes(Line(fields));
    ASSERT_EQ(g_cards.GetSize(), 1);
    EXPECT_EQ(RecordFields(0), Padded(fields));
}

TEST(CardLoaderTest, CrLfLineEndsAndLastLineWithoutLineEnd) {
    const std::string a = Line({G("魔法"), "A", "", "", "", "", "", "1", "", "", "301", "x", "1"});
    const std::string b = Line({G("陷阱"), "B", "", "", "", "", "", "2", "", "", "302", "y", "2", "J", "R"});
    g_cards.LoadFromBytes(a + "\r\n" + b + "\r\n" + a);
    ASSERT_EQ(g_cards.GetSize(), 3);
    EXPECT_EQ(g_cards[0].m_strNumber, "1");
    EXPECT_EQ(g_cards[1].m_strRarity, "R");
    EXPECT_EQ(g_cards[2].m_strNumber, "1");
    for (int pos = 0; pos < 3; ++pos) {
        for (int i = 1; i <= kFieldCount; ++i) {
            const std::string_view f = g_cards.Field(pos, i);
            EXPECT_TRUE(f.find('\r') == std::string_view::npos) << "line " << pos + 1 << " field " << i;
        }
    }
}

TEST(CardLoaderTest, OneRecordPerLine) {
    struct Case {
        std::string bytes;
        int records;
        const char* why;
    };
    const Case cases[] = {
        {"", 0, "empty file"},
        {"a", 1, "one line, no line end"},
        {"a\n", 1, "one line end: no extra record"},
        {"a\r\n", 1, "one CR LF: no extra record"},
        {"a\n\n", 2, "two line ends: one extra, empty record"},
        {"a\r\n\r\n", 2, "two CR LF: one extra, empty record"},
        {"\n", 1, "a single empty line"},
        {"\n\n\n", 3, "empty lines only"},
        {"a\n\nb", 3, "empty line in the middle"},
        {"a\rb\n", 1, "a CR not before LF does not end a line"},
        {"a\x81\nb", 2, "LF after a lead-range byte still ends the line"},
    };
    for (const Case& c : cases) {
        g_cards.LoadFromBytes(c.bytes);
        EXPECT_EQ(g_cards.GetSize(), c.records) << c.why;
    }
}

TEST(CardLoaderTest, EmptyLineGivesAnEmptyRecord) {
    const std::string card =
        Line({G("魔法"), "A", "", "", "", "", "", "1", "", "", "301", "x", "1", "J", "R"});
    g_cards.LoadFromBytes(card + "\n\n" + card + "\n\n");
    ASSERT_EQ(g_cards.GetSize(), 4);
    EXPECT_EQ(RecordFields(1), Fields{});
    EXPECT_EQ(RecordFields(3), Fields{}) << "the record after the last line's line end";
    EXPECT_EQ(RecordFields(2), RecordFields(0)) << "nothing carries over from the empty line";
}

TEST(CardLoaderTest, DamagedLinesStillYieldOneRecordEach) {
    // Lines 2 (5 separators) and 3 (13 separators) are damaged; the lines after them must keep
    // their positions, and nothing carries over between lines.
    const std::string full =
        Line({G("魔法"), "A", "", "", "", "", "", "1", "", "", "301", "x", "1", "J", "R"});
    const std::string few = Line({G("陷阱"), "B", "", "", "", "z"});
    const std::string thirteen =
        Line({G("陷阱"), "C", "", "", "", "", "", "1", "", "", "302", "y", "3", "J"});
    const std::string shortLine = Line({G("魔法"), "D", "", "", "", "", "", "1", "", "", "303", "w", "4"});
    g_cards.LoadFromBytes(full + "\n" + few + "\n" + thirteen + "\n" + shortLine + "\n");
    ASSERT_EQ(g_cards.GetSize(), 4);
    EXPECT_EQ(g_cards[1].m_strKind, G("陷阱"));
    EXPECT_EQ(g_cards[1].m_strNameCn, "B");
    EXPECT_EQ(g_cards[2].m_strNameCn, "C");
    EXPECT_EQ(g_cards[2].m_strPack, "302");
    EXPECT_EQ(g_cards[2].m_strNumber, "3");
    EXPECT_EQ(RecordFields(3), Padded({G("魔法"), "D", "", "", "", "", "", "1", "", "", "303", "w", "4"}));
}

TEST(CardLoaderTest, RecordFieldsOutsideOneToFifteenAreEmpty) {
    g_cards.LoadFromBytes(std::string(20, '^'));
    ASSERT_EQ(g_cards.GetSize(), 1);
    const CCardRecord r = g_cards[0];
    EXPECT_EQ(r.Field(0), "");
    EXPECT_EQ(r.Field(16), "");
    EXPECT_EQ(r.m_strRarity, "^^^^^^");
}

TEST(CardLoaderTest, LoadingAgainReplacesTheCards) {
    g_cards.LoadFromBytes("a\nb\nc\n");
    g_cards.LoadFromBytes("x^y\n");
    ASSERT_EQ(g_cards.GetSize(), 1);
    EXPECT_EQ(g_cards[0].m_strNameCn, "y");
}

// The loader classifies 64 bytes at a time and carries the parity of a run of lead-range
// bytes from one block to the next: a '^' right after such a run is a separator exactly when
// the run has even length. Runs that start, end or lie across block boundaries, on lines that
// start at various offsets.
TEST(CardLoaderTest, LeadByteRunsAcrossBlockBoundaries) {
    const std::size_t prefixes[] = {0, 1, 62, 63, 64, 65, 127};
    const std::size_t runs[] = {0, 1, 2, 63, 64, 65, 66, 128, 129};
    for (std::size_t skip : {0, 1, 30}) {
        for (std::size_t prefix : prefixes) {
            for (std::size_t run : runs) {
                // An earlier line shifts this one against the blocks.
                const std::string before(skip, 'z');
                const std::string head = std::string(prefix, 'a') + std::string(run, '\xB0');
                const std::string line = head + "^tail";
                const std::string bytes = skip > 0 ? before + "\n" + line : line;
                g_cards.LoadFromBytes(bytes);
                SCOPED_TRACE("skip " + std::to_string(skip) + " prefix " + std::to_string(prefix) + " run " +
                             std::to_string(run));
                ASSERT_EQ(g_cards.GetSize(), skip > 0 ? 2 : 1);
                const int pos = g_cards.GetSize() - 1;
                const SCardSlice reference = SplitLine(line.data(), line.size());
                if (run % 2 == 0) {
                    EXPECT_EQ(g_cards.Field(pos, 1), head);
                    EXPECT_EQ(g_cards.Field(pos, 2), "tail");
                    EXPECT_EQ(reference.Field(1), head);
                    EXPECT_EQ(reference.Field(2), "tail");
                } else {
                    EXPECT_EQ(g_cards.Field(pos, 1), line);
                    EXPECT_EQ(g_cards.Field(pos, 2), "");
                    EXPECT_EQ(reference.Field(1), line);
                    EXPECT_EQ(reference.Field(2), "");
                }
            }
        }
    }
}

// Fields of a slice with the ends they were built from: equal slices split the same line alike.
std::string Describe(const SCardSlice& slice) {
    std::string d = std::to_string(slice.m_nFields) + ":";
    for (int k = 0; k < slice.m_nFields; ++k) d += " " + std::to_string(slice.m_nEnd[k]);
    return d;
}

// SplitLine reads 64 bytes at a time and must split exactly like the byte-by-byte rule: lead
// bytes on either side of a block edge, a '^' as the trail byte there, separators beyond the
// fourteenth, line end bytes inside the line (a single line is not cut at them), and a lead byte
// as the line's last byte.
TEST(CardLoaderTest, SplitLineAgreesWithTheBytewiseRuleAtBlockEdges) {
    struct SCase {
        const char* what;
        std::string line;
    };
    const std::string lead = "\xB0";
    std::vector<SCase> cases = {
        {"empty", ""},
        {"only separators, more than fifteen fields", std::string(40, '^')},
        {"lead byte last", "a^b" + lead},
        {"line end bytes are ordinary inside a line", "a\r^b\n^c" + lead + "\n^d"},
    };
    for (std::size_t at : {0, 1, 31, 62, 63, 64, 65, 126, 127, 128, 191}) {
        const std::string pad(at, 'a');
        cases.push_back({"lead before a '^' at the edge", pad + lead + "^x^y"});
        cases.push_back({"two leads before a '^' at the edge", pad + lead + lead + "^x^y"});
        cases.push_back({"'^' right after the edge", pad + "^" + lead + "^^" + lead + lead + "^z"});
        cases.push_back({"odd run over the edge", pad + std::string(67, '\xB0') + "^x^y"});
        cases.push_back({"even run over the edge", pad + std::string(66, '\xB0') + "^x^y"});
    }
    for (const SCase& c : cases) {
        for (std::size_t cut = 0; cut <= c.line.size(); cut += c.line.size() > 70 ? 7 : 1) {
            const std::string line = c.line.substr(0, cut);
            const std::string expected = Describe(SplitLineBytewise(line.data(), line.size()));
            EXPECT_EQ(Describe(SplitLine(line.data(), line.size())), expected)
                << c.what << ", " << cut << " bytes: " << Hex(line);
        }
    }
}

// A card keeps one byte per field length, but the effect (or the last field of a line with
// fewer) may be of any length, and a line with another field longer than a byte can tell keeps
// its whole slice: every field of every layout, at 255 and 256 bytes and beyond, must
// read back as the byte-by-byte split of its line has it.
TEST(CardLoaderTest, LongFieldsInEveryPlaceReadBackWhole) {
    const std::size_t lengths[] = {0, 1, 255, 256, 100000};
    for (int separators : {0, 5, 11, 12, 13, 14, 17}) {
        for (int longField = 0; longField <= separators; ++longField) {
            for (std::size_t length : lengths) {
                std::vector<std::string> fields(static_cast<std::size_t>(separators) + 1, "f");
                fields[static_cast<std::size_t>(longField)] = std::string(length, 'x');
                const std::string line = Line(fields);
                SCOPED_TRACE(std::to_string(separators) + " separators, field " +
                             std::to_string(longField + 1) + " of " + std::to_string(length) + " bytes");
                // Neighbours before and after, a CR LF line end, and the line again as the last line
                // without a line end (an empty one is no line there).
                g_cards.LoadFromBytes("a^b\n" + line + "\r\nc^d\n" + line);
                ASSERT_EQ(g_cards.GetSize(), line.empty() ? 3 : 4);
                const SCardSlice expected = SplitLineBytewise(line.data(), line.size());
                for (int pos = 1; pos < g_cards.GetSize(); pos += 2) {
                    EXPECT_EQ(Describe(g_cards.Slice(pos)), Describe(expected)) << "line " << pos + 1;
                    for (int f = 1; f <= kFieldCount; ++f)
                        EXPECT_EQ(g_cards.Field(pos, f), expected.Field(f));
                }
                EXPECT_EQ(g_cards.Field(2, 2), "d");
                EXPECT_EQ(g_cards.Field(0, 2), "b");
            }
        }
    }
}

// A last line without a line end keeps a CR at its end; a CR before LF is dropped: in its fields
// and in the whole line.
TEST(CardLoaderTest, CarriageReturnOfAnUnendedLastLineStays) {
    const struct {
        std::string bytes;
        std::vector<std::string> lastFields;
    } cases[] = {
        {"a^b\r", {"a", "b\r"}}, {"a^b\r\n", {"a", "b"}}, {"x\na^\r", {"a", "\r"}},
        {"x\n\r", {"\r"}},       {"x\n\r\n", {""}},       {"x\n\n", {""}},
    };
    for (const auto& c : cases) {
        g_cards.LoadFromBytes(c.bytes);
        const int last = g_cards.GetSize() - 1;
        ASSERT_GE(last, 0);
        EXPECT_EQ(RecordFields(last), Padded(c.lastFields)) << Hex(c.bytes);
        EXPECT_EQ(g_cards.Line(last), Line(c.lastFields)) << Hex(c.bytes);
    }
}

// Random lines full of the bytes that matter: the one-pass loader must cut exactly the lines a
// plain LF split gives (CR before LF removed) and split each, as SplitLine does, exactly like
// the byte-by-byte rule.
TEST(CardLoaderTest, LoaderAgreesWithLineByLineSplitting) {
    std::mt19937 rng(20240611);
    for (int iteration = 0; iteration < 600; ++iteration) {
        // Some databases have short lines, some lines of hundreds of bytes.
        const double lfWeight = std::uniform_real_distribution<double>(0.05, 6.0)(rng);
        std::discrete_distribution<int> kind({18.0, lfWeight, 4.0, 30.0, 15.0, 4.0, 1.5, 0.3});
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 1500)(rng);
        std::uniform_int_distribution<int> leadByte(0x81, 0xFE);
        std::uniform_int_distribution<int> anyByte(0, 255);
        std::string bytes;
        while (bytes.size() < size) {
            switch (kind(rng)) {
                case 0:
                    bytes += '^';
                    break;
                case 1:
                    bytes += '\n';
                    break;
                case 2:
                    bytes += '\r';
                    break;
                case 3:
                    bytes += static_cast<char>(leadByte(rng));
                    if (rng() % 3 == 0) bytes += '^';  // a trail byte that looks like a separator
                    break;
                case 4:
                    bytes += static_cast<char>('0' + rng() % 43);
                    break;
                case 5:
                    bytes += static_cast<char>(anyByte(rng));
                    break;
                case 7:  // a field longer than its length byte can tell
                    bytes.append(std::uniform_int_distribution<std::size_t>(200, 400)(rng), 'x');
                    break;
                case 6: {  // a long run of lead-range bytes, likely to cross a 64-byte block
                    const std::size_t run = std::uniform_int_distribution<std::size_t>(1, 150)(rng);
                    for (std::size_t k = 0; k < run; ++k) bytes += static_cast<char>(leadByte(rng));
                    bytes += '^';
                    break;
                }
            }
        }

        std::vector<std::string_view> lines;
        const std::string_view all(bytes);
        std::size_t start = 0;
        for (std::size_t p = all.find('\n'); p != std::string_view::npos; p = all.find('\n', start)) {
            std::size_t end = p;
            if (end > start && all[end - 1] == '\r') --end;
            lines.push_back(all.substr(start, end - start));
            start = p + 1;
        }
        if (start < all.size()) lines.push_back(all.substr(start));

        g_cards.LoadFromBytes(bytes);
        ASSERT_EQ(g_cards.GetSize(), static_cast<int>(lines.size())) << "iteration " << iteration;
        for (std::size_t pos = 0; pos < lines.size(); ++pos) {
            const SCardSlice reference = SplitLineBytewise(lines[pos].data(), lines[pos].size());
            const SCardSlice loaded = g_cards.Slice(static_cast<int>(pos));
            ASSERT_EQ(Describe(SplitLine(lines[pos].data(), lines[pos].size())), Describe(reference))
                << "iteration " << iteration << " line " << pos + 1 << ": " << Hex(lines[pos]);
            ASSERT_EQ(SliceFields(loaded), SliceFields(reference))
                << "iteration " << iteration << " line " << pos + 1 << ": " << Hex(lines[pos]);
            ASSERT_EQ(Describe(loaded), Describe(reference))
                << "iteration " << iteration << " line " << pos + 1;
        }
    }
}

}  // namespace
