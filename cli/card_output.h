// The machine-readable forms of cards: JSON (always valid UTF-8, and lossless) and CSV (RFC 4180).
//
// A field is a JSON string of its GBK text decoded. A field holding bytes that are not GBK has
// U+FFFD in their place, and right after it a member "<key>_hex" with the field's exact bytes in
// hexadecimal (two upper-case digits a byte): a reader that needs the bytes takes that member when
// it is there, and otherwise encodes the text back to GBK, which gives the bytes exactly.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/card_record.h"

// `gbk` as a JSON string, quotes included; returns whether the text alone carries the bytes.
bool AppendJsonString(std::string_view gbk, std::string& out);

// "KEY":"text", and after it "KEY_hex":"..." when the text alone does not carry the bytes.
void AppendJsonMember(std::string_view key, std::string_view gbk, std::string& out);

// {"line":N,"kind":...,"rarity":...} and, with `withRow`, "row":[the seven row texts]; without
// the closing brace when `open` is set, so that a caller can add members.
void AppendCardJson(long long line, const SCardSlice& card, bool withRow, bool open, std::string& out);

// TSV: the line number, then each text (as gbk::AppendUtf8 escapes it) after a TAB, then LF.
void AppendCardTsv(long long line, std::span<const std::string_view> texts, std::string& out);

// CSV: the header line and one record per card (CR LF line ends, fields quoted when they hold
// a quote, a comma, CR or LF). Bytes that are not GBK, and NUL, become U+FFFD: JSON is the
// lossless export.
void AppendCsvHeader(std::string& out);
void AppendCardCsv(long long line, const SCardSlice& card, std::string& out);
// One field of a record, quoted when it must be.
void AppendCsvField(std::string_view gbk, std::string& out);
