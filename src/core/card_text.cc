#include "core/card_text.h"

#include "core/gbk.h"

namespace {

// "卡包:" and so on, by field index: the label of each information line, in GBK.
const std::array<std::string, kFieldCount + 1>& LineLabels() {
    static const std::array<std::string, kFieldCount + 1> labels = [] {
        std::array<std::string, kFieldCount + 1> l;
        for (int f = 1; f <= kFieldCount; ++f) l[f] = gbk::Literal(kFieldTable[f].label) + ":";
        return l;
    }();
    return labels;
}

}  // namespace

namespace {

// `Card` is a record or a slice: anything with Field(index).
template <class Card>
std::array<std::string_view, kColumnCount> RowTextsOf(const Card& card) {
    const bool monster = IsMonster(KindOf(card.Field(kFieldKind)));
    std::array<std::string_view, kColumnCount> texts;
    for (int col = 0; col < kColumnCount; ++col) {
        const SColumnInfo& column = kColumnTable[col];
        if (monster || !column.monsterOnly) texts[col] = card.Field(column.field);
    }
    return texts;
}

}  // namespace

std::array<std::string_view, kColumnCount> RowTexts(const CCardRecord& card) {
    return RowTextsOf(card);
}

std::array<std::string_view, kColumnCount> RowTexts(const SCardSlice& card) {
    return RowTextsOf(card);
}

int RowItemData(const CCardRecord& card) {
    return gbk::Atoi(card.m_strNumber);
}

bool BuildInfoText(const CCardRecord& card, std::string& out) {
    const SKindInfo& kind = kKindTable[KindOf(card.m_strKind)];
    if (kind.infoLines.empty()) return false;
    const auto& labels = LineLabels();
    std::string text;
    for (ECardField field : kind.infoLines) {
        if (!text.empty()) text += "\r\n";
        text += labels[field];
        text += card.Field(field);
    }
    out = std::move(text);
    return true;
}

std::string PicturePath(const CCardRecord& card) {
    return "image/" + std::to_string(gbk::Atoi(card.m_strNumber)) + ".jpg";
}
