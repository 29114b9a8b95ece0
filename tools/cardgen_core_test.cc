/*
 * Checks generated card databases by feeding their bytes to the program's own loader and search,
 * then comparing what comes back with the vocabulary lists and the counts the generator reports
 * about itself. The fixture generates one database for its whole suite and loads it into a fresh
 * card array before each test, so its tests share the bytes but not the loaded cards. The tests
 * outside the fixture generate their own databases, to compare seeds and sizes and to look for
 * certain kanji. Vocabulary values are compared as GBK bytes, and UTF-8 literals are converted
 * before they are searched for.
 */
#include "cardgen_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/card_loader.h"
#include "core/card_model.h"
#include "core/gbk.h"
#include "core/search_engine.h"

namespace {

// Large enough for the uncommon cases to turn up: at about one card in a hundred, the rare word
// should land on roughly 30 of these cards.
constexpr int kCards = 3000;

bool InList(std::string_view text, const std::vector<SVocabText>& list) {
    return std::any_of(list.begin(), list.end(), [&](const SVocabText& v) { return v.gbk == text; });
}

// The body moves i by one character while the loop header counts it, so a two-byte character
// followed by "12" is four bytes but counts 3. A lead byte at the very end still counts as one and
// ends the loop.
int CharCount(std::string_view gbkText) {
    int chars = 0;
    for (std::size_t i = 0; i < gbkText.size(); ++chars) i += gbk::IsLeadByte(gbkText[i]) ? 2 : 1;
    return chars;
}

class GeneratedDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_db = cardgen::GenerateDatabase(kCards, 7); }
    void SetUp() override { m_cards.LoadFromBytes(s_db.bytes); }
    static cardgen::SDatabase s_db;
    CCardArray m_cards;
};
cardgen::SDatabase GeneratedDatabase::s_db;

TEST_F(GeneratedDatabase, LinesAreNumberedWellFormedGbkWithCrLf) {
    const std::string& bytes = s_db.bytes;
    // Fatal on a mismatch, because the loop below reads positions up to kCards - 1.
    ASSERT_EQ(m_cards.GetSize(), kCards);
    EXPECT_EQ(gbk::FindInvalid(bytes), std::string::npos);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), kCards);
    std::size_t crlf = 0;
    // As many CR LF pairs as line feeds means that no line ends in a bare LF.
    for (std::size_t p = bytes.find("\r\n"); p != std::string::npos; p = bytes.find("\r\n", p + 2)) ++crlf;
    EXPECT_EQ(crlf, static_cast<std::size_t>(kCards));
    EXPECT_EQ(s_db.facts.bytes, bytes.size());

    int shortLines = 0;
    int separatorTrailBytes = 0;  // names like 頭 (EE 5E) that must not split their line
    for (int pos = 0; pos < kCards; ++pos) {
        const SCardSlice& card = m_cards.Slice(pos);
        ASSERT_EQ(card.Field(kFieldNumber), std::to_string(pos + 1)) << "line " << pos + 1;
        // Fields outnumber separators by one: 13 fields for a short line, 15 for a full one.
        const int separators = card.m_nFields - 1;
        ASSERT_TRUE(separators == 12 || separators == 14) << "line " << pos + 1 << ": " << separators;
        if (separators == 12) {
            ++shortLines;
        } else {
            EXPECT_FALSE(card.Field(kFieldNameJp).empty()) << "line " << pos + 1;
            // The separator '^' is byte 5E, which can also be the second byte of a GBK character.
            // Finding it inside a loaded name shows that the loader did not split there.
            if (card.Field(kFieldNameJp).find('^') != std::string_view::npos) ++separatorTrailBytes;
            EXPECT_TRUE(InList(card.Field(kFieldRarity), Vocabulary().rarities)) << "line " << pos + 1;
        }
        EXPECT_FALSE(card.Field(kFieldNameCn).empty()) << "line " << pos + 1;
        EXPECT_TRUE(InList(card.Field(kFieldPack), Vocabulary().packs)) << "line " << pos + 1;
    }
    EXPECT_EQ(shortLines, s_db.facts.shortLines);
    EXPECT_GT(shortLines, 0);
    EXPECT_LT(shortLines, kCards);
    // Without at least one such name, the test would pass without ever trying the split case.
    EXPECT_GT(separatorTrailBytes, 0);
}

// Which list each kind's fields come from, by ECardKind; nullptr: the field stays empty.
TEST_F(GeneratedDatabase, EveryKindFillsItsOwnFieldsWithVocabularyValues) {
    const SVocabulary& v = Vocabulary();
    using List = const std::vector<SVocabText>*;
    struct SRule {
        int field;
        std::array<List, kKindCount> byKind;  // normal, fusion, ritual, effect, spell, trap
    };
    const SRule rules[] = {
        {kFieldLevel, {&v.levels, &v.levels, &v.levels, &v.levels, nullptr, nullptr}},
        {kFieldAttribute, {&v.attributes, &v.attributes, &v.attributes, &v.attributes, nullptr, nullptr}},
        {kFieldRace, {&v.races, &v.races, &v.races, &v.races, nullptr, nullptr}},
        {kFieldEffectSpeed, {nullptr, nullptr, nullptr, &v.effectSpeeds, &v.effectSpeeds, &v.effectSpeeds}},
        {kFieldSpellType, {nullptr, nullptr, nullptr, nullptr, &v.spellTypes, nullptr}},
        {kFieldTrapType, {nullptr, nullptr, nullptr, nullptr, nullptr, &v.trapTypes}},
    };
    std::array<int, kKindCount> kinds = {};
    for (int pos = 0; pos < kCards; ++pos) {
        const SCardSlice& card = m_cards.Slice(pos);
        const ECardKind kind = KindOf(card.Field(kFieldKind));
        // Must stay fatal and come before the lines below, which use kind as an array index.
        ASSERT_NE(kind, kKindUnknown) << "line " << pos + 1;
        ++kinds[kind];
        for (const SRule& rule : rules) {
            const List list = rule.byKind[kind];
            const std::string_view text = card.Field(rule.field);
            if (list == nullptr) {
                EXPECT_TRUE(text.empty()) << "line " << pos + 1 << " field " << rule.field;
            } else {
                EXPECT_TRUE(InList(text, *list)) << "line " << pos + 1 << " field " << rule.field;
            }
        }
        for (int field : {kFieldAtk, kFieldDef}) {
            const std::string_view text = card.Field(field);
            if (!IsMonster(kind)) {
                EXPECT_TRUE(text.empty()) << "line " << pos + 1;
            } else {
                // Accepts "?", "0" and "1800", but not an empty value or one with a leading zero
                // such as "0800".
                EXPECT_TRUE(text == "?" ||
                            (!text.empty() && text.find_first_not_of("0123456789") == text.npos &&
                             (text == "0" || text[0] != '0')))
                    << "line " << pos + 1 << " field " << field << ": " << text;
            }
        }
        const std::string_view effect = card.Field(kFieldEffect);
        if (kind == kKindNormalMonster) {
            EXPECT_TRUE(effect.empty()) << "line " << pos + 1;
        } else {
            EXPECT_GE(CharCount(effect), cardgen::kEffectMinChars) << "line " << pos + 1;
            EXPECT_LE(CharCount(effect), cardgen::kEffectMaxChars) << "line " << pos + 1;
        }
    }
    for (int k = 0; k < kKindCount; ++k) {
        EXPECT_GT(kinds[k], 0) << "kind " << k;
        // Kinds are recounted from the loaded text, so this compares the generator's tally with
        // what a reader of the file sees.
        EXPECT_EQ(kinds[k], s_db.facts.kindCards[k]) << "kind " << k;
    }
}

// The benchmarks and the grep comparison rely on the rare word occurring exactly where the
// generator put it, not by accident in other names or effects.
TEST_F(GeneratedDatabase, RareWordIsFoundOnExactlyTheCardsThatCarryIt) {
    std::vector<int> all(kCards), results;
    // Every position is a candidate, so the stage searches the whole database.
    for (int pos = 0; pos < kCards; ++pos) all[pos] = pos;
    const std::string rare = gbk::Literal(cardgen::kRareWordUtf8);
    RunCriterionStage(m_cards, kCritAny, rare, all, results);
    EXPECT_EQ(static_cast<int>(results.size()), s_db.facts.rareWordCards);
    EXPECT_GT(s_db.facts.rareWordCards, 0);
    // The cap is 3000 / 20 = 150 cards, well above the expected 30 or so, yet low enough to keep
    // the hit rate moderate.
    EXPECT_LT(s_db.facts.rareWordCards, kCards / 20);
    // Searching names alone must give the same count, as each carrier has the word in its name.
    // The results vector is reused, so the count fits only if the stage replaces the earlier hits.
    RunCriterionStage(m_cards, kCritName, rare, all, results);
    EXPECT_EQ(static_cast<int>(results.size()), s_db.facts.rareWordCards);
}

// Japanese names carry the Japanese forms of kanji that a Chinese Ming font lacks (AR PL UMing has
// no 黒 悪 戦), as real databases do: the demo (300 cards of seed 1, as `make run` makes it), the
// README's screenshot and the end-to-end test of the installed program show them on the screen.
TEST(GenerateDatabase, JapaneseNamesHoldKanjiAChineseMingFontLacks) {
    struct SCase {
        int cards;
        std::uint32_t seed;
    };
    for (const SCase c : {SCase{300, 1}, SCase{kCards, 7}}) {
        const cardgen::SDatabase db = cardgen::GenerateDatabase(c.cards, c.seed);
        g_cards.LoadFromBytes(db.bytes);
        for (const std::string_view utf8 : {"黒", "悪", "戦"}) {
            const std::string gbkChar = gbk::Literal(utf8);
            int names = 0;
            for (int pos = 0; pos < g_cards.GetSize(); ++pos) {
                // Counts names, not occurrences: a name with the character twice adds one.
                if (gbk::Contains(g_cards.Slice(pos).Field(kFieldNameJp), gbkChar)) ++names;
            }
            EXPECT_GE(names, 2) << c.cards << " cards of seed " << c.seed << ": names with " << utf8;
        }
        // Empties the global array before db goes out of scope and before other tests run. The
        // check above is non-fatal, so a failure still gets here.
        g_cards.Clear();
    }
}

TEST(GenerateDatabase, SameSeedSameBytesOtherSeedOtherBytes) {
    const cardgen::SDatabase a = cardgen::GenerateDatabase(500, 11);
    const cardgen::SDatabase b = cardgen::GenerateDatabase(500, 11);
    const cardgen::SDatabase c = cardgen::GenerateDatabase(500, 12);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_NE(a.bytes, c.bytes);
    // A longer database starts with the shorter one: card n does not depend on the total.
    const cardgen::SDatabase longer = cardgen::GenerateDatabase(600, 11);
    // The 500-card text ends with a complete line, so this compares whole cards. If the longer
    // text were too short, substr would return less and the comparison would fail.
    EXPECT_EQ(longer.bytes.substr(0, a.bytes.size()), a.bytes);
    EXPECT_TRUE(cardgen::GenerateDatabase(0, 11).bytes.empty());
}

}  // namespace
