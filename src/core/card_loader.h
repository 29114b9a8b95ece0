// The global array of all cards and the loader that fills it.
//
// The loaded file is kept whole in one buffer and every card is a slice of it: a card costs a
// pointer and fifteen field ends instead of fifteen strings, which keeps a million-card
// database within about twice its file size. `g_cards` never changes after loading.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/big_block.h"
#include "core/card_record.h"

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
