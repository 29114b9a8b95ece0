#include "core/card_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/bytescan.h"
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

CLineBlockReader::CLineBlockReader(int fd) : m_fd(fd) {
    Allocate(kBlockSize + kPage);
}

void CLineBlockReader::Allocate(std::size_t capacity) {
    capacity = RoundUp(capacity, kPage);
    char* p = static_cast<char*>(std::aligned_alloc(kPage, capacity));
    if (p == nullptr) throw std::bad_alloc();
    m_buffer.reset(p);
    m_nCapacity = capacity;
}

CLineBlockReader::EStatus CLineBlockReader::Next(std::string_view& block) {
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
        if (m_nCapacity - m_nFilled < kBlockSize / 2) {  // a very long line
            const std::size_t length = m_nFilled - m_nStart;
            std::unique_ptr<char[], SFree> old = std::move(m_buffer);
            Allocate(m_nCapacity * 2);
            std::memcpy(m_buffer.get(), old.get() + m_nStart, length);
            m_nStart = 0;
            m_nFilled = length;
            m_nKept = length;
        }
        const ssize_t got = read(m_fd, m_buffer.get() + m_nFilled, m_nCapacity - m_nFilled);
        if (got < 0) {
            if (errno == EINTR) continue;
            m_strError = std::strerror(errno);
            m_nFilled = m_nKept;
            return kError;
        }
        if (got == 0) {
            m_bEnd = true;
            break;
        }
        const std::size_t before = m_nFilled;
        m_nFilled += static_cast<std::size_t>(got);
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

// Hands on the cards of consecutive blocks and keeps their line numbers.
class CCardStream {
public:
    CCardStream(std::string_view needle, const FCardPredicate* passes, FCardVisitor visit)
        : m_needle(needle), m_pPasses(passes), m_visit(visit) {}

    // One block of whole lines; returns false once the visitor has asked to stop.
    bool Feed(std::string_view block) {
        if (m_needle.empty()) {
            FeedEveryLine(block);
        } else {
            FeedLinesHolding(block);
        }
        return !m_bStopped;
    }

private:
    void FeedEveryLine(std::string_view block) {
        ForEachLine(block, [this](const SCardSlice& card) {
            if (!m_bStopped && (m_pPasses == nullptr || (*m_pPasses)(card)))
                m_bStopped = !m_visit(m_nLine, card);
            ++m_nLine;
        });
    }

    // Line feeds are counted only up to the lines that hold the needle and once over the rest
    // of the block; the other lines are neither split nor delimited.
    void FeedLinesHolding(std::string_view block) {
        const CLinePrefilter prefilter(block, m_needle);
        std::size_t counted = 0;  // a line start; the line feeds before it are in m_nLine
        SLineSpan line;
        for (std::size_t from = 0; !m_bStopped && prefilter.NextHolding(from, line); from = line.next) {
            m_nLine +=
                static_cast<long long>(bytescan::Count(block.substr(counted, line.start - counted), '\n'));
            counted = line.start;
            const SCardSlice card = SplitLine(block.data() + line.start, line.end - line.start);
            if (m_pPasses == nullptr || (*m_pPasses)(card)) m_bStopped = !m_visit(m_nLine, card);
        }
        m_nLine += static_cast<long long>(bytescan::Count(block.substr(counted), '\n'));
    }

    std::string_view m_needle;        // empty: every line is split
    const FCardPredicate* m_pPasses;  // null: every card passes
    FCardVisitor m_visit;
    long long m_nLine = 0;  // of the next line fed
    bool m_bStopped = false;
};

bool Stream(int fd, std::string_view needle, const FCardPredicate* passes, FCardVisitor visit,
            std::string* error) {
    CLineBlockReader reader(fd);
    CCardStream stream(needle, passes, visit);
    std::string_view block;
    for (;;) {
        switch (reader.Next(block)) {
            case CLineBlockReader::kBlock:
                if (!stream.Feed(block)) return true;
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

bool StreamCards(int fd, FCardVisitor visit, std::string* error) {
    return Stream(fd, {}, nullptr, visit, error);
}

bool StreamCards(int fd, std::string_view needle, FCardPredicate passes, FCardVisitor visit,
                 std::string* error) {
    return Stream(fd, needle, &passes, visit, error);
}

void StreamCards(std::string_view bytes, std::string_view needle, FCardPredicate passes, FCardVisitor visit) {
    CCardStream(needle, &passes, visit).Feed(bytes);
}
