// One card of the database and the global array of all cards.
//
// The loaded file is kept whole in one buffer and every card is a slice of it: a card costs a
// pointer and fifteen field ends instead of fifteen strings, which keeps a million-card
// database within about twice its file size. `g_cards` never changes after loading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/big_block.h"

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

    // Whether `value` is contained in any field that counts for this card's kind; a card of
    // unrecognised kind never matches. Defined with the search.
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

class CCardArray {
public:
    int GetSize() const { return static_cast<int>(m_slices.Size()); }
    bool IsValidIndex(long long pos) const { return pos >= 0 && pos < GetSize(); }
    // Precondition: IsValidIndex(pos).
    CCardRecord GetAt(int pos) const { return RecordOf(m_slices[pos]); }
    CCardRecord operator[](int pos) const { return GetAt(pos); }
    std::string_view Field(int pos, int index) const { return m_slices[pos].Field(index); }
    const SCardSlice& Slice(int pos) const { return m_slices[pos]; }
    // The loaded file; every field is a view into it.
    std::string_view Bytes() const { return {m_buffer.Data(), m_nBytes}; }

    // Replaces the contents with the cards of `bytes`, one card per line. Only start-up and
    // tests load; nothing changes the cards afterwards.
    void LoadFromBytes(std::string_view bytes);
    // Reads the file behind `fd` from its current position to its end and loads it. On a read
    // error the complete lines read before it are kept; returns false and sets `error`.
    // Throws std::bad_alloc when the file does not fit in memory.
    bool LoadFromFd(int fd, std::string* error = nullptr);
    void Clear();

private:
    void Parse();

    CBigBlock m_buffer;
    std::size_t m_nBytes = 0;
    CBigArray<SCardSlice> m_slices;
};

extern CCardArray g_cards;

// Splits one line (without its line end) into a slice: the plain byte-by-byte rule, used for
// single lines and as the reference for the block-wise splitter.
SCardSlice SplitLine(const char* line, std::size_t length);

// Splits `bytes` into lines and calls `emit(ctx, slice)` for each, in order: the loader's pass,
// also used by the streamed pass (card_stream.h).
void SplitLines(std::string_view bytes, void (*emit)(void* ctx, const SCardSlice& slice), void* ctx);

template <class Visit>
void ForEachLine(std::string_view bytes, Visit&& visit) {
    SplitLines(
        bytes, [](void* ctx, const SCardSlice& slice) { (*static_cast<Visit*>(ctx))(slice); }, &visit);
}
