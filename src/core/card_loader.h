// The global array of all cards and the loader that fills it.
//
// The loaded file is kept whole in one buffer and every card is a slice of it: a card costs its
// line's offset and a byte per field length (24 bytes) instead of fifteen strings, which keeps a
// million-card database within about 1.2 times its file size. `g_cards` never changes after
// loading.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/big_block.h"
#include "core/card_record.h"

// A load's splitting shared with a thread that would otherwise wait for it: the loader cuts the
// file's lines into parts, and each part is split by whichever thread takes it first.
class CLoadHelp {
public:
    // By the waiting thread: splits parts while any are left, and returns once the loader offers
    // none any more (it may still be finishing the load).
    void Help();

private:
    friend class CCardArray;
    // The loader's side: runs split(0) .. split(parts - 1), sharing them, then closes.
    void Share(const std::function<void(std::size_t)>& split, std::size_t parts);
    void SplitParts();
    // Waits for the parts being split by the helper, then turns any more help away.
    void Close();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bClosed = false;
    const std::function<void(std::size_t)>* m_pSplit = nullptr;
    std::size_t m_nParts = 0;
    std::atomic<std::size_t> m_nNext{0};
    int m_nHelpers = 0;
};

class CCardArray {
public:
    int GetSize() const { return static_cast<int>(m_lines.Size()); }
    bool IsValidIndex(long long pos) const { return pos >= 0 && pos < GetSize(); }
    // Precondition: IsValidIndex(pos).
    CCardRecord GetAt(int pos) const { return RecordOf(Slice(pos)); }
    CCardRecord operator[](int pos) const { return GetAt(pos); }
    // Field by its 1-based index; empty outside 1..15. Precondition: IsValidIndex(pos).
    std::string_view Field(int pos, int index) const;
    // Where the fields of the card at `pos` lie; precondition: IsValidIndex(pos).
    SCardSlice Slice(int pos) const;
    // The whole line of the card at `pos`, without its line end. Precondition: IsValidIndex(pos).
    std::string_view Line(int pos) const;
    // The loaded file; every field is a view into it.
    std::string_view Bytes() const { return {m_buffer.Data(), m_nBytes}; }

    // Replaces the contents with the cards of `bytes`, one card per line. Only start-up and
    // tests load; nothing changes the cards afterwards.
    void LoadFromBytes(std::string_view bytes);
    // Reads the file behind `fd` from its current position to its end and loads it. On a read
    // error the complete lines read before it are kept; returns false and sets `error`.
    // Throws std::bad_alloc when the file does not fit in memory. With `help`, another thread may
    // split part of the file (CLoadHelp::Help); the help is closed when this returns.
    bool LoadFromFd(int fd, std::string* error = nullptr, CLoadHelp* help = nullptr);
    void Clear();

    // Where the line of the card at `pos` begins, inline. Precondition: IsValidIndex(pos).
    const char* LineBegin(int pos) const {
        return m_buffer.Data() + m_lines[static_cast<std::size_t>(pos)].m_nStart;
    }

private:
    // One card's line (card_loader.cc says how the lengths are kept).
    struct SCardLine {
        std::uint64_t m_nStart;                   // offset of the line in the buffer
        std::uint8_t m_nSeparators;               // 0..14, or kLongLine
        std::uint8_t m_nLength[kFieldCount - 1];  // or, for a long line, its index in m_longLines
    };
    static_assert(sizeof(SCardLine) == 24);
    static constexpr std::uint8_t kLongLine = 0xFF;
    static constexpr int kFreeField = kFieldEffect - 1;  // 0-based

    void Parse(CLoadHelp* help);
    // Long lines go to `longLines`, with their index there.
    SCardLine Encode(std::size_t start, std::size_t length, const std::uint32_t* seps, int count,
                     CBigArray<SCardSlice>& longLines) const;

    CBigBlock m_buffer;
    std::size_t m_nBytes = 0;
    CBigArray<SCardLine> m_lines;
    CBigArray<SCardSlice> m_longLines;
};

extern CCardArray g_cards;

// Splits one line (without its line end) into a slice, 64 bytes at a time.
SCardSlice SplitLine(const char* line, std::size_t length);
// The same by the plain byte-by-byte rule: the reference the block-wise splitting is tested
// against.
SCardSlice SplitLineBytewise(const char* line, std::size_t length);

// Splits `bytes` into lines and calls `emit(ctx, slice)` for each, in order: the loader's pass,
// also used by the streamed pass (card_stream.h).
void SplitLines(std::string_view bytes, void (*emit)(void* ctx, const SCardSlice& slice), void* ctx);

template <class Visit>
void ForEachLine(std::string_view bytes, Visit&& visit) {
    SplitLines(
        bytes, [](void* ctx, const SCardSlice& slice) { (*static_cast<Visit*>(ctx))(slice); }, &visit);
}
