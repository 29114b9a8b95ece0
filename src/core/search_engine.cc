#include "core/search_engine.h"

#include "core/card_vocab.h"
#include "core/gbk.h"
#include "core/line_prefilter.h"

namespace {

// Fields that 无限制 (kCritAny) searches, in the order they are tried, by kind.
constexpr int kAnyNormal[] = {kFieldDef,       kFieldAtk,    kFieldPack, kFieldNameJp,
                              kFieldRarity,    kFieldNameCn, kFieldKind, kFieldNumber,
                              kFieldAttribute, kFieldLevel,  kFieldRace};
constexpr int kAnyFusionRitual[] = {kFieldDef,       kFieldAtk,    kFieldPack,  kFieldNameCn,
                                    kFieldNameJp,    kFieldRarity, kFieldKind,  kFieldNumber,
                                    kFieldAttribute, kFieldEffect, kFieldLevel, kFieldRace};
constexpr int kAnyEffect[] = {kFieldDef,    kFieldAtk,   kFieldPack,   kFieldNameJp,    kFieldRarity,
                              kFieldNameCn, kFieldKind,  kFieldNumber, kFieldAttribute, kFieldEffectSpeed,
                              kFieldEffect, kFieldLevel, kFieldRace};
constexpr int kAnySpell[] = {kFieldPack,      kFieldNameCn, kFieldKind,        kFieldNameJp, kFieldRarity,
                             kFieldSpellType, kFieldNumber, kFieldEffectSpeed, kFieldEffect, kFieldRace};
constexpr int kAnyTrap[] = {kFieldPack,     kFieldNameCn, kFieldKind,        kFieldNameJp, kFieldRarity,
                            kFieldTrapType, kFieldNumber, kFieldEffectSpeed, kFieldEffect, kFieldRace};

// `Card` is a loaded slice or a record: anything with Field(index).
template <class Card, std::size_t N>
bool AnyContains(const Card& card, const int (&fields)[N], std::string_view value) {
    for (int f : fields) {
        if (gbk::Contains(card.Field(f), value)) return true;
    }
    return false;
}

template <class Card>
bool MatchesAnyField(const Card& card, ECardKind kind, std::string_view value) {
    switch (kind) {
        case kKindNormalMonster:
            return AnyContains(card, kAnyNormal, value);
        case kKindFusionMonster:
        case kKindRitualMonster:
            return AnyContains(card, kAnyFusionRitual, value);
        case kKindEffectMonster:
            return AnyContains(card, kAnyEffect, value);
        case kKindSpell:
            return AnyContains(card, kAnySpell, value);
        case kKindTrap:
            return AnyContains(card, kAnyTrap, value);
        case kKindUnknown:
            return false;
    }
    return false;
}

bool PassesGate(int code, ECardKind kind) {
    switch (code) {
        case kCritAny:
        case kCritRarity:
        case kCritName:
            return true;
        case kCritLevel:
        case kCritAttribute:
        case kCritRace:
        case kCritAtk:
        case kCritDef:
            return kind != kKindSpell && kind != kKindTrap;
        case kCritEffectSpeed:
            return kind == kKindSpell || kind == kKindTrap || kind == kKindEffectMonster;
        case kCritSpellType:
            return kind == kKindSpell;
        case kCritTrapType:
            return kind == kKindTrap;
        case kCritEffect:
            return kind != kKindNormalMonster;
        default:
            return false;
    }
}

bool PassesTest(const SCardSlice& card, ECardKind kind, int code, std::string_view value) {
    switch (code) {
        case kCritAny:
            return MatchesAnyField(card, kind, value);
        case kCritRarity:
            return gbk::Contains(card.Field(kFieldRarity), value);
        case kCritName:
            return gbk::Contains(card.Field(kFieldNameCn), value) ||
                   gbk::Contains(card.Field(kFieldNameJp), value);
        case kCritLevel:
            return gbk::Equals(card.Field(kFieldLevel), value);
        case kCritAttribute:
            return gbk::Contains(card.Field(kFieldAttribute), value);
        case kCritRace:
            return gbk::Contains(card.Field(kFieldRace), value);
        case kCritAtk:
            return gbk::Equals(card.Field(kFieldAtk), value);
        case kCritDef:
            return gbk::Equals(card.Field(kFieldDef), value);
        case kCritEffectSpeed:
            return gbk::Contains(card.Field(kFieldEffectSpeed), value);
        case kCritSpellType:
            return gbk::Contains(card.Field(kFieldSpellType), value);
        case kCritTrapType:
            return gbk::Contains(card.Field(kFieldTrapType), value);
        case kCritEffect:
            return gbk::Contains(card.Field(kFieldEffect), value);
        default:
            return false;
    }
}

}  // namespace

bool CCardRecord::MatchesAnyField(std::string_view value) const {
    return ::MatchesAnyField(*this, KindOf(m_strKind), value);
}

bool PassesPack(const SCardSlice& card, const SSearchRequest& request) {
    return request.bAllPacks || gbk::Equals(card.Field(kFieldPack), request.strPack);
}

bool PassesKind(const SCardSlice& card, const SSearchRequest& request) {
    return request.bAllKinds || gbk::Equals(card.Field(kFieldKind), request.strKind);
}

bool PassesCriterion(const SCardSlice& card, int code, std::string_view value) {
    const ECardKind kind = KindOf(card.Field(kFieldKind));
    if (!PassesGate(code, kind)) return false;
    return value.empty() || PassesTest(card, kind, code, value);
}

bool PassesTerms(const SCardSlice& card, std::span<const SFilterTerm> terms) {
    for (const SFilterTerm& term : terms) {
        if (!PassesTerm(card, term)) return false;
    }
    return true;
}

bool PassesRequest(const SCardSlice& card, const SSearchRequest& request) {
    return PassesPack(card, request) && PassesKind(card, request) &&
           PassesCriterion(card, request.nCode, request.strValue) && PassesTerms(card, request.terms);
}

void RunPackStage(const CCardArray& cards, const SSearchRequest& request, std::vector<int>& packMatches) {
    packMatches.clear();
    const int n = cards.GetSize();
    if (request.bAllPacks) {
        packMatches.resize(static_cast<std::size_t>(n));
        for (int pos = 0; pos < n; ++pos) packMatches[pos] = pos;
        return;
    }
    for (int pos = 0; pos < n; ++pos) {
        if (PassesPack(cards.Slice(pos), request)) packMatches.push_back(pos);
    }
}

void RunKindStage(const CCardArray& cards, const SSearchRequest& request, const std::vector<int>& packMatches,
                  std::vector<int>& kindMatches) {
    if (request.bAllKinds) {
        kindMatches = packMatches;
        return;
    }
    kindMatches.clear();
    for (int pos : packMatches) {
        if (cards.IsValidIndex(pos) && PassesKind(cards.Slice(pos), request)) kindMatches.push_back(pos);
    }
}

void RunCriterionStage(const CCardArray& cards, int code, std::string_view value,
                       const std::vector<int>& kindMatches, std::vector<int>& results) {
    results.clear();
    if (code < 0 || code >= kCriterionCount) return;
    if (value.empty()) {
        for (int pos : kindMatches) {
            if (cards.IsValidIndex(pos) && PassesCriterion(cards.Slice(pos), code, value))
                results.push_back(pos);
        }
        return;
    }
    const std::string_view bytes = cards.Bytes();
    CLinePrefilter prefilter(bytes, value);
    for (int pos : kindMatches) {
        if (!cards.IsValidIndex(pos)) continue;
        const SCardSlice& card = cards.Slice(pos);
        const std::size_t lineStart = static_cast<std::size_t>(card.m_pLine - bytes.data());
        if (!prefilter.Holds(lineStart, lineStart + card.m_nEnd[card.m_nFields - 1])) continue;
        if (PassesCriterion(card, code, value)) results.push_back(pos);
    }
}

void RunTermStage(const CCardArray& cards, std::span<const SFilterTerm> terms, std::vector<int>& results) {
    std::size_t kept = 0;
    for (int pos : results) {
        if (cards.IsValidIndex(pos) && PassesTerms(cards.Slice(pos), terms)) results[kept++] = pos;
    }
    results.resize(kept);
}

void RunSearch(const CCardArray& cards, const SSearchRequest& request, std::vector<int>& packMatches,
               std::vector<int>& kindMatches, std::vector<int>& results) {
    RunPackStage(cards, request, packMatches);
    RunKindStage(cards, request, packMatches, kindMatches);
    RunCriterionStage(cards, request.nCode, request.strValue, kindMatches, results);
    if (!request.terms.empty()) RunTermStage(cards, request.terms, results);
}

namespace {

// The longest of the byte strings some test cannot pass without: the longer, the rarer, as a
// rule. The criterion's value comes first, so a search without terms keeps its needle.
std::string_view NeedleOf(const SSearchRequest& request) {
    std::string_view needle = request.strValue;
    for (const SFilterTerm& term : request.terms) {
        const std::string_view bytes = TermNeedle(term);
        if (bytes.size() > needle.size()) needle = bytes;
    }
    return needle;
}

}  // namespace

bool StreamSearch(int fd, const SSearchRequest& request, FCardVisitor visit, FLongLineVisitor longLine,
                  std::string* error, std::size_t maxLine) {
    return StreamCards(
        fd, NeedleOf(request), [&request](const SCardSlice& card) { return PassesRequest(card, request); },
        visit, longLine, error, maxLine);
}

void StreamSearch(std::string_view bytes, const SSearchRequest& request, FCardVisitor visit) {
    StreamCards(
        bytes, NeedleOf(request), [&request](const SCardSlice& card) { return PassesRequest(card, request); },
        visit);
}
