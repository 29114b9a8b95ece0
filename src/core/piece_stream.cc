#include "core/piece_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/bytescan.h"

namespace {

// Small enough that a piece is still in a core's own cache when it is searched after its read
// (it measured faster than 1 or 4 MiB), large enough that the hand-over between threads
// stays rare.
constexpr std::size_t kDefaultPieceBytes = 256 << 10;
// Past four threads the reads of the page cache, not the cores, set the pace.
constexpr unsigned kMostThreads = 4;
// The output a piece of a one-thread stream gathers before it is written.
constexpr std::size_t kWriteAt = 64 << 10;
// A piece is read in steps of this, each small enough to be counted from the cache.
constexpr std::size_t kReadStep = 128 << 10;
// A line running past its piece is read on to the next page, then in steps of this.
constexpr std::size_t kReadOn = 64 << 10;
constexpr std::size_t kPage = 4096;

SPieceSettings g_settings;  // zeros: the defaults

// A page-aligned buffer that grows and keeps what it holds.
class CBuffer {
public:
    char* Data() { return m_p.get(); }
    void Reserve(std::size_t size, std::size_t keep) {
        if (size <= m_nSize) return;
        size = (size + kPage - 1) / kPage * kPage;
        char* p = static_cast<char*>(std::aligned_alloc(kPage, size));
        if (p == nullptr) throw std::bad_alloc();
        if (keep > 0) std::memcpy(p, m_p.get(), keep);
        m_p.reset(p);
        m_nSize = size;
    }

private:
    struct SFree {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, SFree> m_p;
    std::size_t m_nSize = 0;
};

// Up to `size` bytes of the file at `offset`, fewer only at its end. False on an error, with the
// reason in `error`.
bool ReadAt(int fd, char* to, std::size_t size, off_t offset, std::size_t& got, std::string& error) {
    got = 0;
    while (got < size) {
        const ssize_t n = g_settings.read != nullptr
                              ? g_settings.read(fd, to + got, size - got, offset + static_cast<off_t>(got))
                              : pread(fd, to + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Piece k holds the lines that start in [kP, (k+1)P) of the bytes from the stream's start, P the
// piece size. A piece's own reads tell where its first line starts, after the first LF at or
// past kP - 1, and how many LFs lie in [kP - 1, (k+1)P - 1) ([0, P - 1) for the first); the line
// number of its first line is then one more than the LFs of the pieces before it. So a thread
// waits only for those counts, taken right after each piece's read, never for another piece's
// search.
class CPieceRun {
public:
    CPieceRun(int fd, off_t start, std::size_t size, std::size_t pieceBytes, unsigned threads,
              std::span<const std::string_view> needles, const FCardPredicate& passes, FPieceVisitor visit,
              FPieceWriter write, FLongLineVisitor longLine, std::size_t maxLine)
        : m_fd(fd),
          m_nStart(start),
          m_nSize(size),
          m_nPieceBytes(pieceBytes),
          m_nThreads(threads),
          m_nPieces((size + pieceBytes - 1) / pieceBytes),
          m_needles(needles),
          m_passes(passes),
          m_visit(visit),
          m_write(write),
          m_longLine(longLine),
          m_nMaxLine(maxLine),
          m_slots(2 * threads),
          m_counts(m_nPieces, -1),
          m_prefix(m_nPieces + 1, 0) {}

    bool Run(std::string* error) {
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < m_nThreads; ++i) {
            try {
                helpers.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;  // the threads there are do all the pieces
            }
        }
        Work();
        for (std::thread& helper : helpers) helper.join();
        if (m_exception) std::rethrow_exception(m_exception);
        if (m_bFailed && error != nullptr) *error = m_strError;
        return !m_bFailed;
    }

private:
    struct SSlot {
        SPiece piece;
        std::vector<long long> longLines;
        bool ready = false;   // searched, not yet written
        bool failed = false;  // could not be read: the stream ends with it
        std::string error;
    };

    void Work() {
        CBuffer buffer;
        try {
            for (;;) {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return Over() || m_nNextClaim < m_nNextWrite + m_slots.size(); });
                if (Over()) return;
                const std::size_t k = m_nNextClaim++;
                lock.unlock();
                SSlot& slot = m_slots[k % m_slots.size()];
                if (!DoPiece(k, buffer, slot)) return;  // given up: a piece before it failed
                lock.lock();
                slot.ready = true;
                Deliver(lock);
            }
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            if (!m_exception) m_exception = std::current_exception();
            m_bStop = true;
            m_cv.notify_all();
        }
    }

    // Whether no piece is left to claim.
    bool Over() const { return m_bStop || m_nNextClaim >= m_nPieces || m_nNextClaim > m_nFailedAt; }

    // Reads and searches piece k into its slot. False when the piece failed or was given up.
    bool DoPiece(std::size_t k, CBuffer& buffer, SSlot& slot) {
        const std::size_t P = m_nPieceBytes;
        const std::size_t from = k == 0 ? 0 : k * P - 1;  // the LF before the first line start counts
        const std::size_t mainEnd = std::min((k + 1) * P, m_nSize);
        // The kernel copies a page-aligned range much faster.
        const off_t at = m_nStart + static_cast<off_t>(from);
        const std::size_t lead = static_cast<std::size_t>(at % static_cast<off_t>(kPage));
        const std::size_t want = lead + (mainEnd - from);
        buffer.Reserve(want + kReadOn, 0);
        // The LFs in [from, (k + 1)P - 1), to the end for the last piece, as buffer offsets.
        const std::size_t countTo = k + 1 == m_nPieces ? want : lead + ((k + 1) * P - 1 - from);
        // Read in steps, each counted while it is still in the cache.
        std::size_t got = 0;
        long long count = 0;
        std::string error;
        while (got < want) {
            const std::size_t ask = std::min(kReadStep, want - got);
            std::size_t step = 0;
            if (!ReadAt(m_fd, buffer.Data() + got, ask,
                        at - static_cast<off_t>(lead) + static_cast<off_t>(got), step, error)) {
                return Fail(k, slot, error);
            }
            const std::size_t lo = std::max(got, lead), hi = std::min(got + step, countTo);
            if (hi > lo)
                count += static_cast<long long>(
                    bytescan::Count(std::string_view(buffer.Data() + lo, hi - lo), '\n'));
            got += step;
            if (step < ask) break;  // the file ends here
        }
        // Bytes [from, end) of the stream are held from `held` on; fewer than asked when the file
        // shrank.
        const char* held = buffer.Data() + lead;
        const std::size_t end = from + (got > lead ? got - lead : 0);
        long long base = 0;
        {
            std::unique_lock lock(m_mutex);
            m_counts[k] = count;
            while (m_nKnown < m_nPieces && m_counts[m_nKnown] >= 0) {
                m_prefix[m_nKnown + 1] = m_prefix[m_nKnown] + m_counts[m_nKnown];
                ++m_nKnown;
            }
            m_cv.notify_all();
            m_cv.wait(lock, [&] { return m_nKnown >= k || m_bStop || m_nFailedAt < k; });
            if (m_nKnown < k) return false;
            base = k == 0 ? 0 : m_prefix[k] + 1;
        }
        // The first line that starts in the piece, if one does.
        std::size_t first = 0;
        if (k > 0) {
            const void* lf = std::memchr(held, '\n', end - from);
            if (lf == nullptr) return true;
            first = from + static_cast<std::size_t>(static_cast<const char*>(lf) - held) + 1;
        }
        const std::size_t lineEnd = std::min(end, mainEnd);  // lines that start before this are ours
        if (first >= lineEnd) return true;
        return Search(k, buffer, lead, from, first, lineEnd, end, base, slot);
    }

    // The lines that start in [first, lineEnd) of the stream, held in [from, end) of `buffer`
    // after `lead` bytes: the last is read on to its LF, unless it passes the bound. False when
    // the piece could not be read.
    bool Search(std::size_t k, CBuffer& buffer, std::size_t lead, std::size_t from, std::size_t first,
                std::size_t lineEnd, std::size_t end, long long base, SSlot& slot) {
        // Where a byte of the stream is held, and which byte is held somewhere: the buffer may move.
        const auto bytesAt = [&](std::size_t pos) { return buffer.Data() + lead + (pos - from); };
        const auto posOf = [&](const void* p) {
            return from + static_cast<std::size_t>(static_cast<const char*>(p) - bytesAt(from));
        };
        const void* lastLf = memrchr(bytesAt(first), '\n', lineEnd - first);
        const std::size_t last = lastLf == nullptr ? first : posOf(lastLf) + 1;
        // [last, ...) is the line that runs past the piece, unless the piece ends with an LF.
        std::size_t stop = lineEnd;  // where the lines handed on end
        bool tooLong = false;
        if (last < lineEnd) {
            stop = end;
            bool found = false;
            std::size_t step = 0;
            const void* lf = std::memchr(bytesAt(lineEnd), '\n', end - lineEnd);
            if (lf != nullptr) {
                stop = posOf(lf) + 1;
                found = true;
            }
            while (!found) {
                if (stop - last > m_nMaxLine) {
                    tooLong = true;
                    break;
                }
                // To the next page first: the line most likely ends within it.
                step = step == 0 ? kPage - (m_nStart + static_cast<off_t>(stop)) % kPage : kReadOn;
                const std::size_t want = std::min(step, last + m_nMaxLine + 1 - stop);
                buffer.Reserve(lead + (stop - from) + want, lead + (stop - from));
                std::size_t got = 0;
                std::string error;
                if (!ReadAt(m_fd, bytesAt(stop), want, m_nStart + static_cast<off_t>(stop), got, error)) {
                    return Fail(k, slot, error);
                }
                if (got == 0) break;  // the file's last line, without its LF
                const void* lfAfter = std::memchr(bytesAt(stop), '\n', got);
                if (lfAfter != nullptr) {
                    stop = posOf(lfAfter) + 1;
                    found = true;
                } else {
                    stop += got;
                }
            }
        }
        const auto visit = [&](long long line, const SCardSlice& card) {
            ++slot.piece.cards;
            m_visit(slot.piece, line, card);
            return !m_bStopSeen.load(std::memory_order_relaxed);
        };
        const auto longLine = [&](long long line) {
            slot.longLines.push_back(line);
            return true;
        };
        CCardStream stream(m_needles, &m_passes, visit, longLine, m_nMaxLine, base);
        if (!FeedInBlocks(stream, std::string_view(bytesAt(first), (tooLong ? last : stop) - first)))
            return true;
        if (tooLong) stream.SkipLine();
        return true;
    }

    // Whole lines to the stream in blocks of a one-thread stream's size, ended at LFs: a block
    // over the bound would be searched line by line for lines over it. False once asked to stop.
    static bool FeedInBlocks(CCardStream& stream, std::string_view lines) {
        constexpr std::size_t kBlock = CLineBlockReader::kBlockSize;
        while (!lines.empty()) {
            std::size_t size = lines.size();
            if (size > kBlock) {
                const void* lf = memrchr(lines.data(), '\n', kBlock);
                if (lf == nullptr) lf = std::memchr(lines.data() + kBlock, '\n', size - kBlock);
                if (lf != nullptr)
                    size = static_cast<std::size_t>(static_cast<const char*>(lf) - lines.data()) + 1;
            }
            if (!stream.Feed(lines.substr(0, size))) return false;
            lines.remove_prefix(size);
        }
        return true;
    }

    bool Fail(std::size_t k, SSlot& slot, const std::string& error) {
        slot.failed = true;
        slot.error = error;
        std::unique_lock lock(m_mutex);
        m_nFailedAt = std::min(m_nFailedAt, k);
        slot.ready = true;
        m_cv.notify_all();
        Deliver(lock);
        return false;
    }

    // Writes the pieces that are ready, in order, unless another thread is at it.
    void Deliver(std::unique_lock<std::mutex>& lock) {
        if (m_bWriting) return;
        m_bWriting = true;
        while (!m_bStop && m_nNextWrite < m_nPieces) {
            SSlot& slot = m_slots[m_nNextWrite % m_slots.size()];
            if (!slot.ready) break;
            if (slot.failed) {
                m_bFailed = true;
                m_strError = slot.error;
                m_bStop = true;
                break;
            }
            lock.unlock();
            bool go = m_write(slot.piece);
            for (std::size_t i = 0; go && i < slot.longLines.size(); ++i) go = m_longLine(slot.longLines[i]);
            slot.piece.out.clear();
            slot.piece.cards = 0;
            slot.longLines.clear();
            lock.lock();
            slot.ready = false;
            ++m_nNextWrite;
            if (!go) {
                m_bStop = true;
                m_bStopSeen.store(true, std::memory_order_relaxed);
            }
        }
        m_bWriting = false;
        m_cv.notify_all();
    }

    const int m_fd;
    const off_t m_nStart;
    const std::size_t m_nSize;
    const std::size_t m_nPieceBytes;
    const unsigned m_nThreads;
    const std::size_t m_nPieces;
    const std::span<const std::string_view> m_needles;
    const FCardPredicate& m_passes;
    const FPieceVisitor m_visit;
    const FPieceWriter m_write;
    const FLongLineVisitor m_longLine;
    const std::size_t m_nMaxLine;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Under the mutex:
    std::vector<SSlot> m_slots;       // piece k in slot k % size, claimed only once k - size is written
    std::vector<long long> m_counts;  // the LFs of each piece, -1 until read
    std::vector<long long> m_prefix;  // the LFs of the pieces before each, known up to m_nKnown
    std::size_t m_nKnown = 0;
    std::size_t m_nNextClaim = 0;
    std::size_t m_nNextWrite = 0;
    std::size_t m_nFailedAt = SIZE_MAX;
    bool m_bWriting = false;
    bool m_bStop = false;
    bool m_bFailed = false;
    std::string m_strError;
    std::exception_ptr m_exception;
    // Read without the mutex by the searches, so that a stream asked to stop does not search on.
    std::atomic<bool> m_bStopSeen{false};
};

// One thread: a piece is written whenever it has gathered some output, before a long line is
// told, and at the end.
bool StreamInOneThread(int fd, std::span<const std::string_view> needles, FCardPredicate passes,
                       FPieceVisitor visit, FPieceWriter write, FLongLineVisitor longLine, std::string* error,
                       std::size_t maxLine) {
    SPiece piece;
    bool stopped = false;
    const auto flush = [&] {
        if (!stopped && (piece.cards > 0 || !piece.out.empty())) stopped = !write(piece);
        piece.out.clear();
        piece.cards = 0;
        return !stopped;
    };
    const bool ok = StreamCards(
        fd, needles, passes,
        [&](long long line, const SCardSlice& card) {
            ++piece.cards;
            visit(piece, line, card);
            return piece.out.size() < kWriteAt || flush();
        },
        [&](long long line) { return flush() && longLine(line); }, error, maxLine);
    flush();
    return ok;
}

}  // namespace

bool StreamCardsInPieces(int fd, std::span<const std::string_view> needles, FCardPredicate passes,
                         FPieceVisitor visit, FPieceWriter write, FLongLineVisitor longLine,
                         std::string* error, std::size_t maxLine) {
    const std::size_t pieceBytes = g_settings.pieceBytes != 0 ? g_settings.pieceBytes : kDefaultPieceBytes;
    const unsigned threads = g_settings.threads != 0
                                 ? g_settings.threads
                                 : std::min(std::thread::hardware_concurrency(), kMostThreads);
    struct stat st {};
    const off_t start =
        threads >= 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : -1;
    if (start < 0 || st.st_size - start < static_cast<off_t>(2 * pieceBytes)) {
        return StreamInOneThread(fd, needles, passes, visit, write, longLine, error, maxLine);
    }
    CPieceRun run(fd, start, static_cast<std::size_t>(st.st_size - start), pieceBytes, threads, needles,
                  passes, visit, write, longLine, maxLine);
    return run.Run(error);
}

SPieceSettings SetPieceSettings(SPieceSettings settings) {
    const SPieceSettings old = g_settings;
    g_settings = settings;
    return old;
}
