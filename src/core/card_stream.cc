#include "core/card_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "core/bytescan.h"
#include "core/card_loader.h"
#include "core/line_prefilter.h"

namespace {

constexpr std::size_t kPage = 4096;

std::size_t RoundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

}  // namespace

void CLineBlockReader::SFree::operator()(char* p) const {
    std::free(p);
}

CLineBlockReader::CLineBlockReader(int fd, std::size_t maxLine) : m_fd(fd), m_nMaxLine(maxLine) {
    Allocate(kBlockSize + kPage);
}

void CLineBlockReader::Allocate(std::size_t capacity) {
    capacity = RoundUp(capacity, kPage);
    char* p = static_cast<char*>(std::aligned_alloc(kPage, capacity));
    if (p == nullptr) throw std::bad_alloc();
    m_buffer.reset(p);
    m_nCapacity = capacity;
}

// One read of at most `most` bytes to `at`; false on an error, with the reason kept.
bool CLineBlockReader::ReadSome(std::size_t at, std::size_t most, std::size_t& got) {
    for (;;) {
        const ssize_t n = read(m_fd, m_buffer.get() + at, most);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return true;
        }
        if (errno == EINTR) continue;
        m_strError = std::strerror(errno);
        return false;
    }
}

// Reads to the LF that ends the over-long line, through the buffer and keeping nothing: kBlock
// with the bytes after that LF in [m_nStart, m_nFilled), or kEnd, or kError.
CLineBlockReader::EStatus CLineBlockReader::SkipLongLine() {
    m_nStart = m_nKept = m_nFilled = 0;
    for (;;) {
        std::size_t got = 0;
        if (!ReadSome(0, m_nCapacity, got)) return kError;
        if (got == 0) {
            m_bEnd = true;
            m_bSkipping = false;
            return kEnd;
        }
        const void* lf = std::memchr(m_buffer.get(), '\n', got);
        if (lf == nullptr) continue;
        m_bSkipping = false;
        m_nStart = static_cast<std::size_t>(static_cast<const char*>(lf) - m_buffer.get()) + 1;
        m_nKept = m_nStart;
        m_nFilled = got;
        return kBlock;
    }
}

CLineBlockReader::EStatus CLineBlockReader::Next(std::string_view& block) {
    if (m_bSkipping) {
        const EStatus skipped = SkipLongLine();
        if (skipped != kBlock) return skipped;
        // The rest of that read may hold whole lines (over the bound too: the stream looks).
        const std::size_t rest = m_nFilled - m_nStart;
        if (const void* lastLf = memrchr(m_buffer.get() + m_nStart, '\n', rest)) {
            m_nKept = static_cast<std::size_t>(static_cast<const char*>(lastLf) - m_buffer.get()) + 1;
            block = std::string_view(m_buffer.get() + m_nStart, m_nKept - m_nStart);
            return kBlock;
        }
    }
    // The partial line of the last block moves right before a page boundary, where the next
    // read goes: the kernel copies to an aligned destination much faster.
    const std::size_t partial = m_nFilled - m_nKept;
    std::size_t at = RoundUp(partial, kPage);
    if (m_nCapacity - at < kBlockSize / 2) at = partial;
    std::memmove(m_buffer.get() + at - partial, m_buffer.get() + m_nKept, partial);
    m_nStart = at - partial;
    m_nFilled = at;
    m_nKept = at;
    while (!m_bEnd) {
        // [m_nStart, m_nFilled) is one line so far, without its LF.
        const std::size_t line = m_nFilled - m_nStart;
        if (line > m_nMaxLine) {
            m_bSkipping = true;
            m_nStart = m_nKept = m_nFilled = 0;
            return kLongLine;
        }
        // Reads take what there is (a message socket drops what a read leaves), so a line that
        // ends in a block may pass the bound: the stream looks for those. Only the line still
        // arriving needs the buffer to grow, and only up to the bound.
        if (m_nCapacity - m_nFilled < kBlockSize / 2) {  // a long line
            const std::size_t capacity = std::max(
                m_nCapacity, std::min(m_nCapacity * 2, RoundUp(m_nMaxLine + 1 + kBlockSize / 2, kPage)));
            if (capacity == m_nCapacity) {
                std::memmove(m_buffer.get(), m_buffer.get() + m_nStart, line);
            } else {
                std::unique_ptr<char[], SFree> old = std::move(m_buffer);
                Allocate(capacity);
                std::memcpy(m_buffer.get(), old.get() + m_nStart, line);
            }
            m_nStart = 0;
            m_nFilled = line;
            m_nKept = line;
        }
        std::size_t got = 0;
        if (!ReadSome(m_nFilled, m_nCapacity - m_nFilled, got)) {
            m_nFilled = m_nKept;
            return kError;
        }
        if (got == 0) {
            m_bEnd = true;
            break;
        }
        const std::size_t before = m_nFilled;
        m_nFilled += got;
        const void* lastLf = memrchr(m_buffer.get() + before, '\n', m_nFilled - before);
        if (lastLf == nullptr) continue;
        m_nKept = static_cast<std::size_t>(static_cast<const char*>(lastLf) - m_buffer.get()) + 1;
        block = std::string_view(m_buffer.get() + m_nStart, m_nKept - m_nStart);
        return kBlock;
    }
    if (m_nFilled == m_nStart) return kEnd;
    block =
        std::string_view(m_buffer.get() + m_nStart, m_nFilled - m_nStart);  // the last line, without its LF
    m_nKept = m_nFilled;
    return kBlock;
}

namespace {

// Line feeds in block[from, to). The gaps between lines that hold a needle are counted a
// great many times and are a few lines long, so the vector count takes whole 128-byte pieces
// (it counts a shorter rest byte by byte) and the rest, which holds a line feed or two, is
// found by memchr.
std::size_t CountLineFeeds(std::string_view block, std::size_t from, std::size_t to) {
    constexpr std::size_t kPiece = 128;
    const std::size_t whole = (to - from) / kPiece * kPiece;
    std::size_t count = whole == 0 ? 0 : bytescan::Count(block.substr(from, whole), '\n');
    const char* p = block.data() + from + whole;
    const char* const end = block.data() + to;
    while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++count;
        p = static_cast<const char*>(lf) + 1;
    }
    return count;
}

}  // namespace

CCardStream::CCardStream(std::span<const std::string_view> needles, const FCardPredicate* passes,
                         FCardVisitor visit, FLongLineVisitor longLine, std::size_t maxLine,
                         long long firstLine)
    : m_needles(needles),
      m_pPasses(passes),
      m_visit(visit),
      m_longLine(longLine),
      m_nMaxLine(maxLine),
      m_nLine(firstLine) {}

bool CCardStream::Feed(std::string_view block) {
    // Only a block longer than the bound can hold a line longer than it.
    if (block.size() > m_nMaxLine) {
        FeedAroundLongLines(block);
    } else {
        FeedLines(block);
    }
    return !m_bStopped;
}

bool CCardStream::SkipLine() {
    m_bStopped = !m_longLine(m_nLine);
    ++m_nLine;
    return !m_bStopped;
}

void CCardStream::FeedLines(std::string_view lines) {
    if (m_needles.empty() || m_needles[0].empty()) {
        FeedEveryLine(lines);
    } else {
        FeedLinesHolding(lines);
    }
}

// The runs of lines within the bound as usual, each line over it to SkipLine. The bound counts
// the bytes before the LF, a CR before it included.
void CCardStream::FeedAroundLongLines(std::string_view block) {
    std::size_t from = 0;  // the first line not yet fed
    for (std::size_t start = 0; start < block.size() && !m_bStopped;) {
        const std::size_t lf = block.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? block.size() : lf;
        const std::size_t next = lf == std::string_view::npos ? block.size() : lf + 1;
        if (end - start > m_nMaxLine) {
            if (start > from) FeedLines(block.substr(from, start - from));
            if (!m_bStopped) SkipLine();
            from = next;
        }
        start = next;
    }
    if (!m_bStopped && from < block.size()) FeedLines(block.substr(from));
}

void CCardStream::FeedEveryLine(std::string_view block) {
    ForEachLine(block, [this](const SCardSlice& card) {
        if (!m_bStopped && (m_pPasses == nullptr || (*m_pPasses)(card, std::string_view::npos)))
            m_bStopped = !m_visit(m_nLine, card);
        ++m_nLine;
    });
}

// Line feeds are counted only up to the cards that are visited and once over the rest of the
// block; the other lines are neither split nor delimited, and the lines that hold the needle but
// fail the test are not counted one by one.
void CCardStream::FeedLinesHolding(std::string_view block) {
    const CLinePrefilter prefilter(block, m_needles[0]);
    std::size_t counted = 0;  // a line start; the line feeds before it are in m_nLine
    SLineSpan line;
    for (std::size_t from = 0; !m_bStopped && prefilter.NextHolding(from, line); from = line.next) {
        const std::string_view content = block.substr(line.start, line.end - line.start);
        if (!HoldsTheOthers(content)) continue;
        // The vector splitter, over this one line: it holds the needle, so it is not empty and
        // makes exactly one card.
        ForEachLine(content, [&](const SCardSlice& card) {
            if (m_pPasses != nullptr && !(*m_pPasses)(card, line.hit - line.start)) return;
            m_nLine += static_cast<long long>(CountLineFeeds(block, counted, line.start));
            counted = line.start;
            m_bStopped = !m_visit(m_nLine, card);
        });
    }
    m_nLine += static_cast<long long>(bytescan::Count(block.substr(counted), '\n'));
}

// Whether the line holds the needles after the prefilter's: a line without one is not split.
bool CCardStream::HoldsTheOthers(std::string_view line) const {
    for (std::size_t k = 1; k < m_needles.size(); ++k) {
        if (bytescan::Find(line, m_needles[k]) == std::string_view::npos) return false;
    }
    return true;
}

namespace {

bool Stream(int fd, std::span<const std::string_view> needles, const FCardPredicate* passes,
            FCardVisitor visit, FLongLineVisitor longLine, std::string* error, std::size_t maxLine) {
    CLineBlockReader reader(fd, maxLine);
    CCardStream stream(needles, passes, visit, longLine, maxLine);
    std::string_view block;
    for (;;) {
        switch (reader.Next(block)) {
            case CLineBlockReader::kBlock:
                if (!stream.Feed(block)) return true;
                break;
            case CLineBlockReader::kLongLine:
                if (!stream.SkipLine()) return true;
                break;
            case CLineBlockReader::kEnd:
                return true;
            case CLineBlockReader::kError:
                if (error) *error = reader.Error();
                return false;
        }
    }
}

}  // namespace

bool StreamCards(int fd, FCardVisitor visit, FLongLineVisitor longLine, std::string* error,
                 std::size_t maxLine) {
    return Stream(fd, {}, nullptr, visit, longLine, error, maxLine);
}

bool StreamCards(int fd, std::span<const std::string_view> needles, FCardPredicate passes, FCardVisitor visit,
                 FLongLineVisitor longLine, std::string* error, std::size_t maxLine) {
    return Stream(fd, needles, &passes, visit, longLine, error, maxLine);
}

void StreamCards(std::string_view bytes, std::span<const std::string_view> needles, FCardPredicate passes,
                 FCardVisitor visit) {
    const auto never = [](long long) { return true; };
    CCardStream(needles, &passes, visit, never, std::string_view::npos).Feed(bytes);
}
