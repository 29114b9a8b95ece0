/*
 * Maps field indices to record members through one table of member pointers, which reading,
 * writing and filling from a slice all go through, so its order must match ECardField.
 */
#include "core/card_record.h"

namespace {

// The members by field index (entry 0 unused): the one list of the record's fields.
constexpr std::string_view CCardRecord::*kMembers[kFieldCount + 1] = {
    nullptr,
    &CCardRecord::m_strKind,
    &CCardRecord::m_strNameCn,
    &CCardRecord::m_strLevel,
    &CCardRecord::m_strAttribute,
    &CCardRecord::m_strRace,
    &CCardRecord::m_strAtk,
    &CCardRecord::m_strDef,
    &CCardRecord::m_strEffectSpeed,
    &CCardRecord::m_strSpellType,
    &CCardRecord::m_strTrapType,
    &CCardRecord::m_strPack,
    &CCardRecord::m_strEffect,
    &CCardRecord::m_strNumber,
    &CCardRecord::m_strNameJp,
    &CCardRecord::m_strRarity,
};

}  // namespace

std::string_view CCardRecord::Field(int index) const {
    // Keeps 0 off the table's null entry and 16 from reading past its end.
    if (index < 1 || index > kFieldCount) return {};
    return this->*kMembers[index];
}

std::string_view& CCardRecord::FieldRef(int index) {
    return this->*kMembers[index];
}

CCardRecord RecordOf(const SCardSlice& slice) {
    CCardRecord record;
    // A slice with 3 fields yields empty views for 4 to 15, so short lines still fill every
    // member; the views point into the slice's line, and no text is copied.
    for (int f = 1; f <= kFieldCount; ++f) record.FieldRef(f) = slice.Field(f);
    return record;
}
