// The global array of all cards and the loader that fills it.
//
// The loaded file is kept whole, mapped or in one buffer, and every card is a slice of it: a card
// costs its line's offset and a byte per field length (24 bytes) instead of fifteen strings,
// which keeps a million-card database within about 1.2 times its file size. `g_cards` never
// changes after loading. A load may publish the cards before their lines are split: a reader
// then splits the part it needs first, which no reader can tell from a finished load.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/big_block.h"
#include "core/card_record.h"
#include "core/file_map.h"

// A load's readiness, told to the thread that waits for it: the cards can be read as soon as
// their lines are counted, and the lines are split meanwhile, each part when first needed.
class CLoadHelp {
public:
    // By the waiting thread: returns once the cards can be read, true, or once the load has
    // ended before that, false (the load's own outcome then tells how it ended).
    bool Wait();

private:
    friend class CCardArray;
    void Publish();  // the cards can be read
    void Close();    // the load has ended

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bPublished = false;
    bool m_bClosed = false;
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
    std::string_view Bytes() const { return {m_pBytes, m_nBytes}; }

    // Replaces the contents with the cards of `bytes`, one card per line. Only start-up and
    // tests load; nothing changes the cards afterwards.
    void LoadFromBytes(std::string_view bytes);
    // Reads the file behind `fd` from its current position to its end and loads it. On a read
    // error the complete lines read before it are kept; returns false and sets `error`.
    // Throws std::bad_alloc when the file does not fit in memory. With `help`, the cards are
    // published to the thread waiting on it once their lines are counted (CLoadHelp::Wait): this
    // goes on splitting them, and returns true, when it has split every line.
    bool LoadFromFd(int fd, std::string* error = nullptr, CLoadHelp* help = nullptr);
    void Clear();

    // The cards' names (kNameFields), card after card: each field is followed by an LF, and card
    // `pos` takes [Start(pos), Start(pos + 1)). A search by name scans it instead of the whole
    // file. Built once the lines are split; until then, or when it did not fit in memory, empty.
    struct SNameColumn {
        std::string_view bytes;
        const std::uint32_t* ends = nullptr;  // of each card's part
        std::size_t Start(int pos) const { return pos == 0 ? 0 : ends[pos - 1]; }
        std::size_t End(int pos) const { return ends[pos]; }
    };
    SNameColumn NameColumn() const;

    // Where the line of the card at `pos` begins, inline. Precondition: IsValidIndex(pos).
    const char* LineBegin(int pos) const { return m_pBytes + LineAt(static_cast<std::size_t>(pos)).m_nStart; }

private:
    // One card's line (card_loader.cc says how the lengths are kept).
    struct SCardLine {
        std::uint64_t m_nStart;                   // offset of the line in the buffer
        std::uint8_t m_nSeparators;               // 0..14, or kLongLine
        std::uint8_t m_nLength[kFieldCount - 1];  // unused on a long line, which is split when read
    };
    static_assert(sizeof(SCardLine) == 24);
    static constexpr std::uint8_t kLongLine = 0xFF;
    static constexpr int kFreeField = kFieldEffect - 1;  // 0-based

    // A run of whole lines, split by whichever thread needs it first.
    enum EPartState : std::uint8_t { kPending, kSplitting, kSplit };
    struct SPart {
        std::size_t begin = 0, end = 0, firstLine = 0;
        std::atomic<std::uint8_t> state{kPending};
    };

    // The line of the card at `pos`, split first if its part is not yet.
    const SCardLine& LineAt(std::size_t pos) const {
        if (!m_bSplit.load(std::memory_order_acquire)) SplitPartOf(pos);
        return m_lines[pos];
    }
    void SplitPartOf(std::size_t pos) const;
    // A split line's bytes and slice, given where the next line starts (or kNoNextLine).
    static constexpr std::size_t kNoNextLine = ~std::size_t{0};
    std::string_view LineOf(const SCardLine& line, std::size_t nextStart) const;
    static SCardSlice SliceOf(const SCardLine& line, std::string_view whole);
    // Splits `part` unless another thread has, or is splitting it (then waits for it).
    void SplitPart(SPart& part) const;
    // Counts the lines, publishes the cards to `help` and splits them. False, with nothing
    // published, when a page of the mapped file faulted while the lines were counted.
    bool Parse(CLoadHelp* help);
    // Appends the names of the lines of `part` (up to `endLine`) to the name column; false when
    // they do not fit in memory or in 4 GiB.
    bool GatherNames(const SPart& part, std::size_t endLine);
    // Waits until every part is split and the loader has let go of the cards.
    void FinishSplit() const;
    SCardLine Encode(std::size_t start, std::size_t length, const std::uint32_t* seps, int count) const;

    // The loaded file: a regular file is mapped, anything else read into the buffer.
    CFileMap m_map;
    CBigBlock m_buffer;
    const char* m_pBytes = nullptr;
    std::size_t m_nBytes = 0;
    CBigArray<SCardLine> m_lines;
    std::unique_ptr<SPart[]> m_parts;
    std::size_t m_nParts = 0;
    CBigBlock m_nameBytes;
    CBigArray<std::uint32_t> m_nameEnds;
    std::size_t m_nNameBytes = 0;
    std::atomic<bool> m_bNameColumn{false};
    // Every line is split (also when there are none); set last by the loader.
    mutable std::atomic<bool> m_bSplit{true};
};

extern CCardArray g_cards;

// For tests: called with the file between mapping it and splitting it (where a test shortens it).
void SetLoaderMapHook(void (*hook)(int fd));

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
