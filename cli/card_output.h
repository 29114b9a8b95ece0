// The machine-readable forms of cards: JSON (always valid UTF-8, and lossless) and CSV (RFC 4180).
//
// A field is a JSON string of its GBK text decoded. A field holding bytes that are not GBK has
// U+FFFD in their place, and right after it a member "<key>_hex" with the field's exact bytes in
// hexadecimal (two upper-case digits a byte): a reader that needs the bytes takes that member when
// it is there, and otherwise encodes the text back to GBK, which gives the bytes exactly.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/card_record.h"

// JSON and CSV names of the fifteen fields, by 1-based field index (entry 0 unused).
extern const std::array<std::string_view, kFieldCount + 1> kFieldKeys;
// Names of the seven columns of a search result row, after the line number.
extern const std::array<std::string_view, 7> kRowKeys;

// `gbk` as a JSON string, quotes included; returns whether the text alone carries the bytes.
bool AppendJsonString(std::string_view gbk, std::string& out);

// {"line":N,"kind":...,"rarity":...} and, with `withRow`, "row":[the seven row texts]; without
// the closing brace when `open` is set, so that a caller can add members.
void AppendCardJson(long long line, const SCardSlice& card, bool withRow, bool open, std::string& out);

// CSV: the header line and one record per card (CR LF line ends, fields quoted when they hold
// a quote, a comma, CR or LF). Bytes that are not GBK, and NUL, become U+FFFD: JSON is the
// lossless export.
void AppendCsvHeader(std::string& out);
void AppendCardCsv(long long line, const SCardSlice& card, std::string& out);
