#include "core/card_text.h"

#include <initializer_list>
#include <iterator>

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

// The lines of the information text, each a label and a field.
enum ELine {
    kLinePack,
    kLineNameJp,
    kLineNameCn,
    kLineRarity,
    kLineKind,
    kLineAttribute,
    kLineRace,
    kLineAtk,
    kLineDef,
    kLineEffectSpeed,
    kLineSpellType,
    kLineTrapType,
    kLineEffect,
    kLineCount
};

struct SLines {
    std::array<std::string, kLineCount> labels;
    std::array<int, kLineCount> fields;
};

const SLines& Lines() {
    static const SLines lines = [] {
        struct SLine {
            ELine line;
            std::string_view label;
            int field;
        };
        constexpr SLine kTable[] = {
            {kLinePack, "卡包:", kFieldPack},
            {kLineNameJp, "日文名:", kFieldNameJp},
            {kLineNameCn, "中文名:", kFieldNameCn},
            {kLineRarity, "罕贵度:", kFieldRarity},
            {kLineKind, "卡种:", kFieldKind},
            {kLineAttribute, "属性:", kFieldAttribute},
            {kLineRace, "种族:", kFieldRace},
            {kLineAtk, "攻:", kFieldAtk},
            {kLineDef, "防:", kFieldDef},
            {kLineEffectSpeed, "效果速度:", kFieldEffectSpeed},
            {kLineSpellType, "魔法种类:", kFieldSpellType},
            {kLineTrapType, "陷阱种类:", kFieldTrapType},
            {kLineEffect, "效果:", kFieldEffect},
        };
        static_assert(std::size(kTable) == kLineCount);
        SLines l;
        for (const SLine& entry : kTable) {
            l.labels[entry.line] = gbk::Literal(entry.label);
            l.fields[entry.line] = entry.field;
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
            Build(card,
                  {kLinePack, kLineNameJp, kLineNameCn, kLineRarity, kLineKind, kLineAttribute, kLineRace,
                   kLineAtk, kLineDef},
                  out);
            return true;
        case kKindFusionMonster:
        case kKindRitualMonster:
            Build(card,
                  {kLinePack, kLineNameJp, kLineNameCn, kLineRarity, kLineKind, kLineAttribute, kLineRace,
                   kLineAtk, kLineDef, kLineEffect},
                  out);
            return true;
        case kKindEffectMonster:
            Build(card,
                  {kLinePack, kLineNameJp, kLineNameCn, kLineRarity, kLineKind, kLineAttribute, kLineRace,
                   kLineAtk, kLineDef, kLineEffectSpeed, kLineEffect},
                  out);
            return true;
        case kKindSpell:
            Build(card,
                  {kLinePack, kLineNameJp, kLineNameCn, kLineRarity, kLineKind, kLineEffectSpeed,
                   kLineSpellType, kLineEffect},
                  out);
            return true;
        case kKindTrap:
            Build(card,
                  {kLinePack, kLineNameJp, kLineNameCn, kLineRarity, kLineKind, kLineEffectSpeed,
                   kLineTrapType, kLineEffect},
                  out);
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
