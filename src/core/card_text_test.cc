/*
 * Checks the texts shown for a card by filling a card with known fields, passing its record to the
 * functions under test and comparing the results with texts written out by hand. SOwnedCard holds
 * the bytes, FullCard gives a complete card of a chosen kind, and a test then clears or replaces
 * the fields it is about. Row texts are read both from the record and from the card split out of
 * its database line, and the two must agree. Expected texts are written in UTF-8 and turned into
 * GBK by G before they are compared with fields.
 */
#include "core/card_text.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/card_loader.h"
#include "core/card_record.h"
#include "core/gbk.h"
#include "support/gbk_test_util.h"

namespace {

// A card that owns its field bytes; fields given in UTF-8, kept in GBK.
struct SOwnedCard {
    // FullCard fills these by position, so their order here is part of its meaning: swapping two
    // members would swap their texts without a compile error.
    std::string kind, nameCn, level, attribute, race, atk, def, effectSpeed, spellType, trapType, pack,
        effect, number, nameJp, rarity;

    // The SOwnedCard must outlive what is read through the record, because the bytes stay here.
    CCardRecord Record() const {
        CCardRecord r;
        r.m_strKind = kind;
        r.m_strNameCn = nameCn;
        r.m_strLevel = level;
        r.m_strAttribute = attribute;
        r.m_strRace = race;
        r.m_strAtk = atk;
        r.m_strDef = def;
        r.m_strEffectSpeed = effectSpeed;
        r.m_strSpellType = spellType;
        r.m_strTrapType = trapType;
        r.m_strPack = pack;
        r.m_strEffect = effect;
        r.m_strNumber = number;
        r.m_strNameJp = nameJp;
        r.m_strRarity = rarity;
        return r;
    }
    // The card's database line.
    std::string Line() const {
        const CCardRecord r = Record();
        // The first field goes in before the loop so that no separator leads the line. The result
        // has one "^" fewer than it has fields and no line end.
        std::string line(r.Field(1));
        for (int f = 2; f <= kFieldCount; ++f) line += "^" + std::string(r.Field(f));
        return line;
    }
};

// Every field holds a distinct text, so a line that shows the wrong field shows up.
SOwnedCard FullCard(std::string_view kind) {
    return SOwnedCard{G(kind),   G("中名"), "7",   G("光"),   G("龙"), "2500",    "2100",    "2",
                      G("速攻"), G("反击"), "301", G("破坏"), "7",     G("日名"), G("银字R")};
}

TEST(CardTextTest, RowTextsShowMonsterColumnsForTheFourMonsterKindsOnly) {
    struct Row {
        const char* kind;
        bool monster;
    };
    // The last three rows are near misses: a kind counts as a monster only when the whole field
    // matches, so a trailing space, a part of a name or an empty field leaves the monster columns
    // blank.
    const Row rows[] = {
        {"普通怪兽", true}, {"融合怪兽", true},   {"仪式怪兽", true}, {"效果怪兽", true}, {"魔法", false},
        {"陷阱", false},    {"效果怪兽 ", false}, {"怪兽", false},    {"", false},
    };
    for (const Row& row : rows) {
        const SOwnedCard card = FullCard(row.kind);
        // The texts are views that are used after this temporary record is gone; they stay
        // readable because card owns the bytes and lives to the end of the loop body.
        const auto texts = RowTexts(card.Record());
        // The same texts of the card as split from its line, which the tool shows.
        const std::string line = card.Line();
        EXPECT_EQ(RowTexts(SplitLine(line.data(), line.size())), texts) << "kind \"" << row.kind << '"';
        // Held as strings, not views, since the converted texts are temporaries that end with this
        // statement.
        const std::array<std::string, kColumnCount> expected = {
            G("日名"),
            G("中名"),
            G(row.kind),
            row.monster ? G("光") : "",
            "301",
            row.monster ? "2500" : "",
            row.monster ? "2100" : "",
        };
        for (int col = 0; col < kColumnCount; ++col) {
            EXPECT_EQ(texts[col], expected[col]) << "kind \"" << row.kind << "\" column " << col;
        }
    }
}

TEST(CardTextTest, RowTextsOfShortLayoutCardHaveNoJapaneseName) {
    SOwnedCard card = FullCard("普通怪兽");
    card.nameJp.clear();
    card.rarity.clear();
    EXPECT_EQ(RowTexts(card.Record())[0], "");
}

TEST(CardTextTest, RowItemDataAndPicturePathReadTheNumberLikeAtoi) {
    struct Row {
        std::string number;
        int item;
        std::string path;
    };
    // Leading blanks are skipped and reading stops at the first byte that is no digit, so " 42x"
    // gives 42. Without a leading digit the result is 0, and the path is made from the parsed
    // number, so "007" names image/7.jpg.
    const Row rows[] = {
        {"7", 7, "image/7.jpg"},      {"007", 7, "image/7.jpg"},   {"0012", 12, "image/12.jpg"},
        {" 42x", 42, "image/42.jpg"}, {"", 0, "image/0.jpg"},      {"abc", 0, "image/0.jpg"},
        {"0", 0, "image/0.jpg"},      {G("七"), 0, "image/0.jpg"},
    };
    for (const Row& row : rows) {
        SOwnedCard card = FullCard("魔法");
        card.number = row.number;
        EXPECT_EQ(RowItemData(card.Record()), row.item) << '"' << row.number << '"';
        EXPECT_EQ(PicturePath(card.Record()), row.path) << '"' << row.number << '"';
    }
    // The path does not depend on the kind.
    SOwnedCard unknown = FullCard("魔法 ");
    EXPECT_EQ(PicturePath(unknown.Record()), "image/7.jpg");
}

TEST(CardTextTest, InfoTextLinesByKind) {
    const std::string head = "卡包:301\r\n日文名:日名\r\n中文名:中名\r\n罕贵度:银字R\r\n";
    // Starts with a line break because it follows the kind line directly, while head ends with
    // one. Head's four lines, the kind line and these four make the 9 lines of a normal monster.
    const std::string monster = "\r\n属性:光\r\n种族:龙\r\n攻:2500\r\n防:2100";
    struct Row {
        const char* kind;
        std::string expected;  // UTF-8
        int lines;
    };
    const Row rows[] = {
        {"普通怪兽", head + "卡种:普通怪兽" + monster, 9},
        {"融合怪兽", head + "卡种:融合怪兽" + monster + "\r\n效果:破坏", 10},
        {"仪式怪兽", head + "卡种:仪式怪兽" + monster + "\r\n效果:破坏", 10},
        {"效果怪兽", head + "卡种:效果怪兽" + monster + "\r\n效果速度:2\r\n效果:破坏", 11},
        {"魔法", head + "卡种:魔法\r\n效果速度:2\r\n魔法种类:速攻\r\n效果:破坏", 8},
        {"陷阱", head + "卡种:陷阱\r\n效果速度:2\r\n陷阱种类:反击\r\n效果:破坏", 8},
    };
    for (const Row& row : rows) {
        const SOwnedCard card = FullCard(row.kind);
        // Old content shows that a successful call replaces the output and does not append to it.
        std::string out = "previous";
        ASSERT_TRUE(BuildInfoText(card.Record(), out)) << row.kind;
        EXPECT_EQ(gbk::ToUtf8(out), row.expected) << row.kind;
        EXPECT_EQ(out, G(row.expected)) << row.kind;
        // The line count, independently of the texts: CR LF joins only, none at the end.
        int joins = 0;
        // Each search resumes two bytes on, past the pair just found. Eight lines have seven
        // joins, hence the + 1 below.
        for (std::size_t p = out.find("\r\n"); p != std::string::npos; p = out.find("\r\n", p + 2)) ++joins;
        EXPECT_EQ(joins + 1, row.lines) << row.kind;
        EXPECT_NE(out.back(), '\n') << row.kind;
    }
}

TEST(CardTextTest, InfoTextShowsEmptyFieldsAsTheLabelAlone) {
    SOwnedCard card = FullCard("普通怪兽");
    card.nameJp.clear();
    card.rarity.clear();
    card.def.clear();
    std::string out;
    ASSERT_TRUE(BuildInfoText(card.Record(), out));
    // An empty field keeps its line, so the count stays at nine, and the text ends right after the
    // last label.
    EXPECT_EQ(gbk::ToUtf8(out),
              "卡包:301\r\n日文名:\r\n中文名:中名\r\n罕贵度:\r\n卡种:普通怪兽\r\n属性:光\r\n种族:龙\r\n攻:"
              "2500\r\n防:");
}

TEST(CardTextTest, InfoTextOfUnrecognisedKindLeavesTheOutputUntouched) {
    // Kinds that differ from a known one by a space before or after, by a stray CR or by missing
    // characters, and the empty kind, must all be refused before the output is written.
    for (const char* kind : {"普通怪兽 ", " 魔法", "陷阱\r", "怪兽", ""}) {
        const SOwnedCard card = FullCard(kind);
        std::string out = "previous card";
        EXPECT_FALSE(BuildInfoText(card.Record(), out)) << '"' << kind << '"';
        EXPECT_EQ(out, "previous card") << '"' << kind << '"';
    }
}

}  // namespace
