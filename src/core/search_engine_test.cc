#include "core/search_engine.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/card_record.h"
#include "core/gbk.h"
#include "support/gbk_test_util.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Which fields each criterion looks at, and which kinds its gate lets through, checked on
// "marker" cards: field i of every card holds the text m<ii>, so a value finds a card exactly
// when the criterion reads that field.

struct SKindCase {
    const char* kind;         // UTF-8 kind text
    const char* gates;        // codes 0..11: '1' when the gate admits the kind
    std::set<int> anyFields;  // fields criterion 0 searches
};

const SKindCase kKinds[] = {
    // kind, gates of codes 0 to 11, fields of criterion 0
    {"普通怪兽", "111111110000", {7, 6, 11, 14, 15, 2, 1, 13, 4, 3, 5}},
    {"融合怪兽", "111111110001", {7, 6, 11, 2, 14, 15, 1, 13, 4, 12, 3, 5}},
    {"仪式怪兽", "111111110001", {7, 6, 11, 2, 14, 15, 1, 13, 4, 12, 3, 5}},
    {"效果怪兽", "111111111001", {7, 6, 11, 14, 15, 2, 1, 13, 4, 8, 12, 3, 5}},
    {"魔法", "111000001101", {11, 2, 1, 14, 15, 9, 13, 8, 12, 5}},
    {"陷阱", "111000001011", {11, 2, 1, 14, 15, 10, 13, 8, 12, 5}},
    // Unrecognised kinds: the monster-only gates (3 to 7) and the gate of 11 admit them, the
    // gates of 8, 9 and 10 do not; criterion 0 never finds them by a non-empty value.
    {"普通怪兽 ", "111111110001", {}},
    {"魔法 ", "111111110001", {}},
    {"陷阱 ", "111111110001", {}},
    {"", "111111110001", {}},
};

// Fields tested by codes 1..11 (criterion 0 depends on the kind, above).
const std::set<int> kCriterionFields[] = {
    {}, {15}, {2, 14}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {12},
};

std::string Marker(int field) {
    return "m" + std::string(field < 10 ? "0" : "") + std::to_string(field);
}

class MarkerCardsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string bytes;
        for (const SKindCase& k : kKinds) {
            bytes += G(k.kind);
            for (int f = 2; f <= kFieldCount; ++f) bytes += "^" + Marker(f);
            bytes += "\n";
        }
        g_cards.LoadFromBytes(bytes);
        ASSERT_EQ(g_cards.GetSize(), static_cast<int>(std::size(kKinds)));
    }
};

TEST_F(MarkerCardsTest, EmptyValuePassesExactlyTheGate) {
    for (int pos = 0; pos < g_cards.GetSize(); ++pos) {
        for (int code = 0; code < 12; ++code) {
            EXPECT_EQ(PassesCriterion(g_cards.Slice(pos), code, ""), kKinds[pos].gates[code] == '1')
                << "kind \"" << kKinds[pos].kind << "\" code " << code;
        }
    }
}

TEST_F(MarkerCardsTest, EachCriterionReadsItsFieldsBehindItsGate) {
    for (int pos = 0; pos < g_cards.GetSize(); ++pos) {
        const SKindCase& k = kKinds[pos];
        for (int code = 0; code < 12; ++code) {
            const std::set<int>& fields = code == 0 ? k.anyFields : kCriterionFields[code];
            for (int f = 2; f <= kFieldCount; ++f) {
                const bool expected = k.gates[code] == '1' && fields.count(f) > 0;
                EXPECT_EQ(PassesCriterion(g_cards.Slice(pos), code, Marker(f)), expected)
                    << "kind \"" << k.kind << "\" code " << code << " value in field " << f;
            }
        }
    }
}

TEST_F(MarkerCardsTest, MatchesAnyFieldSearchesTheFieldsOfTheKind) {
    for (int pos = 0; pos < g_cards.GetSize(); ++pos) {
        const SKindCase& k = kKinds[pos];
        const CCardRecord card = g_cards[pos];
        for (int f = 2; f <= kFieldCount; ++f) {
            EXPECT_EQ(card.MatchesAnyField(Marker(f)), k.anyFields.count(f) > 0)
                << "kind \"" << k.kind << "\" value in field " << f;
        }
        // Field 1 is searched for every recognised kind; the kind text finds its own card.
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
    // #1 normal monster whose effect field holds text that criterion 0 must not see
    "普通怪兽^战士甲^1^光^兽战士^1000^900^^^^301^秘文^1^^平卡N",
    // #2
    "效果怪兽^野兽乙^10^暗^兽^10000^0^1^^^302^破坏^2^日名乙^银字R",
    // #3 attack with a leading blank
    "融合怪兽^合体丙^12^地^恐龙^ 1000^2000^^^^DL1^秘文^3^^",
    // #4
    "仪式怪兽^仪式丁^4^水^海龙^1200^800^^^^DL2^^4^^",
    // #5 spell that carries monster fields: race is searched by criterion 0, attribute and attack not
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
        g_cards.LoadFromBytes(bytes);
        ASSERT_EQ(g_cards.GetSize(), static_cast<int>(std::size(kTrapCards)));
    }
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
        {1, 5, "兽", true},
        {2, 5, "兽", true},
        {1, 5, "兽战士", true},
        {2, 5, "兽战士", false},
        {3, 5, "龙", true},
        {4, 5, "龙", true},
        // 拚 is DE D5: the trail of 兽 joined to the lead of 战 in 兽战士. Never a match.
        {1, 5, "拚", false},
        {1, 0, "拚", false},
        {1, 2, "甲", true},
        {1, 2, "士甲", true},
        // Level is equality: 1 does not find 10 or 12.
        {1, 3, "1", true},
        {2, 3, "1", false},
        {3, 3, "1", false},
        {3, 3, "12", true},
        // Attack and defence are equality: 1000 finds neither 10000 nor " 1000".
        {1, 6, "1000", true},
        {2, 6, "1000", false},
        {3, 6, "1000", false},
        {3, 6, " 1000", true},
        {4, 7, "800", true},
        {4, 7, "80", false},
        // Monster-only criteria never list a spell or trap, even when the field holds the value.
        {5, 6, "7777", false},
        {5, 4, "光", false},
        {5, 3, "", false},
        {6, 7, "", false},
        // ...but they admit a card of unrecognised kind.
        {7, 3, "1", true},
        {7, 5, "兽", true},
        {7, 6, "1000", true},
        {7, 3, "", true},
        // Criterion 0 is containment in every field of the kind's list.
        {3, 0, "12", true},  // level 12
        {4, 0, "12", true},  // attack 1200
        {6, 0, "12", true},  // number 312
        {2, 0, "12", false},
        {8, 0, "12", false},
        {1, 0, "怪兽", true},
        {5, 0, "怪兽", false},
        {1, 0, "秘文", false},  // a normal monster's effect is not searched
        {3, 0, "秘文", true},   // a fusion monster's is
        {5, 0, "龙", true},     // a spell's race field is searched
        {5, 0, "7777", false},  // its attack field is not
        {5, 0, "光", false},    // nor its attribute
        {6, 0, "破坏", true},
        // Unrecognised kind: criterion 0 with a non-empty value never lists it, with an empty one it does.
        {7, 0, "怪物", false},
        {7, 0, "1000", false},
        {7, 0, "", true},
        // Name: either name; a card with an empty Japanese name is still found by its Chinese name.
        {2, 2, "日名", true},
        {2, 2, "野兽", true},
        {1, 2, "战士", true},
        {3, 2, "战士", false},
        // Rarity: containment.
        {2, 1, "银字", true},
        {1, 1, "银字", false},
        {3, 1, "", true},
        // Effect speed: spells, traps and effect monsters only.
        {2, 8, "1", true},
        {6, 8, "1", true},
        {8, 8, "1", false},
        {1, 8, "", false},
        {7, 8, "", false},
        // Spell type, trap type.
        {5, 9, "速攻", true},
        {6, 9, "", false},
        {6, 10, "普通", true},
        {5, 10, "", false},
        // Effect: every kind but the normal monster; an unrecognised kind passes its gate.
        {2, 11, "破坏", true},
        {1, 11, "", false},
        {1, 11, "秘文", false},
        {7, 11, "", true},
        {4, 11, "", true},
        // Codes outside 0..11 pass nothing.
        {2, 12, "", false},
        {2, -1, "", false},
        {2, 100, "破坏", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(PassesCriterion(g_cards.Slice(r.card - 1), r.code, G(r.value)), r.expected)
            << "card #" << r.card << " code " << r.code << " value \"" << r.value << "\"";
    }
}

std::vector<int> All() {
    std::vector<int> all;
    for (int pos = 0; pos < g_cards.GetSize(); ++pos) all.push_back(pos);
    return all;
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
        RunPackStage(request, matches);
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
        RunKindStage(request, r.input, matches);
        EXPECT_EQ(matches, r.expected) << (r.all ? "all kinds" : r.kind);
    }
}

TEST_F(TrapCardsTest, CriterionStageOutsideTheCodesFindsNothing) {
    for (int code : {-1, 12, 13, 1000}) {
        std::vector<int> results = {42};
        RunCriterionStage(code, "", All(), results);
        EXPECT_TRUE(results.empty()) << "code " << code;
    }
}

TEST_F(TrapCardsTest, RunSearchRebuildsAllThreeLists) {
    std::vector<int> packMatches = {7, 7}, kindMatches = {7}, results = {1, 2, 3};

    SSearchRequest everything;  // 全部卡包, 全部卡种, 无限制, empty value
    RunSearch(everything, packMatches, kindMatches, results);
    EXPECT_EQ(packMatches, All());
    EXPECT_EQ(kindMatches, All());
    EXPECT_EQ(results, All());

    const std::string pack = "301", value = "1000";
    SSearchRequest request;
    request.bAllPacks = false;
    request.strPack = pack;
    request.nCode = 6;
    request.strValue = value;
    RunSearch(request, packMatches, kindMatches, results);
    EXPECT_EQ(packMatches, (std::vector<int>{0, 5, 6}));
    EXPECT_EQ(kindMatches, (std::vector<int>{0, 5, 6}));
    EXPECT_EQ(results, (std::vector<int>{0, 6}));

    const std::string kind = G("效果怪兽"), speed = "2";
    request = SSearchRequest{};
    request.bAllKinds = false;
    request.strKind = kind;
    request.nCode = 8;
    request.strValue = speed;
    RunSearch(request, packMatches, kindMatches, results);
    EXPECT_EQ(kindMatches, (std::vector<int>{1, 7}));
    EXPECT_EQ(results, (std::vector<int>{7}));

    request.nCode = -1;
    RunSearch(request, packMatches, kindMatches, results);
    EXPECT_EQ(kindMatches, (std::vector<int>{1, 7}));
    EXPECT_TRUE(results.empty());
}

}  // namespace
