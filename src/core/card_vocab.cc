/*
 * Holds the fixed words of the card database in UTF-8 and GBK, and answers questions about them:
 * which kind a field names, which values a criterion offers and which criteria suit a kind. The
 * words are built once, on the first call of Vocabulary, and everything else reads that one
 * object. The lists are handed out as references to static data, so callers can keep them without
 * copying. Positions carry meaning in the kinds, so their order has to follow the enumeration.
 */
#include "core/card_vocab.h"

#include <initializer_list>

#include "core/gbk.h"

namespace {

// The callers here pass string literals, which last as long as the program, so the UTF-8 text
// stays readable whether or not the member copies it.
SVocabText Text(std::string_view utf8) {
    return SVocabText{utf8, gbk::Literal(utf8)};
}

std::vector<SVocabText> Texts(std::initializer_list<std::string_view> utf8) {
    std::vector<SVocabText> out;
    out.reserve(utf8.size());
    for (std::string_view t : utf8) out.push_back(Text(t));
    return out;
}

SVocabulary Build() {
    SVocabulary v;
    // KindOf casts a position in this list to ECardKind, so the order must be that of the
    // enumeration: a match at position 4, 魔法, is returned as the value 4.
    v.kinds = {Text("普通怪兽"), Text("融合怪兽"), Text("仪式怪兽"),
               Text("效果怪兽"), Text("魔法"),     Text("陷阱")};
    v.allKinds = Text("全部卡种");
    v.allPacks = Text("全部卡包");
    v.packs = Texts({"DL1", "DL2", "DL3", "DL4", "DL5", "301", "302", "303", "304", "305", "306", "307",
                     "308", "309", "SOD", "RDS", "FET", "其他"});
    // In the same order as the criteria in kAll below, from 无限制 for kCritAny to 效果 for
    // kCritEffect.
    v.criterionLabels = {Text("无限制"),   Text("罕贵度"),   Text("卡名"),     Text("星级"),
                         Text("属性"),     Text("种族"),     Text("攻"),       Text("防"),
                         Text("效果速度"), Text("魔法种类"), Text("陷阱种类"), Text("效果")};
    // 水 and 炎 are also races, and 普通, 永久 and 装备 are both spell and trap types, so a value
    // identifies something only together with its criterion.
    v.attributes = Texts({"光", "地", "暗", "水", "风", "炎", "神"});
    v.races = Texts({"战士",   "不死", "恶魔", "兽",   "兽战士", "恐龙", "鱼",   "机械", "水", "天使",
                     "魔法师", "炎",   "雷",   "爬虫", "植物",   "昆虫", "岩石", "海龙", "鸟", "龙"});
    v.rarities = Texts({"平卡N", "平罕NR", "银字R", "面闪SR", "金字UR", "爆闪PR", "银碎SER", "立体UTR"});
    v.spellTypes = Texts({"普通", "速攻", "永久", "地形", "装备"});
    v.trapTypes = Texts({"普通", "反击", "永久", "装备"});
    v.effectSpeeds = Texts({"1", "2", "3"});
    v.levels = Texts({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"});
    return v;
}

}  // namespace

const SVocabulary& Vocabulary() {
    // Built on first use, so a caller that runs during static initialisation still finds it
    // complete; the language also makes concurrent first calls wait for one build.
    static const SVocabulary vocabulary = Build();
    return vocabulary;
}

ECardKind KindOf(std::string_view kindField) {
    const SVocabulary& v = Vocabulary();
    for (int k = 0; k < kKindCount; ++k) {
        if (gbk::Equals(kindField, v.kinds[k].gbk)) return static_cast<ECardKind>(k);
    }
    // BuildInfoText uses the result as an index into kKindTable without a check, so this value
    // needs a row there, one with no information lines.
    return kKindUnknown;
}

// True for exactly the seven codes to which CriterionValues gives a list of its own; a criterion
// added to one switch belongs in the other too.
bool IsListCriterion(int code) {
    switch (code) {
        case kCritRarity:
        case kCritLevel:
        case kCritAttribute:
        case kCritRace:
        case kCritEffectSpeed:
        case kCritSpellType:
        case kCritTrapType:
            return true;
        default:
            return false;
    }
}

const std::vector<SVocabText>& CriterionValues(int code) {
    const SVocabulary& v = Vocabulary();
    // Static because a reference to it is returned. Codes without a list, such as kCritName, and
    // codes out of range both get this empty one.
    static const std::vector<SVocabText> kNone;
    switch (code) {
        case kCritRarity:
            return v.rarities;
        case kCritLevel:
            return v.levels;
        case kCritAttribute:
            return v.attributes;
        case kCritRace:
            return v.races;
        case kCritEffectSpeed:
            return v.effectSpeeds;
        case kCritSpellType:
            return v.spellTypes;
        case kCritTrapType:
            return v.trapTypes;
        default:
            return kNone;
    }
}

const std::vector<int>& CriteriaForKindIndex(int kindIndex) {
    static const std::vector<int> kAll = {kCritAny,         kCritRarity,    kCritName,     kCritLevel,
                                          kCritAttribute,   kCritRace,      kCritAtk,      kCritDef,
                                          kCritEffectSpeed, kCritSpellType, kCritTrapType, kCritEffect};
    // The kinds differ in what they add to this list: fusion and ritual monsters add the effect,
    // effect monsters the effect speed as well. Spells and traps drop the level, attribute, race,
    // attack and defence criteria and take their own type instead.
    static const std::vector<int> kNormal = {kCritAny,       kCritRarity, kCritName, kCritLevel,
                                             kCritAttribute, kCritRace,   kCritAtk,  kCritDef};
    static const std::vector<int> kFusionRitual = {kCritAny,   kCritRarity,    kCritName,
                                                   kCritLevel, kCritAttribute, kCritRace,
                                                   kCritAtk,   kCritDef,       kCritEffect};
    static const std::vector<int> kEffect = {kCritAny,         kCritRarity, kCritName, kCritLevel,
                                             kCritAttribute,   kCritRace,   kCritAtk,  kCritDef,
                                             kCritEffectSpeed, kCritEffect};
    static const std::vector<int> kSpell = {kCritAny,         kCritRarity,    kCritName,
                                            kCritEffectSpeed, kCritSpellType, kCritEffect};
    static const std::vector<int> kTrap = {kCritAny,         kCritRarity,   kCritName,
                                           kCritEffectSpeed, kCritTrapType, kCritEffect};
    static const std::vector<int> kNone;
    // Index 0 is 全部卡种; the kinds follow in their own order.
    switch (kindIndex) {
        case 0:
            return kAll;
        case 1 + kKindNormalMonster:
            return kNormal;
        case 1 + kKindFusionMonster:
        case 1 + kKindRitualMonster:
            return kFusionRitual;
        case 1 + kKindEffectMonster:
            return kEffect;
        case 1 + kKindSpell:
            return kSpell;
        case 1 + kKindTrap:
            return kTrap;
        // Negative indexes and those past the trap entry end here, with no criteria to offer.
        default:
            return kNone;
    }
}
