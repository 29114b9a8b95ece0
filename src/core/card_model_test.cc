// The card model's tables against the lists of the card, the criteria and the kinds as the
// program's users know them: labels, codes, value lists, gates, the fields each kind searches and
// shows. Each list is written here as it is documented, in words, not read back from the tables.
#include "core/card_model.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/gbk_test_util.h"

namespace {

using Labels = std::vector<std::string_view>;

TEST(CardModelTest, FieldsInLineOrderWithTheirLabels) {
    const Labels labels = {"卡种",     "中文名",   "星级", "属性", "种族", "攻",     "防",    "效果速度",
                           "魔法种类", "陷阱种类", "卡包", "效果", "",     "日文名", "罕贵度"};
    ASSERT_EQ(labels.size(), static_cast<std::size_t>(kFieldCount));
    for (int f = 1; f <= kFieldCount; ++f) EXPECT_EQ(kFieldTable[f].label, labels[f - 1]) << "field " << f;
}

TEST(CardModelTest, CriteriaByCode) {
    struct SCriterion {
        std::string_view label;
        Labels values;  // empty: free text
        Labels gate;    // the kinds considered; "?" an unrecognised kind
    };
    const Labels all = {"普通怪兽", "融合怪兽", "仪式怪兽", "效果怪兽", "魔法", "陷阱", "?"};
    const Labels notSpellTrap = {"普通怪兽", "融合怪兽", "仪式怪兽", "效果怪兽", "?"};
    const std::vector<SCriterion> criteria = {
        {"无限制", {}, all},
        {"罕贵度", {"平卡N", "平罕NR", "银字R", "面闪SR", "金字UR", "爆闪PR", "银碎SER", "立体UTR"}, all},
        {"卡名", {}, all},
        {"星级", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, notSpellTrap},
        {"属性", {"光", "地", "暗", "水", "风", "炎", "神"}, notSpellTrap},
        {"种族",
         {"战士",   "不死", "恶魔", "兽",   "兽战士", "恐龙", "鱼",   "机械", "水", "天使",
          "魔法师", "炎",   "雷",   "爬虫", "植物",   "昆虫", "岩石", "海龙", "鸟", "龙"},
         notSpellTrap},
        {"攻", {}, notSpellTrap},
        {"防", {}, notSpellTrap},
        {"效果速度", {"1", "2", "3"}, {"效果怪兽", "魔法", "陷阱"}},
        {"魔法种类", {"普通", "速攻", "永久", "地形", "装备"}, {"魔法"}},
        {"陷阱种类", {"普通", "反击", "永久", "装备"}, {"陷阱"}},
        {"效果", {}, {"融合怪兽", "仪式怪兽", "效果怪兽", "魔法", "陷阱", "?"}},
    };
    ASSERT_EQ(criteria.size(), static_cast<std::size_t>(kCriterionCount));
    for (int code = 0; code < kCriterionCount; ++code) {
        const SCriterion& c = criteria[code];
        EXPECT_EQ(kCriterionTable[code].label, c.label) << "code " << code;
        EXPECT_EQ(CriterionNamed(c.label), code);
        EXPECT_EQ(IsListCriterion(code), !c.values.empty()) << c.label;
        Labels values;
        for (const SVocabText& value : CriterionValues(code)) values.push_back(value.utf8);
        EXPECT_EQ(values, c.values) << c.label;
        Labels gate;
        for (int kind = 0; kind <= kKindCount; ++kind) {
            if (kCriterionTable[code].gate & KindBit(static_cast<ECardKind>(kind)))
                gate.push_back(kind == kKindUnknown ? "?" : kKindTable[kind].text);
        }
        EXPECT_EQ(gate, c.gate) << c.label;
    }
    // Numbers name the criteria too; the whole-field names are for terms.
    EXPECT_EQ(CriterionNamed("11"), kCritEffect);
    EXPECT_EQ(CriterionNamed("03"), kCritLevel);
    EXPECT_EQ(CriterionNamed("12"), -1);
    EXPECT_EQ(CriterionNamed("卡种"), kTermKind);
    EXPECT_EQ(CriterionNamed("卡包"), kTermPack);
    EXPECT_EQ(CriterionNamed("编号"), kTermNumber);
    EXPECT_EQ(CriterionNamed("卡"), -1);
    // The output keys name them too, where one field is what the name tests, and 无限制 and 卡名
    // have keys of their own; a key is read in any case.
    const char* const keys[kTermNameCount] = {
        "any",          "rarity",     "name",      "level",  "attribute", "race", "atk",    "def",
        "effect_speed", "spell_type", "trap_type", "effect", "kind",      "pack", "number",
    };
    for (int name = 0; name < kTermNameCount; ++name) {
        EXPECT_EQ(CriterionKey(name), keys[name]) << kCriterionTable[name].label;
        EXPECT_EQ(CriterionNamed(keys[name]), name) << keys[name];
    }
    EXPECT_EQ(CriterionNamed("ATK"), kCritAtk);
    EXPECT_EQ(CriterionNamed("Effect_Speed"), kCritEffectSpeed);
    EXPECT_EQ(CriterionNamed(""), -1);
    EXPECT_EQ(CriterionNamed("name_cn"), -1);
    EXPECT_EQ(CriterionNamed("atk "), -1);
}

TEST(CardModelTest, KindsWithTheirCriteriaSearchedFieldsAndInformationLines) {
    struct SKind {
        std::string_view text;
        Labels criteria;       // the field combo's entries
        std::vector<int> any;  // fields 无限制 searches, by index, in order
        Labels lines;          // the information text's labels
    };
    const Labels normalCriteria = {"无限制", "罕贵度", "卡名", "星级", "属性", "种族", "攻", "防"};
    Labels fusionCriteria = normalCriteria, effectCriteria = normalCriteria;
    fusionCriteria.push_back("效果");
    effectCriteria.insert(effectCriteria.end(), {"效果速度", "效果"});
    const Labels monsterLines = {
        "卡包:", "日文名:", "中文名:", "罕贵度:", "卡种:", "属性:", "种族:", "攻:", "防:"};
    Labels fusionLines = monsterLines, effectLines = monsterLines;
    fusionLines.push_back("效果:");
    effectLines.insert(effectLines.end(), {"效果速度:", "效果:"});
    const std::vector<int> fusionAny = {7, 6, 11, 2, 14, 15, 1, 13, 4, 12, 3, 5};
    const std::vector<SKind> kinds = {
        {"普通怪兽", normalCriteria, {7, 6, 11, 14, 15, 2, 1, 13, 4, 3, 5}, monsterLines},
        {"融合怪兽", fusionCriteria, fusionAny, fusionLines},
        {"仪式怪兽", fusionCriteria, fusionAny, fusionLines},
        {"效果怪兽", effectCriteria, {7, 6, 11, 14, 15, 2, 1, 13, 4, 8, 12, 3, 5}, effectLines},
        {"魔法",
         {"无限制", "罕贵度", "卡名", "效果速度", "魔法种类", "效果"},
         {11, 2, 1, 14, 15, 9, 13, 8, 12, 5},
         {"卡包:", "日文名:", "中文名:", "罕贵度:", "卡种:", "效果速度:", "魔法种类:", "效果:"}},
        {"陷阱",
         {"无限制", "罕贵度", "卡名", "效果速度", "陷阱种类", "效果"},
         {11, 2, 1, 14, 15, 10, 13, 8, 12, 5},
         {"卡包:", "日文名:", "中文名:", "罕贵度:", "卡种:", "效果速度:", "陷阱种类:", "效果:"}},
        {"", {}, {}, {}},  // unrecognised: offered nothing, found by no text, shows no text
    };
    ASSERT_EQ(kinds.size(), kKindTable.size());
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const SKind& expected = kinds[k];
        const SKindInfo& kind = kKindTable[k];
        EXPECT_EQ(kind.text, expected.text);
        Labels criteria;
        for (int code : CriteriaForKindIndex(static_cast<int>(k) + 1))
            criteria.push_back(kCriterionTable[code].label);
        EXPECT_EQ(criteria, expected.criteria) << expected.text;
        EXPECT_EQ(std::vector<int>(kind.anyFields.begin(), kind.anyFields.end()), expected.any)
            << expected.text;
        std::vector<std::string> lines;
        for (ECardField f : kind.infoLines) lines.push_back(std::string(kFieldTable[f].label) + ":");
        EXPECT_EQ(lines, std::vector<std::string>(expected.lines.begin(), expected.lines.end()))
            << expected.text;
    }
    // 全部卡种 offers every criterion, in code order.
    Labels all;
    for (int code : CriteriaForKindIndex(0)) all.push_back(kCriterionTable[code].label);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kCriterionCount));
    for (int code = 0; code < kCriterionCount; ++code) EXPECT_EQ(all[code], kCriterionTable[code].label);
    EXPECT_TRUE(CriteriaForKindIndex(kKindCount + 1).empty());
    EXPECT_TRUE(CriteriaForKindIndex(-1).empty());
}

TEST(CardModelTest, ResultColumns) {
    const Labels headings = {"日文名", "中文名", "卡种", "属性", "卡包", "攻", "防"};
    const bool monsterOnly[] = {false, false, false, true, false, true, true};
    for (int col = 0; col < kColumnCount; ++col) {
        EXPECT_EQ(kFieldTable[kColumnTable[col].field].label, headings[col]) << "column " << col;
        EXPECT_EQ(kColumnTable[col].monsterOnly, monsterOnly[col]) << "column " << col;
    }
    for (int kind = 0; kind <= kKindCount; ++kind) {
        EXPECT_EQ(IsMonster(static_cast<ECardKind>(kind)), kind <= kKindEffectMonster) << "kind " << kind;
    }
}

}  // namespace

// A kind field is one of the kinds only when it is that name exactly: a name cut short, grown, or
// differing in one byte anywhere is no kind.
TEST(CardModelTest, KindOfTellsOnlyTheExactNames) {
    const struct {
        const char* kind;  // UTF-8
        ECardKind expected;
    } rows[] = {
        {"普通怪兽", kKindNormalMonster},
        {"融合怪兽", kKindFusionMonster},
        {"仪式怪兽", kKindRitualMonster},
        {"效果怪兽", kKindEffectMonster},
        {"魔法", kKindSpell},
        {"陷阱", kKindTrap},
        {"效果怪兽 ", kKindUnknown},
        {" 魔法", kKindUnknown},
        {"效果", kKindUnknown},
        {"怪兽", kKindUnknown},
        {"魔法卡", kKindUnknown},
        {"", kKindUnknown},
        {"效果怪物", kKindUnknown},
        {"陷阱陷阱", kKindUnknown},
        {"魔法魔法魔法", kKindUnknown},
    };
    for (const auto& row : rows) EXPECT_EQ(KindOf(G(row.kind)), row.expected) << row.kind;
    // One byte changed at each place of each name.
    for (int k = 0; k < kKindCount; ++k) {
        const std::string name = Vocabulary().kinds[k].gbk;
        for (std::size_t i = 0; i < name.size(); ++i) {
            std::string changed = name;
            changed[i] = static_cast<char>(changed[i] ^ 1);
            EXPECT_EQ(KindOf(changed), kKindUnknown) << k << " byte " << i;
        }
        EXPECT_EQ(KindOf(name + '\0'), kKindUnknown) << k;
        EXPECT_EQ(KindOf(name.substr(0, name.size() - 1)), kKindUnknown) << k;
    }
}
