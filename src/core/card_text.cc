#include "core/card_text.h"

#include <utility>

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

// `Card` is a record or a slice: anything with Field(index). The array is built in place, each
// column once: a search prints a row a result.
template <class Card, std::size_t... kCol>
std::array<std::string_view, kColumnCount> RowTextsOf(const Card& card, std::index_sequence<kCol...>) {
    const bool monster = IsMonster(KindOf(card.Field(kFieldKind)));
    return {(monster || !kColumnTable[kCol].monsterOnly ? card.Field(kColumnTable[kCol].field)
                                                        : std::string_view())...};
}

}  // namespace

std::array<std::string_view, kColumnCount> RowTexts(const CCardRecord& card) {
    return RowTextsOf(card, std::make_index_sequence<kColumnCount>());
}

std::array<std::string_view, kColumnCount> RowTexts(const SCardSlice& card) {
    return RowTextsOf(card, std::make_index_sequence<kColumnCount>());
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
