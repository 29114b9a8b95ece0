// The fixed vocabulary of card field values and of the search's field criteria. Each text is
// written once in UTF-8 here and converted to GBK once, at first use, for comparisons.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct SVocabText {
    std::string_view utf8;  // for display
    std::string gbk;        // for comparison with field bytes
};

enum ECardKind : int {
    kKindNormalMonster = 0,  // 普通怪兽
    kKindFusionMonster,      // 融合怪兽
    kKindRitualMonster,      // 仪式怪兽
    kKindEffectMonster,      // 效果怪兽
    kKindSpell,              // 魔法
    kKindTrap,               // 陷阱
    kKindUnknown,            // anything else, including a kind with a trailing blank
};
constexpr int kKindCount = 6;

// Search criterion codes (item data of the field combo).
enum ECriterion : int {
    kCritAny = 0,      // 无限制
    kCritRarity,       // 罕贵度
    kCritName,         // 卡名
    kCritLevel,        // 星级
    kCritAttribute,    // 属性
    kCritRace,         // 种族
    kCritAtk,          // 攻
    kCritDef,          // 防
    kCritEffectSpeed,  // 效果速度
    kCritSpellType,    // 魔法种类
    kCritTrapType,     // 陷阱种类
    kCritEffect,       // 效果
};
constexpr int kCriterionCount = 12;

struct SVocabulary {
    std::array<SVocabText, kKindCount> kinds;
    SVocabText allKinds;                                      // 全部卡种
    SVocabText allPacks;                                      // 全部卡包
    std::vector<SVocabText> packs;                            // pack codes, "其他" last
    std::array<SVocabText, kCriterionCount> criterionLabels;  // by code
    std::vector<SVocabText> attributes, races, rarities, spellTypes, trapTypes, effectSpeeds, levels;
};

const SVocabulary& Vocabulary();

// Kind of a kind field, by whole-text equality.
ECardKind KindOf(std::string_view kindField);
inline bool IsMonster(ECardKind k) {
    return k <= kKindEffectMonster;
}

// Whether a criterion takes its value from the value list (the others take free text).
bool IsListCriterion(int code);
// The value list of a list criterion; empty for free-text criteria.
const std::vector<SVocabText>& CriterionValues(int code);
// Criterion codes offered for a kind selection index (0 = all kinds, 1..6 = the kinds in
// combo order); empty for other indices.
const std::vector<int>& CriteriaForKindIndex(int kindIndex);
