// The description of a card, written once: its fields, the search's criteria, the six kinds and
// the result list's columns, with the fixed vocabulary of field values. The search, the --where
// terms, the texts the window shows, the window's combo lists and every output of the tool read
// these tables; the tests of one criterion live here, below both the search and the terms.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/card_record.h"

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

// What a --where term may name beyond the twelve criteria: whole fields that every card has.
enum ETermName : int {
    kTermKind = kCriterionCount,  // 卡种: the kind field, compared whole
    kTermPack,                    // 卡包: the pack field, compared whole
    kTermNumber,                  // 编号: the number field, by its atoi value
};
constexpr int kTermNameCount = 15;

// The vocabulary in GBK, built once from the UTF-8 texts of this module.
struct SVocabulary {
    std::array<SVocabText, kKindCount> kinds;
    SVocabText allKinds;                                      // 全部卡种
    SVocabText allPacks;                                      // 全部卡包
    std::vector<SVocabText> packs;                            // pack codes, "其他" last
    std::array<SVocabText, kCriterionCount> criterionLabels;  // by code
    std::vector<SVocabText> attributes, races, rarities, spellTypes, trapTypes, effectSpeeds, levels;
};
const SVocabulary& Vocabulary();

// ---- fields ----

struct SFieldInfo {
    std::string_view label;  // UTF-8; the card number has none
    std::string_view key;    // its name in JSON and CSV
};
// By 1-based field index; entry 0 is unused.
extern const std::array<SFieldInfo, kFieldCount + 1> kFieldTable;

// ---- criteria and term names ----

enum class ETest {
    kAnyField,  // contained in one of the fields the card's kind lists (SKindInfo::anyFields)
    kContains,  // contained in one of `fields`
    kEquals,    // equal to `fields`' first
    kNumber,    // the atoi of `fields`' first equals a number
};

// Bits of ECardKind, unrecognised kind included.
constexpr unsigned KindBit(ECardKind kind) {
    return 1u << kind;
}

struct SCriterionInfo {
    std::string_view label;                        // UTF-8: the field combo, --field and --where
    ETest test;                                    // for a non-empty value
    std::array<ECardField, 2> fields;              // the fields tested, in order; unused entries are 0
    std::vector<SVocabText> SVocabulary::*values;  // the value combo's list; null: free text
    bool numeric;                                  // --where may compare the atoi of the first field
    unsigned gate;                                 // the kinds (KindBit) that the criterion considers
    std::string_view ownKey;                       // the key of a test that reads several fields
};
// By criterion code (0..11), then by ETermName: the term names are looked up here too.
extern const std::array<SCriterionInfo, kTermNameCount> kCriterionTable;

// ---- kinds ----

struct SKindInfo {
    std::string_view text;                  // UTF-8; empty for an unrecognised kind
    bool monster;                           // the result row shows attribute, attack and defence
    std::span<const int> criteria;          // the field combo's entries, in order
    std::span<const ECardField> anyFields;  // what 无限制 searches, in the order tried
    std::span<const ECardField> infoLines;  // the information text's lines, in order
};
// By ECardKind, kKindUnknown last.
extern const std::array<SKindInfo, kKindCount + 1> kKindTable;

// ---- the result list's columns ----

constexpr int kColumnCount = 7;
struct SColumnInfo {
    ECardField field;  // its text, and its heading (the field's label)
    int width;         // pixels
    bool monsterOnly;  // empty for a card that is no monster
};
extern const std::array<SColumnInfo, kColumnCount> kColumnTable;

// ---- reading the tables ----

// Kind of a kind field, by whole-text equality.
ECardKind KindOf(std::string_view kindField);
inline bool IsMonster(ECardKind kind) {
    return kKindTable[kind].monster;
}

// Whether a criterion takes its value from the value list (the others take free text).
bool IsListCriterion(int code);
// The value list of a list criterion; empty for free-text criteria.
const std::vector<SVocabText>& CriterionValues(int code);
// Criterion codes offered for a kind selection index (0 = all kinds, 1..6 = the kinds in
// combo order); empty for other indices.
std::span<const int> CriteriaForKindIndex(int kindIndex);

// The key of a criterion or term name: the output key (SFieldInfo::key) of the one field it tests,
// or its own (any, name) for 无限制 and 卡名, which test several fields.
std::string_view CriterionKey(int name);
// A criterion or term name given as its label, its key (in any case: ATK) or its decimal code
// 0..11 (one or two digits): its code or ETermName, or -1. `text` is UTF-8.
int CriterionNamed(std::string_view text);
// The fields the test of `name` reads for a card of `kind`, in the order tried.
std::span<const ECardField> TestedFields(int name, ECardKind kind);
// Whether a field is read as a number (星级 攻 防 编号: the atoi of the text) where it is compared
// or sorted; the others are text.
bool IsNumericField(int field);
// The field (1..15) whose output key is `key`, or 0.
int FieldKeyed(std::string_view key);
// The names CriterionNamed takes, for a message: "无限制, 罕贵度 rarity, ..., or a code 0..11".
std::string CriterionNameList();

// Whether one card passes criterion `code` (0..11): its kind gate, and for a non-empty value its
// test. False for any other code.
bool PassesCriterion(const SCardSlice& card, int code, std::string_view value);
// The same, where `hit` is an offset in the card's line at which the value's bytes begin (npos:
// not known). The field that holds it is tried first: where the bytes sit in a field the test
// reads, that field alone decides, without the others.
bool PassesCriterion(const SCardSlice& card, int code, std::string_view value, std::size_t hit);
// Whether the card's kind passes the gate of `name` (a code or ETermName).
bool PassesGate(const SCardSlice& card, int name);
// The test of `name` (a code or ETermName, not kTermNumber) alone, for a non-empty value.
bool PassesTest(const SCardSlice& card, int name, std::string_view value);
