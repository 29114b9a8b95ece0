/*
 * Holds the lookup tables that describe card fields, search criteria, card kinds and list columns,
 * and decides from them whether a card meets a criterion. A card's kind is worked out from the
 * text of its kind field, and that kind then selects a row of the kind table and a bit in each
 * criterion's gate. Checking a criterion goes gate first, then the test the criterion's row names.
 * The texts compared with card fields come from one shared vocabulary, built from these same
 * tables on first use, and the kind keys are derived from it in turn. Rows are reached by index,
 * so their order is part of the contract.
 */
#include "core/card_model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/gbk.h"

// Indexed by field number. Slot 0 stays empty because 0 stands for "no field" throughout, for
// instance in the unused second slot of a criterion's field pair.
const std::array<SFieldInfo, kFieldCount + 1> kFieldTable = {{
    {},
    {"卡种", "kind"},
    {"中文名", "name_cn"},
    {"星级", "level"},
    {"属性", "attribute"},
    {"种族", "race"},
    {"攻", "atk"},
    {"防", "def"},
    {"效果速度", "effect_speed"},
    {"魔法种类", "spell_type"},
    {"陷阱种类", "trap_type"},
    {"卡包", "pack"},
    {"效果", "effect"},
    {"", "number"},
    {"日文名", "name_jp"},
    {"罕贵度", "rarity"},
}};

namespace {

// One bit for each of the seven rows of kKindTable, the unrecognised row included, so a card of
// unknown kind also passes the gates made by clearing bits from this mask.
constexpr unsigned kAllKinds = 0x7F;
constexpr unsigned kSpellTrap = KindBit(kKindSpell) | KindBit(kKindTrap);

}  // namespace

// Indexed by criterion code. The rows before "Term names only" are the codes PassesCriterion
// accepts; the rest can be reached by name but fail its range check, so a new selectable criterion
// has to go before them. The own key is needed only where a row has no field or two fields, since
// CriterionKey takes a single field's key from kFieldTable.
const std::array<SCriterionInfo, kTermNameCount> kCriterionTable = {{
    // label, test, fields, value list, numeric, gate, own key
    {"无限制", ETest::kAnyField, {}, nullptr, false, kAllKinds, "any"},
    {"罕贵度", ETest::kContains, {kFieldRarity}, &SVocabulary::rarities, false, kAllKinds, {}},
    {"卡名", ETest::kContains, {kNameFields[0], kNameFields[1]}, nullptr, false, kAllKinds, "name"},
    {"星级", ETest::kEquals, {kFieldLevel}, &SVocabulary::levels, true, kAllKinds & ~kSpellTrap, {}},
    {"属性",
     ETest::kContains,
     {kFieldAttribute},
     &SVocabulary::attributes,
     false,
     kAllKinds & ~kSpellTrap,
     {}},
    {"种族", ETest::kContains, {kFieldRace}, &SVocabulary::races, false, kAllKinds & ~kSpellTrap, {}},
    {"攻", ETest::kEquals, {kFieldAtk}, nullptr, true, kAllKinds & ~kSpellTrap, {}},
    {"防", ETest::kEquals, {kFieldDef}, nullptr, true, kAllKinds & ~kSpellTrap, {}},
    {"效果速度",
     ETest::kContains,
     {kFieldEffectSpeed},
     &SVocabulary::effectSpeeds,
     false,
     kSpellTrap | KindBit(kKindEffectMonster),
     {}},
    {"魔法种类",
     ETest::kContains,
     {kFieldSpellType},
     &SVocabulary::spellTypes,
     false,
     KindBit(kKindSpell),
     {}},
    {"陷阱种类", ETest::kContains, {kFieldTrapType}, &SVocabulary::trapTypes, false, KindBit(kKindTrap), {}},
    {"效果", ETest::kContains, {kFieldEffect}, nullptr, false, kAllKinds & ~KindBit(kKindNormalMonster), {}},
    // Term names only.
    {"卡种", ETest::kEquals, {kFieldKind}, nullptr, false, kAllKinds, {}},
    {"卡包", ETest::kEquals, {kFieldPack}, nullptr, false, kAllKinds, {}},
    {"编号", ETest::kNumber, {kFieldNumber}, nullptr, true, kAllKinds, {}},
}};

namespace {

// The field combo's entries by kind.
constexpr int kAllCriteria[] = {kCritAny,         kCritRarity,    kCritName,     kCritLevel,
                                kCritAttribute,   kCritRace,      kCritAtk,      kCritDef,
                                kCritEffectSpeed, kCritSpellType, kCritTrapType, kCritEffect};
// Each kind's list holds exactly the criteria whose gate in kCriterionTable admits that kind; here
// that leaves out effect speed, spell type, trap type and effect. A change to a gate needs the
// matching change here, or the combo offers a criterion that rejects all cards of the kind.
constexpr int kNormalCriteria[] = {kCritAny,       kCritRarity, kCritName, kCritLevel,
                                   kCritAttribute, kCritRace,   kCritAtk,  kCritDef};
constexpr int kFusionRitualCriteria[] = {kCritAny,  kCritRarity, kCritName, kCritLevel, kCritAttribute,
                                         kCritRace, kCritAtk,    kCritDef,  kCritEffect};
constexpr int kEffectCriteria[] = {kCritAny,  kCritRarity, kCritName, kCritLevel,       kCritAttribute,
                                   kCritRace, kCritAtk,    kCritDef,  kCritEffectSpeed, kCritEffect};
constexpr int kSpellCriteria[] = {kCritAny,         kCritRarity,    kCritName,
                                  kCritEffectSpeed, kCritSpellType, kCritEffect};
constexpr int kTrapCriteria[] = {kCritAny,         kCritRarity,   kCritName,
                                 kCritEffectSpeed, kCritTrapType, kCritEffect};

// The fields that 无限制 searches, in the order they are tried, by kind.
constexpr ECardField kNormalAny[] = {kFieldDef,       kFieldAtk,    kFieldPack, kFieldNameJp,
                                     kFieldRarity,    kFieldNameCn, kFieldKind, kFieldNumber,
                                     kFieldAttribute, kFieldLevel,  kFieldRace};
// Adds kFieldEffect to what the normal list has, so 无限制 can find words in the effect text of these
// kinds but not in that of a normal monster.
constexpr ECardField kFusionRitualAny[] = {kFieldDef,       kFieldAtk,    kFieldPack,  kFieldNameCn,
                                           kFieldNameJp,    kFieldRarity, kFieldKind,  kFieldNumber,
                                           kFieldAttribute, kFieldEffect, kFieldLevel, kFieldRace};
constexpr ECardField kEffectAny[] = {
    kFieldDef,    kFieldAtk,       kFieldPack,        kFieldNameJp, kFieldRarity, kFieldNameCn, kFieldKind,
    kFieldNumber, kFieldAttribute, kFieldEffectSpeed, kFieldEffect, kFieldLevel,  kFieldRace};
// Level, attribute, attack and defence are left out for spells and traps, so a number typed under
// 无限制 is not looked for in those fields.
constexpr ECardField kSpellAny[] = {kFieldPack,   kFieldNameCn,    kFieldKind,   kFieldNameJp,
                                    kFieldRarity, kFieldSpellType, kFieldNumber, kFieldEffectSpeed,
                                    kFieldEffect, kFieldRace};
constexpr ECardField kTrapAny[] = {kFieldPack,   kFieldNameCn,   kFieldKind,   kFieldNameJp,
                                   kFieldRarity, kFieldTrapType, kFieldNumber, kFieldEffectSpeed,
                                   kFieldEffect, kFieldRace};

// The lines of the information text, by kind: each the field's label, ':' and the field.
constexpr ECardField kNormalInfo[] = {kFieldPack,      kFieldNameJp, kFieldNameCn, kFieldRarity, kFieldKind,
                                      kFieldAttribute, kFieldRace,   kFieldAtk,    kFieldDef};
constexpr ECardField kFusionRitualInfo[] = {kFieldPack, kFieldNameJp,    kFieldNameCn, kFieldRarity,
                                            kFieldKind, kFieldAttribute, kFieldRace,   kFieldAtk,
                                            kFieldDef,  kFieldEffect};
constexpr ECardField kEffectInfo[] = {kFieldPack, kFieldNameJp,      kFieldNameCn, kFieldRarity,
                                      kFieldKind, kFieldAttribute,   kFieldRace,   kFieldAtk,
                                      kFieldDef,  kFieldEffectSpeed, kFieldEffect};
constexpr ECardField kSpellInfo[] = {kFieldPack, kFieldNameJp,      kFieldNameCn,    kFieldRarity,
                                     kFieldKind, kFieldEffectSpeed, kFieldSpellType, kFieldEffect};
constexpr ECardField kTrapInfo[] = {kFieldPack, kFieldNameJp,      kFieldNameCn,   kFieldRarity,
                                    kFieldKind, kFieldEffectSpeed, kFieldTrapType, kFieldEffect};

}  // namespace

// Indexed by ECardKind. The text is both the name shown and the exact text KindOf looks for in a
// card's kind field, so editing it changes which cards are recognised. The unrecognised row must
// stay last: loops over the real kinds stop at kKindCount, just before it.
const std::array<SKindInfo, kKindCount + 1> kKindTable = {{
    {"普通怪兽", true, kNormalCriteria, kNormalAny, kNormalInfo},
    {"融合怪兽", true, kFusionRitualCriteria, kFusionRitualAny, kFusionRitualInfo},
    {"仪式怪兽", true, kFusionRitualCriteria, kFusionRitualAny, kFusionRitualInfo},
    {"效果怪兽", true, kEffectCriteria, kEffectAny, kEffectInfo},
    {"魔法", false, kSpellCriteria, kSpellAny, kSpellInfo},
    {"陷阱", false, kTrapCriteria, kTrapAny, kTrapInfo},
    // Unrecognised: no criteria of its own, 无限制 never matches, no information text.
    {"", false, {}, {}, {}},
}};

const std::array<SColumnInfo, kColumnCount> kColumnTable = {{
    {kFieldNameJp, 100, false},
    {kFieldNameCn, 100, false},
    {kFieldKind, 60, false},
    {kFieldAttribute, 60, true},
    {kFieldPack, 60, false},
    {kFieldAtk, 50, true},
    {kFieldDef, 50, true},
}};

namespace {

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
    // Stops before the unrecognised row, whose empty text would otherwise become a kind that an
    // empty kind field matches.
    for (int k = 0; k < kKindCount; ++k) v.kinds[k] = Text(kKindTable[k].text);
    v.allKinds = Text("全部卡种");
    v.allPacks = Text("全部卡包");
    v.packs = Texts({"DL1", "DL2", "DL3", "DL4", "DL5", "301", "302", "303", "304", "305", "306", "307",
                     "308", "309", "SOD", "RDS", "FET", "其他"});
    // Only the selectable criteria get a label here; the rows for term names lie beyond
    // kCriterionCount.
    for (int code = 0; code < kCriterionCount; ++code)
        v.criterionLabels[code] = Text(kCriterionTable[code].label);
    v.attributes = Texts({"光", "地", "暗", "水", "风", "炎", "神"});
    v.races = Texts({"战士",   "不死", "恶魔", "兽",   "兽战士", "恐龙", "鱼",   "机械", "水", "天使",
                     "魔法师", "炎",   "雷",   "爬虫", "植物",   "昆虫", "岩石", "海龙", "鸟", "龙"});
    v.rarities = Texts({"平卡N", "平罕NR", "银字R", "面闪SR", "金字UR", "爆闪PR", "银碎SER", "立体UTR"});
    v.spellTypes = Texts({"普通", "速攻", "永久", "地形", "装备"});
    v.trapTypes = Texts({"普通", "反击", "永久", "装备"});
    v.effectSpeeds = Texts({"1", "2", "3"});
    // The level criterion tests with kEquals, so the value "1" does not match a card whose level
    // is "11" or "12".
    v.levels = Texts({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"});
    return v;
}

// `Card` is a loaded slice or a record: anything with Field(index).
template <class Card>
bool AnyContains(const Card& card, std::span<const ECardField> fields, std::string_view value) {
    // Stops at the first field that contains the value, so the order of the fields affects the
    // cost but not the answer. An empty list gives false, which is how 无限制 never matches a card of
    // unknown kind.
    for (ECardField f : fields) {
        // The zero check skips the unused second slot of a criterion that reads one field.
        if (f != 0 && gbk::Contains(card.Field(f), value)) return true;
    }
    return false;
}

// The field (1-based) that holds byte `at` of the card's line; 0 for a separator or past the end.
int FieldAt(const SCardSlice& card, std::size_t at) {
    // m_nEnd[k] is the offset just past field k + 1, where the separator sits. With ends 3 and 7,
    // bytes 0 to 2 give field 1, byte 3 gives 0 as the separator, bytes 4 to 6 give field 2, and
    // byte 7 gives 0.
    for (int k = 0; k < card.m_nFields; ++k) {
        if (at < card.m_nEnd[k]) return k == 0 || at > card.m_nEnd[k - 1] ? k + 1 : 0;
    }
    return 0;
}

// Whether the test of criterion `name` for a card of `kind` reads `field` with Contains.
bool ContainsReads(ECardKind kind, int name, int field) {
    // For kEquals and kNumber the list stays empty and the answer is false, because finding the
    // value somewhere inside a field does not prove either of those tests.
    const SCriterionInfo& c = kCriterionTable[name];
    std::span<const ECardField> fields;
    if (c.test == ETest::kAnyField) {
        fields = kKindTable[kind].anyFields;
    } else if (c.test == ETest::kContains) {
        fields = c.fields;
    }
    // An unused slot holds 0 and would match a field of 0, so the caller rules out 0 before
    // asking.
    for (ECardField f : fields) {
        if (f == field) return true;
    }
    return false;
}

template <class Card>
bool Test(const Card& card, ECardKind kind, int name, std::string_view value) {
    // The gate is not consulted here: PassesCriterion checks it beforehand, and PassesTest leaves
    // it to its own caller.
    const SCriterionInfo& c = kCriterionTable[name];
    switch (c.test) {
        case ETest::kAnyField:
            return AnyContains(card, kKindTable[kind].anyFields, value);
        case ETest::kContains:
            return AnyContains(card, c.fields, value);
        case ETest::kEquals:
            // An equality test reads the first field only; a second one in the row would be
            // ignored.
            return gbk::Equals(card.Field(c.fields[0]), value);
        case ETest::kNumber:
            break;  // the caller compares numbers
    }
    return false;
}

}  // namespace

// Built on the first call and kept for the rest of the program, so references into it stay valid.
// C++ guarantees that concurrent first calls build it only once.
const SVocabulary& Vocabulary() {
    static const SVocabulary vocabulary = Build();
    return vocabulary;
}

namespace {

// A text of at most 8 bytes as one integer; two texts of the same size have the same integer
// only when their bytes are the same.
std::uint64_t ShortKey(std::string_view text) {
    // The text must not exceed 8 bytes, or the shift below would reach 64 bits, which is
    // undefined. Sizes 8 and 4 are copied whole, as they are the sizes of four-character and
    // two-character Chinese names in GBK. The copies follow the machine's byte order while the
    // loop does not, which is harmless because keys are compared only between texts of equal size,
    // and those take the same branch.
    std::uint64_t key = 0;
    if (text.size() == 8) {
        std::memcpy(&key, text.data(), 8);
    } else if (text.size() == 4) {
        std::uint32_t four;
        std::memcpy(&four, text.data(), 4);
        key = four;
    } else {
        // "AB" gives 0x41 | 0x42 << 8 = 0x4241. The cast to unsigned char matters where char is
        // signed: a GBK byte of 0x80 or more would otherwise extend its sign over the higher
        // bytes.
        for (std::size_t i = 0; i < text.size(); ++i)
            key |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    }
    return key;
}

// The kinds' names as integers: every search and every list row tells a card's kind, and a few
// comparisons of integers cost much less than a call to compare strings for each kind.
struct SKindKeys {
    std::array<std::uint64_t, kKindCount> keys{};
    // Needed beside the keys because a key alone does not show trailing zero bytes: "A" and "A"
    // followed by a zero byte both give 0x41.
    std::array<std::size_t, kKindCount> sizes{};
    bool bAllShort = true;  // every name is of 8 bytes or fewer
};

const SKindKeys& KindKeys() {
    static const SKindKeys kinds = [] {
        SKindKeys k;
        const SVocabulary& v = Vocabulary();
        for (int i = 0; i < kKindCount; ++i) {
            const std::string& name = v.kinds[i].gbk;
            k.bAllShort = k.bAllShort && name.size() <= 8;
            // The 0 for a long name is never compared, since bAllShort is then false and KindOf
            // compares strings instead.
            k.keys[i] = name.size() <= 8 ? ShortKey(name) : 0;
            k.sizes[i] = name.size();
        }
        return k;
    }();
    return kinds;
}

}  // namespace

// Only an exact match with a kind's name counts; an empty or unfamiliar field gives kKindUnknown,
// which is still a valid row of kKindTable, so callers can index with the result unchecked.
ECardKind KindOf(std::string_view kindField) {
    const SKindKeys& kinds = KindKeys();
    if (kinds.bAllShort) {
        // Must come before ShortKey, which cannot take more than 8 bytes. Nothing is lost, since
        // no name is that long on this path.
        if (kindField.size() > 8) return kKindUnknown;
        const std::uint64_t key = ShortKey(kindField);
        for (int k = 0; k < kKindCount; ++k) {
            if (kinds.sizes[k] == kindField.size() && kinds.keys[k] == key) return static_cast<ECardKind>(k);
        }
        return kKindUnknown;
    }
    // Reached only if some kind's name is longer than 8 bytes; it gives the same answers by
    // comparing whole strings, so a longer name in kKindTable needs no change here.
    const SVocabulary& v = Vocabulary();
    for (int k = 0; k < kKindCount; ++k) {
        if (gbk::Equals(kindField, v.kinds[k].gbk)) return static_cast<ECardKind>(k);
    }
    return kKindUnknown;
}

bool IsListCriterion(int code) {
    return code >= 0 && code < kCriterionCount && kCriterionTable[code].values != nullptr;
}

// The table holds a pointer to a member of the vocabulary, applied here to the shared instance. A
// code that is out of range or has no list gets a static empty vector, so the returned reference
// is valid in every case.
const std::vector<SVocabText>& CriterionValues(int code) {
    static const std::vector<SVocabText> kNone;
    return IsListCriterion(code) ? Vocabulary().*kCriterionTable[code].values : kNone;
}

std::span<const int> CriteriaForKindIndex(int kindIndex) {
    // Index 0 is 全部卡种; the kinds follow in their own order.
    if (kindIndex == 0) return kAllCriteria;
    // Kinds are shifted by one: index 5 reads row 4, 魔法. An index outside the combo gives an empty
    // list, and so the unrecognised row is never reached.
    if (kindIndex < 1 || kindIndex > kKindCount) return {};
    return kKindTable[kindIndex - 1].criteria;
}

// A row with exactly one field borrows that field's key, so 罕贵度 gives "rarity". 卡名 reads two
// fields and 无限制 lists none, so they use their own keys, "name" and "any". The name must be a
// valid row index, as it is not checked.
std::string_view CriterionKey(int name) {
    const std::array<ECardField, 2>& fields = kCriterionTable[name].fields;
    return fields[0] != 0 && fields[1] == 0 ? kFieldTable[fields[0]].key : kCriterionTable[name].ownKey;
}

namespace {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal is given no end for b and would read past it
    // if b were shorter. Only A to Z are folded, so the bytes of Chinese text compare unchanged.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

int CriterionNamed(std::string_view text) {
    // One or two digits are always taken as a code and never tried as a name: "7" and "07" give 7,
    // while "12" gives -1 because codes end at 11. Longer digit strings fall through to the names.
    if (!text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string_view::npos) {
        const int code = text.size() == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
        return code < kCriterionCount ? code : -1;
    }
    // Covers the term names too, so the result can be a code that PassesCriterion rejects, such as
    // the one for 编号. Labels must match exactly; keys may differ in ASCII case.
    for (int name = 0; name < kTermNameCount; ++name) {
        if (text == kCriterionTable[name].label) return name;
        if (!text.empty() && EqualsIgnoringAsciiCase(text, CriterionKey(name))) return name;
    }
    return -1;
}

// The span points into the static tables, so it stays valid after the call. The unused second slot
// is cut off, so callers see no 0 field, and 无限制 with an unknown kind gives an empty span.
std::span<const ECardField> TestedFields(int name, ECardKind kind) {
    const SCriterionInfo& c = kCriterionTable[name];
    if (c.test == ETest::kAnyField) return kKindTable[kind].anyFields;
    return {c.fields.data(), c.fields[1] != 0 ? 2u : 1u};
}

// Derived from the criteria rather than stored with the fields: level, attack, defence and number
// are numeric because a numeric criterion has each as its first field.
bool IsNumericField(int field) {
    for (const SCriterionInfo& c : kCriterionTable) {
        if (c.numeric && c.fields[0] == field) return true;
    }
    return false;
}

// Starts at 1 to skip the empty slot and returns 0 when nothing matches. Unlike CriterionNamed, it
// is case-sensitive.
int FieldKeyed(std::string_view key) {
    for (int f = 1; f <= kFieldCount; ++f) {
        if (!key.empty() && key == kFieldTable[f].key) return f;
    }
    return 0;
}

std::string CriterionNameList() {
    std::string list;
    for (int name = 0; name < kTermNameCount; ++name) {
        list += kCriterionTable[name].label;
        if (const std::string_view key = CriterionKey(name); !key.empty()) {
            list += ' ';
            list += key;
        }
        list += ", ";
    }
    // Each entry above ends in a comma and a space, so this tail completes the sentence: "..., or
    // a code 0..11".
    return list + "or a code 0.." + std::to_string(kCriterionCount - 1);
}

bool PassesGate(const SCardSlice& card, int name) {
    return (kCriterionTable[name].gate & KindBit(KindOf(card.Field(kFieldKind)))) != 0;
}

// Applies the test alone, with no range check, gate or special case for an empty value. It accepts
// term names as well, but a kNumber criterion always gives false here, because its comparison
// belongs to the caller.
bool PassesTest(const SCardSlice& card, int name, std::string_view value) {
    return Test(card, KindOf(card.Field(kFieldKind)), name, value);
}

bool PassesCriterion(const SCardSlice& card, int code, std::string_view value) {
    if (code < 0 || code >= kCriterionCount) return false;
    // A gate that admits every kind needs no kind for an empty value: a streamed search that
    // lists every card reads no kind field.
    if (value.empty() && kCriterionTable[code].gate == kAllKinds) return true;
    const ECardKind kind = KindOf(card.Field(kFieldKind));
    if ((kCriterionTable[code].gate & KindBit(kind)) == 0) return false;
    // An empty value still had to pass the gate: 星级 with no value lists monsters but not spells or
    // traps.
    return value.empty() || Test(card, kind, code, value);
}

// Gives the same answer as the overload without a hit, whatever offset is passed; the hit, a byte
// position in the card's line, can only save work by confirming a match early.
bool PassesCriterion(const SCardSlice& card, int code, std::string_view value, std::size_t hit) {
    if (code < 0 || code >= kCriterionCount) return false;
    if (value.empty() && kCriterionTable[code].gate == kAllKinds) return true;
    const ECardKind kind = KindOf(card.Field(kFieldKind));
    if ((kCriterionTable[code].gate & KindBit(kind)) == 0) return false;
    if (value.empty()) return true;
    // A containment test passes as soon as one field it reads contains the value, whichever
    // field that is; anything else (the bytes across a separator, on a trail byte, in a field
    // the test does not read) leaves it to the whole test.
    if (const int field = FieldAt(card, hit);
        field != 0 && ContainsReads(kind, code, field) && gbk::Contains(card.Field(field), value))
        return true;
    // A failed shortcut is not a failed match. If the hit lies in the effect text while 卡名 is
    // being tested, the value may still occur in one of the name fields.
    return Test(card, kind, code, value);
}

// Applies the 无限制 field list to a record through the same template as a loaded slice, so both
// search the same fields for a given kind. A record of unknown kind never matches.
bool CCardRecord::MatchesAnyField(std::string_view value) const {
    return AnyContains(*this, kKindTable[KindOf(m_strKind)].anyFields, value);
}
