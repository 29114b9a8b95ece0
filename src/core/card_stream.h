// Reading a database without loading it, for tools that look at each card once: the file is read
// in blocks of whole lines, only one block is kept, and each card is handed on with its line
// number. A pass costs little more than reading the file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/card_record.h"
#include "core/function_ref.h"

// Reads a file descriptor from its current position in blocks of whole lines.
class CLineBlockReader {
public:
    // What one read asks for, and the buffer's size while lines are shorter: small enough that
    // a block is still in the cache while it is searched.
    static constexpr std::size_t kBlockSize = 128 << 10;

    enum EStatus { kBlock, kEnd, kError };

    explicit CLineBlockReader(int fd);

    // The next block: whole lines, each ended by LF, but the file's last line may lack its LF.
    // The block stays valid until the next call. A line longer than the buffer grows it: this is
    // where a bound on line length would be checked, as the bytes arrive (the caller knows how
    // many lines came before). kError leaves the reason in Error(); the partial line is lost.
    EStatus Next(std::string_view& block);
    const std::string& Error() const { return m_strError; }

private:
    struct SFree {
        void operator()(char* p) const;
    };
    void Allocate(std::size_t capacity);

    int m_fd;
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
// A test of one split card.
using FCardPredicate = CFunctionRef<bool(const SCardSlice& card)>;

// Every line of the file behind `fd`, in order. Returns false on a read error, with `error` set;
// the cards before it have been visited.
bool StreamCards(int fd, FCardVisitor visit, std::string* error);

// The cards whose line holds `needle` (the value prefilter, see line_prefilter.h; empty: every
// line) and that pass `passes`, in order. A search with several tests passes them all as one
// predicate, and as needle the bytes that one of them cannot do without, or none when no test
// needs literal bytes.
bool StreamCards(int fd, std::string_view needle, FCardPredicate passes, FCardVisitor visit,
                 std::string* error);
// The same over bytes in memory.
void StreamCards(std::string_view bytes, std::string_view needle, FCardPredicate passes, FCardVisitor visit);
