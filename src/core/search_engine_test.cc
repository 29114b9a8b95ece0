#include "core/search_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/card_loader.h"
#include "core/gbk.h"
#include "support/gbk_test_util.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Which fields each criterion looks at, and which kinds its gate lets through, checked on
// "marker" cards: field i of every card holds the text m<ii>, so a value finds a card exactly
// when the criterion reads that field.

struct SKindCase {
    const char* kind;         // UTF-8 kind text
    std::set<int> gates;      // criteria whose gate admits the kind
    std::set<int> anyFields;  // fields that 无限制 searches
};

// Criteria whose gate admits every kind.
const std::set<int> kOpen = {kCritAny, kCritRarity, kCritName};
// ...and those closed to spells and traps only.
const std::set<int> kNotSpellTrap = {kCritAny,       kCritRarity, kCritName, kCritLevel,
                                     kCritAttribute, kCritRace,   kCritAtk,  kCritDef};

std::set<int> With(std::set<int> set, std::initializer_list<int> more) {
    set.insert(more);
    return set;
}

const SKindCase kKinds[] = {
    {"普通怪兽",
     kNotSpellTrap,
     {kFieldDef, kFieldAtk, kFieldPack, kFieldNameJp, kFieldRarity, kFieldNameCn, kFieldKind, kFieldNumber,
      kFieldAttribute, kFieldLevel, kFieldRace}},
    {"融合怪兽",
     With(kNotSpellTrap, {kCritEffect}),
     {kFieldDef, kFieldAtk, kFieldPack, kFieldNameCn, kFieldNameJp, kFieldRarity, kFieldKind, kFieldNumber,
      kFieldAttribute, kFieldEffect, kFieldLevel, kFieldRace}},
    {"仪式怪兽",
     With(kNotSpellTrap, {kCritEffect}),
     {kFieldDef, kFieldAtk, kFieldPack, kFieldNameCn, kFieldNameJp, kFieldRarity, kFieldKind, kFieldNumber,
      kFieldAttribute, kFieldEffect, kFieldLevel, kFieldRace}},
    {"效果怪兽",
     With(kNotSpellTrap, {kCritEffectSpeed, kCritEffect}),
     {kFieldDef, kFieldAtk, kFieldPack, kFieldNameJp, kFieldRarity, kFieldNameCn, kFieldKind, kFieldNumber,
      kFieldAttribute, kFieldEffectSpeed, kFieldEffect, kFieldLevel, kFieldRace}},
    {"魔法",
     With(kOpen, {kCritEffectSpeed, kCritSpellType, kCritEffect}),
     {kFieldPack, kFieldNameCn, kFieldKind, kFieldNameJp, kFieldRarity, kFieldSpellType, kFieldNumber,
      kFieldEffectSpeed, kFieldEffect, kFieldRace}},
    {"陷阱",
     With(kOpen, {kCritEffectSpeed, kCritTrapType, kCritEffect}),
     {kFieldPack, kFieldNameCn, kFieldKind, kFieldNameJp, kFieldRarity, kFieldTrapType, kFieldNumber,
      kFieldEffectSpeed, kFieldEffect, kFieldRace}},
    // Unrecognised kinds: the monster-only gates and the gate of 效果 admit them, those of 效果速度,
    // 魔法种类 and 陷阱种类 do not; 无限制 never finds them by a non-empty value.
    {"普通怪兽 ", With(kNotSpellTrap, {kCritEffect}), {}},
    {"魔法 ", With(kNotSpellTrap, {kCritEffect}), {}},
    {"陷阱 ", With(kNotSpellTrap, {kCritEffect}), {}},
    {"", With(kNotSpellTrap, {kCritEffect}), {}},
};

// Fields tested by each criterion but 无限制 (whose fields depend on the kind, above).
std::set<int> CriterionFields(int code) {
    switch (code) {
        case kCritRarity:
            return {kFieldRarity};
        case kCritName:
            return {kFieldNameCn, kFieldNameJp};
        case kCritLevel:
            return {kFieldLevel};
        case kCritAttribute:
            return {kFieldAttribute};
        case kCritRace:
            return {kFieldRace};
        case kCritAtk:
            return {kFieldAtk};
        case kCritDef:
            return {kFieldDef};
        case kCritEffectSpeed:
            return {kFieldEffectSpeed};
        case kCritSpellType:
            return {kFieldSpellType};
        case kCritTrapType:
            return {kFieldTrapType};
        case kCritEffect:
            return {kFieldEffect};
        default:
            throw std::logic_error("no fixed fields");
    }
}

std::string Marker(int field) {
    return "m" + std::string(field < 10 ? "0" : "") + std::to_string(field);
}

class MarkerCardsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string bytes;
        for (const SKindCase& k : kKinds) {
            bytes += G(k.kind);
            for (int f = kFieldNameCn; f <= kFieldCount; ++f) bytes += "^" + Marker(f);
            bytes += "\n";
        }
        m_cards.LoadFromBytes(bytes);
        ASSERT_EQ(m_cards.GetSize(), static_cast<int>(std::size(kKinds)));
    }
    CCardArray m_cards;
};

TEST_F(MarkerCardsTest, EmptyValuePassesExactlyTheGate) {
    for (int pos = 0; pos < m_cards.GetSize(); ++pos) {
        for (int code = kCritAny; code < kCriterionCount; ++code) {
            EXPECT_EQ(PassesCriterion(m_cards.Slice(pos), code, ""), kKinds[pos].gates.count(code) > 0)
                << "kind \"" << kKinds[pos].kind << "\" code " << code;
        }
    }
}

// With an empty value the criterion stage keeps exactly the cards whose kind passes the gate,
// in order, whether or not it reads them: every code, over all cards, a subset, an empty list
// and positions outside the cards; and behind a kind stage that still filters by kind.
TEST_F(MarkerCardsTest, EmptyValueStageKeepsWhatTheGateAdmits) {
    const int n = m_cards.GetSize();
    std::vector<int> all(static_cast<std::size_t>(n));
    for (int pos = 0; pos < n; ++pos) all[static_cast<std::size_t>(pos)] = pos;
    const std::vector<int> inputs[] = {all, {1, 4, 6, 9}, {}, {-1, 0, n, n + 5}};
    for (int code = kCritAny; code < kCriterionCount; ++code) {
        for (const std::vector<int>& input : inputs) {
            std::vector<int> expected;
            for (int pos : input) {
                if (pos >= 0 && pos < n && kKinds[pos].gates.count(code) > 0) expected.push_back(pos);
            }
            std::vector<int> results = {42};
            RunCriterionStage(m_cards, code, "", input, results);
            EXPECT_EQ(results, expected) << "code " << code << ", " << input.size() << " positions";
        }
    }
    for (int kind = 0; kind < n; ++kind) {
        const std::string text = G(kKinds[kind].kind);
        SSearchRequest request;
        request.bAllKinds = false;
        request.strKind = text;
        std::vector<int> packMatches, kindMatches, results;
        RunSearch(m_cards, request, packMatches, kindMatches, results);
        EXPECT_EQ(results, std::vector<int>{kind}) << "kind \"" << kKinds[kind].kind << "\"";
    }
}

TEST_F(MarkerCardsTest, EachCriterionReadsItsFieldsBehindItsGate) {
    for (int pos = 0; pos < m_cards.GetSize(); ++pos) {
        const SKindCase& k = kKinds[pos];
        for (int code = kCritAny; code < kCriterionCount; ++code) {
            const std::set<int> fields = code == kCritAny ? k.anyFields : CriterionFields(code);
            for (int f = kFieldNameCn; f <= kFieldCount; ++f) {
                const bool expected = k.gates.count(code) > 0 && fields.count(f) > 0;
                EXPECT_EQ(PassesCriterion(m_cards.Slice(pos), code, Marker(f)), expected)
                    << "kind \"" << k.kind << "\" code " << code << " value in field " << f;
            }
        }
    }
}

TEST_F(MarkerCardsTest, MatchesAnyFieldSearchesTheFieldsOfTheKind) {
    for (int pos = 0; pos < m_cards.GetSize(); ++pos) {
        const SKindCase& k = kKinds[pos];
        const CCardRecord card = m_cards[pos];
        for (int f = kFieldNameCn; f <= kFieldCount; ++f) {
            EXPECT_EQ(card.MatchesAnyField(Marker(f)), k.anyFields.count(f) > 0)
                << "kind \"" << k.kind << "\" value in field " << f;
        }
        // The kind field is searched for every recognised kind; the kind text finds its own card.
        if (*k.kind != '\0') {
            EXPECT_EQ(card.MatchesAnyField(G(k.kind)), !k.anyFields.empty()) << "kind \"" << k.kind << "\"";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The traps of the comparisons, as one table of (card, criterion, value, expected) over a
// tiny database.

// Line N is card #N.
const char* const kTrapCards[] = {
    // #1 normal monster whose effect field holds text that 无限制 must not see
    "普通怪兽^战士甲^1^光^兽战士^1000^900^^^^301^秘文^1^^平卡N",
    // #2
    "效果怪兽^野兽乙^10^暗^兽^10000^0^1^^^302^破坏^2^日名乙^银字R",
    // #3 attack with a leading blank
    "融合怪兽^合体丙^12^地^恐龙^ 1000^2000^^^^DL1^秘文^3^^",
    // #4
    "仪式怪兽^仪式丁^4^水^海龙^1200^800^^^^DL2^^4^^",
    // #5 spell that carries monster fields: race is searched by 无限制, attribute and attack not
    "魔法^火球^^光^龙^7777^^2^速攻^^其他^伤害^5^^",
    // #6 number 312 (a wrong number is loaded as it is)
    "陷阱^落穴^^^^^^1^^普通^301^破坏^312^^",
    // #7 unrecognised kind (trailing blank)
    "普通怪兽 ^怪物^1^光^兽^1000^1000^^^^301^^7^^",
    // #8
    "效果怪兽^无关^3^风^鸟^500^500^2^^^FET^^8^^",
};

class TrapCardsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string bytes;
        for (const char* line : kTrapCards) bytes += G(line) + "\r\n";
        m_cards.LoadFromBytes(bytes);
        ASSERT_EQ(m_cards.GetSize(), static_cast<int>(std::size(kTrapCards)));
    }
    std::vector<int> All() const {
        std::vector<int> all;
        for (int pos = 0; pos < m_cards.GetSize(); ++pos) all.push_back(pos);
        return all;
    }
    CCardArray m_cards;
};

TEST_F(TrapCardsTest, CriterionTable) {
    struct Row {
        int card;  // card number = line number
        int code;
        const char* value;  // UTF-8
        bool expected;
    };
    const Row rows[] = {
        // Race is containment: 兽 finds 兽战士, 龙 finds 恐龙 and 海龙.
        {1, kCritRace, "兽", true},
        {2, kCritRace, "兽", true},
        {1, kCritRace, "兽战士", true},
        {2, kCritRace, "兽战士", false},
        {3, kCritRace, "龙", true},
        {4, kCritRace, "龙", true},
        // 拚 is DE D5: the trail of 兽 joined to the lead of 战 in 兽战士. Never a match.
        {1, kCritRace, "拚", false},
        {1, kCritAny, "拚", false},
        {1, kCritName, "甲", true},
        {1, kCritName, "士甲", true},
        // Level is equality: 1 does not find 10 or 12.
        {1, kCritLevel, "1", true},
        {2, kCritLevel, "1", false},
        {3, kCritLevel, "1", false},
        {3, kCritLevel, "12", true},
        // Attack and defence are equality: 1000 finds neither 10000 nor " 1000".
        {1, kCritAtk, "1000", true},
        {2, kCritAtk, "1000", false},
        {3, kCritAtk, "1000", false},
        {3, kCritAtk, " 1000", true},
        {4, kCritDef, "800", true},
        {4, kCritDef, "80", false},
        // Monster-only criteria never list a spell or trap, even when the field holds the value.
        {5, kCritAtk, "7777", false},
        {5, kCritAttribute, "光", false},
        {5, kCritLevel, "", false},
        {6, kCritDef, "", false},
        // ...but they admit a card of unrecognised kind.
        {7, kCritLevel, "1", true},
        {7, kCritRace, "兽", true},
        {7, kCritAtk, "1000", true},
        {7, kCritLevel, "", true},
        // 无限制 is containment in every field of the kind's list.
        {3, kCritAny, "12", true},  // level 12
        {4, kCritAny, "12", true},  // attack 1200
        {6, kCritAny, "12", true},  // number 312
        {2, kCritAny, "12", false},
        {8, kCritAny, "12", false},
        {1, kCritAny, "怪兽", true},
        {5, kCritAny, "怪兽", false},
        {1, kCritAny, "秘文", false},  // a normal monster's effect is not searched
        {3, kCritAny, "秘文", true},   // a fusion monster's is
        {5, kCritAny, "龙", true},     // a spell's race field is searched
        {5, kCritAny, "7777", false},  // its attack field is not
        {5, kCritAny, "光", false},    // nor its attribute
        {6, kCritAny, "破坏", true},
        // Unrecognised kind: 无限制 with a non-empty value never lists it, with an empty one it does.
        {7, kCritAny, "怪物", false},
        {7, kCritAny, "1000", false},
        {7, kCritAny, "", true},
        // Name: either name; a card with an empty Japanese name is still found by its Chinese name.
        {2, kCritName, "日名", true},
        {2, kCritName, "野兽", true},
        {1, kCritName, "战士", true},
        {3, kCritName, "战士", false},
        // Rarity: containment.
        {2, kCritRarity, "银字", true},
        {1, kCritRarity, "银字", false},
        {3, kCritRarity, "", true},
        // Effect speed: spells, traps and effect monsters only.
        {2, kCritEffectSpeed, "1", true},
        {6, kCritEffectSpeed, "1", true},
        {8, kCritEffectSpeed, "1", false},
        {1, kCritEffectSpeed, "", false},
        {7, kCritEffectSpeed, "", false},
        // Spell type, trap type.
        {5, kCritSpellType, "速攻", true},
        {6, kCritSpellType, "", false},
        {6, kCritTrapType, "普通", true},
        {5, kCritTrapType, "", false},
        // Effect: every kind but the normal monster; an unrecognised kind passes its gate.
        {2, kCritEffect, "破坏", true},
        {1, kCritEffect, "", false},
        {1, kCritEffect, "秘文", false},
        {7, kCritEffect, "", true},
        {4, kCritEffect, "", true},
        // Codes outside the criteria pass nothing.
        {2, kCriterionCount, "", false},
        {2, -1, "", false},
        {2, 100, "破坏", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(PassesCriterion(m_cards.Slice(r.card - 1), r.code, G(r.value)), r.expected)
            << "card #" << r.card << " code " << r.code << " value \"" << r.value << "\"";
    }
}

TEST_F(TrapCardsTest, PackStage) {
    struct Row {
        bool all;
        const char* pack;
        std::vector<int> expected;
    };
    const Row rows[] = {
        {true, "", All()},         {true, "301", All()},  // entry 0 current: the text is not looked at
        {false, "301", {0, 5, 6}}, {false, "其他", {4}},
        {false, "DL1", {2}},       {false, "DL", {}},  // equality, not containment
        {false, "999", {}},                            // a text no card carries
        {false, "", {}},
    };
    for (const Row& r : rows) {
        SSearchRequest request;
        request.bAllPacks = r.all;
        const std::string pack = G(r.pack);
        request.strPack = pack;
        std::vector<int> matches = {42};
        RunPackStage(m_cards, request, matches);
        EXPECT_EQ(matches, r.expected) << (r.all ? "all packs" : r.pack);
    }
}

TEST_F(TrapCardsTest, KindStageKeepsTheOrderOfThePackMatches) {
    struct Row {
        bool all;
        const char* kind;
        std::vector<int> input;
        std::vector<int> expected;
    };
    const Row rows[] = {
        {true, "", {0, 5, 6}, {0, 5, 6}},
        {false, "普通怪兽", All(), {0}},  // not #7, whose kind has a trailing blank
        {false, "普通怪兽 ", All(), {6}},
        {false, "效果怪兽", All(), {1, 7}},
        {false, "效果怪兽", {0, 5, 6}, {}},
        {false, "陷阱", {0, 5, 6}, {5}},
        {false, "怪兽", All(), {}},
        {false, "魔法", {}, {}},
    };
    for (const Row& r : rows) {
        SSearchRequest request;
        request.bAllKinds = r.all;
        const std::string kind = G(r.kind);
        request.strKind = kind;
        std::vector<int> matches = {42};
        RunKindStage(m_cards, request, r.input, matches);
        EXPECT_EQ(matches, r.expected) << (r.all ? "all kinds" : r.kind);
    }
}

TEST_F(TrapCardsTest, CriterionStageOutsideTheCodesFindsNothing) {
    for (int code : {-1, kCriterionCount, kCriterionCount + 1, 1000}) {
        std::vector<int> results = {42};
        RunCriterionStage(m_cards, code, "", All(), results);
        EXPECT_TRUE(results.empty()) << "code " << code;
    }
}

TEST_F(TrapCardsTest, RunSearchRebuildsAllThreeLists) {
    std::vector<int> packMatches = {7, 7}, kindMatches = {7}, results = {1, 2, 3};

    SSearchRequest everything;  // 全部卡包, 全部卡种, 无限制, empty value
    RunSearch(m_cards, everything, packMatches, kindMatches, results);
    EXPECT_EQ(packMatches, All());
    EXPECT_EQ(kindMatches, All());
    EXPECT_EQ(results, All());

    const std::string pack = "301", value = "1000";
    SSearchRequest request;
    request.bAllPacks = false;
    request.strPack = pack;
    request.nCode = kCritAtk;
    request.strValue = value;
    RunSearch(m_cards, request, packMatches, kindMatches, results);
    EXPECT_EQ(packMatches, (std::vector<int>{0, 5, 6}));
    EXPECT_EQ(kindMatches, (std::vector<int>{0, 5, 6}));
    EXPECT_EQ(results, (std::vector<int>{0, 6}));

    const std::string kind = G("效果怪兽"), speed = "2";
    request = SSearchRequest{};
    request.bAllKinds = false;
    request.strKind = kind;
    request.nCode = kCritEffectSpeed;
    request.strValue = speed;
    RunSearch(m_cards, request, packMatches, kindMatches, results);
    EXPECT_EQ(kindMatches, (std::vector<int>{1, 7}));
    EXPECT_EQ(results, (std::vector<int>{7}));

    request.nCode = -1;
    RunSearch(m_cards, request, packMatches, kindMatches, results);
    EXPECT_EQ(kindMatches, (std::vector<int>{1, 7}));
    EXPECT_TRUE(results.empty());
}

// The search looks first at the field where the prefilter found the value's bytes; wherever those
// bytes sit, the card passes exactly when the whole test passes it. Each card is searched loaded
// and streamed, and the criterion is asked with every offset at which the bytes begin.
TEST(SearchHitTest, WhereverTheBytesSitTheResultIsTheWholeTest) {
    struct Row {
        const char* line;  // UTF-8, one card
        int code;
        const char* value;  // UTF-8
        bool expected;
    };
    const Row rows[] = {
        // In a field the kind's list searches.
        {"普通怪兽^青眼白龙^8^光^龙^3000^2500^^^^DL1^^1^^平卡N", kCritAny, "龙", true},
        // Only in a normal monster's effect, which is not searched.
        {"普通怪兽^战士^4^光^战士^1000^900^^^^301^召唤龙^2^^平卡N", kCritAny, "龙", false},
        // First in that effect, then in the Japanese name, which is.
        {"普通怪兽^战士^4^光^战士^1000^900^^^^301^召唤龙^3^白龙^平卡N", kCritAny, "龙", true},
        // A spell's attribute is not searched, its race is.
        {"魔法^火球^^龙^^^^2^速攻^^其他^伤害^5^^", kCritAny, "龙", false},
        {"魔法^火球^^龙^海龙^^^2^速攻^^其他^伤害^6^^", kCritAny, "龙", true},
        // 拚 is DE D5, the trail of 兽 and the lead of 战: first found off a character boundary in
        // a searched field, then as a character of its own, or never.
        {"普通怪兽^兽战士^4^光^拚^1000^900^^^^301^^7^^", kCritAny, "拚", true},
        {"普通怪兽^兽战士^4^光^兽^1000^900^^^^301^^8^^", kCritAny, "拚", false},
        {"普通怪兽^兽战士^4^光^兽^1000^900^^^^301^^9^^", kCritRace, "拚", false},
        // Across a separator, or starting on one: no field contains it.
        {"普通怪兽^龙^4^光^龙^1000^900^^^^301^^10^^", kCritAny, "光^龙", false},
        {"普通怪兽^龙^4^光^龙^1000^900^^^^301^^11^^", kCritAny, "^龙", false},
        // One field's criterion: first in the name, which it does not read, then in its field.
        {"效果怪兽^龙骑士^4^光^战士^1800^1200^1^^^302^^12^^", kCritRace, "龙", false},
        {"效果怪兽^龙骑士^4^光^龙^1800^1200^1^^^302^^13^^", kCritRace, "龙", true},
        // Equality is not containment; a gate that shuts out the kind shuts it out.
        {"效果怪兽^骑士^4^光^龙^10000^1200^1^^^302^^14^^", kCritAtk, "1000", false},
        {"普通怪兽^骑士^4^光^龙^1000^1200^^^^302^龙之力^15^^", kCritEffect, "龙", false},
        // An unrecognised kind never matches a value.
        {"普通怪兽 ^龙^4^光^龙^1000^900^^^^301^^16^^", kCritAny, "龙", false},
    };
    for (const Row& r : rows) {
        const std::string bytes = G(r.line) + "\n";
        const std::string value = G(r.value);
        SCOPED_TRACE(std::string(r.line) + " code " + std::to_string(r.code) + " value \"" + r.value + "\"");
        CCardArray cards;
        cards.LoadFromBytes(bytes);
        ASSERT_EQ(cards.GetSize(), 1);
        EXPECT_EQ(PassesCriterion(cards.Slice(0), r.code, value), r.expected);
        const std::string_view line = cards.Line(0);
        for (std::size_t at = line.find(value); at != std::string_view::npos; at = line.find(value, at + 1))
            EXPECT_EQ(PassesCriterion(cards.Slice(0), r.code, value, at), r.expected) << "offset " << at;

        SSearchRequest request;
        request.nCode = r.code;
        request.strValue = value;
        std::vector<int> packMatches, kindMatches, results;
        RunSearch(cards, request, packMatches, kindMatches, results);
        EXPECT_EQ(results.size(), r.expected ? 1u : 0u) << "loaded";
        int streamed = 0;
        StreamSearch(bytes, request, [&](long long, const SCardSlice&) {
            ++streamed;
            return true;
        });
        EXPECT_EQ(streamed, r.expected ? 1 : 0) << "streamed";
    }
}

// The criterion stage over a loaded file gives, for every criterion and value and whatever list of
// positions it is handed, exactly the cards that the test of one card passes, in the list's order.
// The awkward lines sit among lines that hold few of the values, after runs of many lengths and
// then together, so that the stage passes over runs of lines long and short.
TEST(CriterionStageTest, EqualsTheTestOfEachListedCard) {
    const std::string longName(300, 'N');  // longer than a field's byte length can tell
    const std::string awkward[] = {
        G("普通怪兽^兽战士^4^光^兽^1000^900^^^^301^^1^^平卡N"),        // 拚 only across 兽 and 战
        G("普通怪兽^战士^4^光^战士^1000^900^^^^301^召唤龙^2^^平卡N"),  // 龙 in an effect not searched
        G("魔法^火球^^光^龙^1000^^2^速攻^^其他^伤害^3^^"),             // monster fields of a spell
        G("效果怪兽^拚^4^暗^龙^1800^1000^1^^^302^拚^4^白龙^银字R"),
        G("普通怪兽 ^龙^4^光^龙^1000^900^^^^301^^5^^"),                           // unrecognised kind
        G("效果怪兽^龙^4^光^龙^1000^1000^1^^^302^^6^" + longName + "龙^金字UR"),  // kept on the side
        G("融合怪兽^长效果^8^光^龙^2500^2000^^^^DL1^") + std::string(400, 'E') + G("龙^7^^"),
        G("效果怪兽^龙战士^4"),  // fewer fields
        G("陷阱^落穴^^^^^^1^^普通^301^破坏^9^^"),
        "",
        G("龙"),
        G("效果怪兽^龙^4^光^龙^1000^1000^1^^^302^^10^^"),  // the short layout
    };
    const std::string filler = G("陷阱^空白^^^^^^^^^DL1^^0^^");
    std::string bytes;
    std::vector<int> awkwardAt;  // positions
    int lines = 0;
    auto addLine = [&](const std::string& line) {
        if (line != filler) awkwardAt.push_back(lines);
        bytes += line + "\r\n";
        ++lines;
    };
    // Runs of every length near where the stage changes how it passes over lines.
    const int runs[] = {0,   1,   2,   254, 255, 256, 257, 258, 259, 260, 263, 264,  265,  271,
                        272, 273, 287, 288, 289, 510, 511, 512, 513, 514, 600, 1000, 1500, 2100};
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        for (int k = 0; k < runs[i]; ++k) addLine(filler);
        addLine(awkward[i % std::size(awkward)]);
    }
    for (const std::string& line : awkward) addLine(line);
    for (int i = 0; i < 300; ++i) addLine(filler);
    bytes += awkward[0];  // the last line has no line end
    awkwardAt.push_back(lines);
    CCardArray cards;
    cards.LoadFromBytes(bytes);
    const int n = cards.GetSize();

    // Out of order, or twice, a list is short: each card is looked at from its own line on.
    std::vector<int> all, odd, even, reversed, repeated;
    for (int pos = 0; pos < n; ++pos) {
        all.push_back(pos);
        (pos % 2 ? odd : even).push_back(pos);
    }
    for (int pos : awkwardAt) {
        reversed.insert(reversed.begin(), {pos, pos + 1});
        repeated.insert(repeated.end(), {pos, pos});
    }
    std::vector<int> outside = {-7, -1};
    outside.insert(outside.end(), odd.begin(), odd.end());
    outside.insert(outside.end(), {n, n + 3});
    const std::vector<int>* lists[] = {&all, &odd, &even, &outside, &reversed, &repeated};

    const std::string values[] = {
        G("龙"),
        G("拚"),
        G("光^龙"),
        "4",
        "1000",
        G("普通"),
        "1",
        G("破坏"),
        G("平卡"),
        G("怪兽"),
        "N",
        longName,
        "NN" + G("龙"),
        G("平卡N\r\n普通"),
        G("银字R"),
        "E" + G("龙"),
        "0",
        G("白龙^银字"),
        G("龙\n白"),  // across the two names as a search by name reads them
        "\n",
    };
    // In one thread, and shared between two from the shortest list on.
    for (const std::size_t share : {SIZE_MAX, std::size_t{2}}) {
        const std::size_t before = SetMinCardsToShare(share);
        for (int code = kCritAny; code < kCriterionCount; ++code) {
            for (const std::string& value : values) {
                for (const std::vector<int>* list : lists) {
                    std::vector<int> expected;
                    for (int pos : *list) {
                        if (cards.IsValidIndex(pos) && PassesCriterion(cards.Slice(pos), code, value))
                            expected.push_back(pos);
                    }
                    std::vector<int> results = {42};
                    RunCriterionStage(cards, code, value, *list, results);
                    EXPECT_EQ(results, expected)
                        << "code " << code << " value " << Hex(value) << ", list of " << list->size()
                        << " from " << (list->empty() ? 0 : list->front()) << ", shared from " << share;
                }
            }
        }
        SetMinCardsToShare(before);
    }
}

}  // namespace
