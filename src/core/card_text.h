// What the window shows of a card: the texts of its result-list row, its information text and
// its picture path. Plain functions over a record; the window and the command-line tool share them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/card_model.h"
#include "core/card_record.h"

// The texts of the result list's columns (kColumnTable); the monster-only ones are empty for a
// card that is no monster.
std::array<std::string_view, kColumnCount> RowTexts(const CCardRecord& card);
// The same of a card as split from its line, without making it a record first.
std::array<std::string_view, kColumnCount> RowTexts(const SCardSlice& card);

// The row's item data: the card number as atoi reads it.
int RowItemData(const CCardRecord& card);

// The information text (GBK, lines joined by CR LF, none after the last). Returns false and
// leaves `out` alone for a card of unrecognised kind.
bool BuildInfoText(const CCardRecord& card, std::string& out);

// "image/N.jpg", N the atoi of the card's number field.
std::string PicturePath(const CCardRecord& card);
