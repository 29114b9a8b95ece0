// One card of the database: the record the rest of the program reads, and the slice of a loaded
// line that it is made from (the array of all cards and its loader: card_loader.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Field indices as in a database line (1-based, in line order).
enum ECardField : int {
    kFieldKind = 1,
    kFieldNameCn,
    kFieldLevel,
    kFieldAttribute,
    kFieldRace,
    kFieldAtk,
    kFieldDef,
    kFieldEffectSpeed,
    kFieldSpellType,
    kFieldTrapType,
    kFieldPack,
    kFieldEffect,
    kFieldNumber,
    kFieldNameJp,
    kFieldRarity,
};
constexpr int kFieldCount = 15;
// The fields a card's name is in, Chinese then Japanese: what a search by name reads.
constexpr ECardField kNameFields[] = {kFieldNameCn, kFieldNameJp};

// A card as the rest of the program reads it: fifteen GBK byte views into the loaded file.
// Cheap to build and copy; valid while `g_cards` keeps its contents.
class CCardRecord {
public:
    std::string_view m_strKind;
    std::string_view m_strNameCn;
    std::string_view m_strLevel;
    std::string_view m_strAttribute;
    std::string_view m_strRace;
    std::string_view m_strAtk;
    std::string_view m_strDef;
    std::string_view m_strEffectSpeed;
    std::string_view m_strSpellType;
    std::string_view m_strTrapType;
    std::string_view m_strPack;
    std::string_view m_strEffect;
    std::string_view m_strNumber;
    std::string_view m_strNameJp;
    std::string_view m_strRarity;

    // Field by its 1-based index; empty outside 1..15.
    std::string_view Field(int index) const;
    // The member itself; precondition: 1 <= index <= 15.
    std::string_view& FieldRef(int index);

    // Whether `value` is contained in any field that counts for this card's kind; a card of
    // unrecognised kind never matches. Defined with the criteria (card_model.h).
    bool MatchesAnyField(std::string_view value) const;
};

// Where the fields of one line lie: field k (0-based) ends at m_nEnd[k] and starts one byte
// after the previous field's end; fields at or beyond m_nFields are empty.
struct SCardSlice {
    const char* m_pLine = nullptr;
    std::uint32_t m_nEnd[kFieldCount] = {};
    std::uint8_t m_nFields = 0;

    std::string_view Field(int index) const {  // 1-based
        const int k = index - 1;
        if (k < 0 || k >= m_nFields) return {};
        const std::uint32_t begin = k == 0 ? 0 : m_nEnd[k - 1] + 1;
        return {m_pLine + begin, m_nEnd[k] - begin};
    }
};

// The record view of a slice.
CCardRecord RecordOf(const SCardSlice& slice);
