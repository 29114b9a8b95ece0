// What the window shows of a card: the texts of its result-list row, its information text and
// its picture path. Plain functions over a record; the window and the command-line tool share them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/card_record.h"

constexpr int kColumnCount = 7;

// Column headings (UTF-8) and widths in pixels, in column order.
struct SColumn {
    std::string_view heading;
    int width;
};
extern const std::array<SColumn, kColumnCount> kResultColumns;

// 日文名, 中文名, 卡种, 属性, 卡包, 攻, 防; attribute, attack and defence only for the four
// monster kinds.
std::array<std::string_view, kColumnCount> RowTexts(const CCardRecord& card);

// The row's item data: the card number as atoi reads it.
int RowItemData(const CCardRecord& card);

// The information text (GBK, lines joined by CR LF, none after the last). Returns false and
// leaves `out` alone for a card of unrecognised kind.
bool BuildInfoText(const CCardRecord& card, std::string& out);

// "image/N.jpg", N the atoi of the card's number field.
std::string PicturePath(const CCardRecord& card);
std::string PicturePathForNumber(int number);
