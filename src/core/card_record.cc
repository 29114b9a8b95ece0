#include "core/card_record.h"

std::string_view CCardRecord::Field(int index) const {
    switch (index) {
        case kFieldKind:
            return m_strKind;
        case kFieldNameCn:
            return m_strNameCn;
        case kFieldLevel:
            return m_strLevel;
        case kFieldAttribute:
            return m_strAttribute;
        case kFieldRace:
            return m_strRace;
        case kFieldAtk:
            return m_strAtk;
        case kFieldDef:
            return m_strDef;
        case kFieldEffectSpeed:
            return m_strEffectSpeed;
        case kFieldSpellType:
            return m_strSpellType;
        case kFieldTrapType:
            return m_strTrapType;
        case kFieldPack:
            return m_strPack;
        case kFieldEffect:
            return m_strEffect;
        case kFieldNumber:
            return m_strNumber;
        case kFieldNameJp:
            return m_strNameJp;
        case kFieldRarity:
            return m_strRarity;
        default:
            return {};
    }
}

CCardRecord RecordOf(const SCardSlice& s) {
    CCardRecord r;
    r.m_strKind = s.Field(kFieldKind);
    r.m_strNameCn = s.Field(kFieldNameCn);
    r.m_strLevel = s.Field(kFieldLevel);
    r.m_strAttribute = s.Field(kFieldAttribute);
    r.m_strRace = s.Field(kFieldRace);
    r.m_strAtk = s.Field(kFieldAtk);
    r.m_strDef = s.Field(kFieldDef);
    r.m_strEffectSpeed = s.Field(kFieldEffectSpeed);
    r.m_strSpellType = s.Field(kFieldSpellType);
    r.m_strTrapType = s.Field(kFieldTrapType);
    r.m_strPack = s.Field(kFieldPack);
    r.m_strEffect = s.Field(kFieldEffect);
    r.m_strNumber = s.Field(kFieldNumber);
    r.m_strNameJp = s.Field(kFieldNameJp);
    r.m_strRarity = s.Field(kFieldRarity);
    return r;
}
