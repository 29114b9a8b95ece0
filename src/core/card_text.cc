#include "core/card_text.h"

#include <initializer_list>

#include "core/card_vocab.h"
#include "core/gbk.h"

const std::array<SColumn, kColumnCount> kResultColumns = {{
    {"日文名", 100},
    {"中文名", 100},
    {"卡种", 60},
    {"属性", 60},
    {"卡包", 60},
    {"攻", 50},
    {"防", 50},
}};

namespace {

// Information lines A..M: label and field.
enum ELine { A, B, C, D, E, F, G, H, I, J, K, L, M, kLineCount };

struct SLines {
    std::array<std::string, kLineCount> labels;
    std::array<int, kLineCount> fields;
};

const SLines& Lines() {
    static const SLines lines = [] {
        SLines l;
        const std::pair<std::string_view, int> table[kLineCount] = {
            {"卡包:", kFieldPack},
            {"日文名:", kFieldNameJp},
            {"中文名:", kFieldNameCn},
            {"罕贵度:", kFieldRarity},
            {"卡种:", kFieldKind},
            {"属性:", kFieldAttribute},
            {"种族:", kFieldRace},
            {"攻:", kFieldAtk},
            {"防:", kFieldDef},
            {"效果速度:", kFieldEffectSpeed},
            {"魔法种类:", kFieldSpellType},
            {"陷阱种类:", kFieldTrapType},
            {"效果:", kFieldEffect},
        };
        for (int i = 0; i < kLineCount; ++i) {
            l.labels[i] = gbk::Literal(table[i].first);
            l.fields[i] = table[i].second;
        }
        return l;
    }();
    return lines;
}

void Build(const CCardRecord& card, std::initializer_list<ELine> which, std::string& out) {
    const SLines& lines = Lines();
    std::string text;
    bool first = true;
    for (ELine line : which) {
        if (!first) text += "\r\n";
        first = false;
        text += lines.labels[line];
        text += card.Field(lines.fields[line]);
    }
    out = std::move(text);
}

}  // namespace

std::array<std::string_view, kColumnCount> RowTexts(const CCardRecord& card) {
    const bool monster = IsMonster(KindOf(card.m_strKind));
    return {card.m_strNameJp,
            card.m_strNameCn,
            card.m_strKind,
            monster ? card.m_strAttribute : std::string_view(),
            card.m_strPack,
            monster ? card.m_strAtk : std::string_view(),
            monster ? card.m_strDef : std::string_view()};
}

int RowItemData(const CCardRecord& card) {
    return gbk::Atoi(card.m_strNumber);
}

bool BuildInfoText(const CCardRecord& card, std::string& out) {
    switch (KindOf(card.m_strKind)) {
        case kKindNormalMonster:
            Build(card, {A, B, C, D, E, F, G, H, I}, out);
            return true;
        case kKindFusionMonster:
        case kKindRitualMonster:
            Build(card, {A, B, C, D, E, F, G, H, I, M}, out);
            return true;
        case kKindEffectMonster:
            Build(card, {A, B, C, D, E, F, G, H, I, J, M}, out);
            return true;
        case kKindSpell:
            Build(card, {A, B, C, D, E, J, K, M}, out);
            return true;
        case kKindTrap:
            Build(card, {A, B, C, D, E, J, L, M}, out);
            return true;
        case kKindUnknown:
            return false;
    }
    return false;
}

std::string PicturePathForNumber(int number) {
    return "image/" + std::to_string(number) + ".jpg";
}

std::string PicturePath(const CCardRecord& card) {
    return PicturePathForNumber(gbk::Atoi(card.m_strNumber));
}
