// Reading a database without loading it, for tools that look at each card once: the file is read
// in blocks of whole lines, only one block is kept, and each card is handed on with its line
// number. A pass costs little more than reading the file.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/card_record.h"
#include "core/function_ref.h"

// The longest line a stream hands on: its bytes before the LF (a CR before it included). A card
// takes a few kilobytes and the window shows at most 16 KiB of a field, so a longer line is
// damage (a file that is not a database, a run of NUL bytes, line ends that were lost), and
// holding it whole would let any input, an endless pipe included, exhaust memory.
constexpr std::size_t kMaxLineBytes = 1 << 20;

// Reads a file descriptor from its current position in blocks of whole lines.
class CLineBlockReader {
public:
    // What one read asks for, and the buffer's size while lines are shorter: small enough that
    // a block is still in the cache while it is searched.
    static constexpr std::size_t kBlockSize = 128 << 10;

    enum EStatus { kBlock, kLongLine, kEnd, kError };

    // A line still arriving is held only up to `maxLine` bytes: the buffer never grows past that
    // and half a block. Whole lines longer than that can still come in one read; the stream
    // tells those apart.
    explicit CLineBlockReader(int fd, std::size_t maxLine = kMaxLineBytes);

    // The next block: whole lines, each ended by LF, but the file's last line may lack its LF.
    // The block stays valid until the next call. kLongLine: the line after the last block has
    // passed maxLine bytes without its LF (checked as they arrive); it is dropped, and the next
    // call reads past the rest of it without keeping it. kError leaves the reason in Error(); the partial
    // line is lost.
    EStatus Next(std::string_view& block);
    const std::string& Error() const { return m_strError; }
    std::size_t Capacity() const { return m_nCapacity; }

private:
    struct SFree {
        void operator()(char* p) const;
    };
    void Allocate(std::size_t capacity);
    bool ReadSome(std::size_t at, std::size_t most, std::size_t& got);
    EStatus SkipLongLine();

    int m_fd;
    std::size_t m_nMaxLine;
    bool m_bSkipping = false;                 // inside a line that passed m_nMaxLine
    std::unique_ptr<char[], SFree> m_buffer;  // page-aligned
    std::size_t m_nCapacity = 0;
    std::size_t m_nStart = 0;   // where the bytes not yet handed out start
    std::size_t m_nKept = 0;    // end of the last block: the partial line after it is kept
    std::size_t m_nFilled = 0;  // end of the bytes read
    bool m_bEnd = false;
    std::string m_strError;
};

// One card of a stream with its 0-based line number; returns false to end the stream.
using FCardVisitor = CFunctionRef<bool(long long line, const SCardSlice& card)>;
// A line longer than the stream's bound, by its 0-based number, told when the bound is passed;
// the line is neither split nor kept, the lines after it keep their numbers. Returns false to
// end the stream.
using FLongLineVisitor = CFunctionRef<bool(long long line)>;
// A test of one split card; `hit` is where the stream's first needle occurs first in its line
// (npos without one), so the test can look at the field that holds it first.
using FCardPredicate = CFunctionRef<bool(const SCardSlice& card, std::size_t hit)>;

// Hands on the cards of consecutive blocks of whole lines and keeps their line numbers: the
// needles prefilter the lines, the predicate (null: every card passes) tests the cards, and a line
// longer than `maxLine` goes to `longLine`.
class CCardStream {
public:
    CCardStream(std::span<const std::string_view> needles, const FCardPredicate* passes, FCardVisitor visit,
                FLongLineVisitor longLine, std::size_t maxLine, long long firstLine = 0);

    // One block of whole lines (the file's last may lack its LF); returns false once a visitor
    // has asked to stop.
    bool Feed(std::string_view block);
    // A line over the bound, not held: told, and it keeps its number. Returns false once asked to
    // stop.
    bool SkipLine();
    // The number of the next line fed.
    long long Line() const { return m_nLine; }

private:
    void FeedLines(std::string_view lines);
    void FeedAroundLongLines(std::string_view block);
    void FeedEveryLine(std::string_view block);
    void FeedLinesHolding(std::string_view block);
    bool HoldsTheOthers(std::string_view line) const;

    std::span<const std::string_view> m_needles;  // none, or an empty first: every line is split
    const FCardPredicate* m_pPasses;
    FCardVisitor m_visit;
    FLongLineVisitor m_longLine;
    std::size_t m_nMaxLine;
    long long m_nLine;
    bool m_bStopped = false;
};

// Every line of the file behind `fd`, in order, a line longer than `maxLine` to `longLine`
// instead of `visit`. Returns false on a read error, with `error` set; the cards before it have
// been visited.
bool StreamCards(int fd, FCardVisitor visit, FLongLineVisitor longLine, std::string* error,
                 std::size_t maxLine = kMaxLineBytes);

// The cards whose line holds every one of `needles` (none, or an empty first: every line) and
// that pass `passes`, in order. The value prefilter (line_prefilter.h) looks for the first, the
// line is searched for the others before it is split, and `hit` is where the first occurs. A
// search with several tests passes them all as one predicate, and as needles the bytes that
// they cannot do without, the rarest first.
bool StreamCards(int fd, std::span<const std::string_view> needles, FCardPredicate passes, FCardVisitor visit,
                 FLongLineVisitor longLine, std::string* error, std::size_t maxLine = kMaxLineBytes);
// The same over bytes in memory, which are already held: no line is too long.
void StreamCards(std::string_view bytes, std::span<const std::string_view> needles, FCardPredicate passes,
                 FCardVisitor visit);
