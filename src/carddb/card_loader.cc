// The loader: one pass over the file's bytes, one card per line.
//
// Lines end at LF, and a CR right before the LF is not part of the line. Fields are separated
// by '^' bytes that begin a character: a lead byte (0x81..0xFE) takes the next byte with it, so
// the '^' of a character such as 0x95 0x5E is part of the field. With 12 separators the line has
// the short layout (fields 14 and 15 empty); from the 14th separator on everything belongs to
// field 15. Lines with other counts keep their pieces in order and leave the rest empty.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "carddb/card_record.h"
#include "carddb/gbk.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

CCardArray g_cards;

namespace {

constexpr int kMaxSeparators = kFieldCount - 1;
// Field ends are kept relative to the line in 32 bits; a longer line keeps its first 4 GiB.
constexpr std::uint64_t kMaxLineLength = 0xFFFFFFFFu;

struct SMasks {
    std::uint64_t lead;  // bytes 0x81..0xFE
    std::uint64_t sep;   // '^'
    std::uint64_t lf;    // '\n'
};

// Classifies 64 bytes at once; bit i stands for p[i].
inline SMasks Classify64(const unsigned char* p) {
    SMasks m{0, 0, 0};
#if defined(__SSE2__)
    const __m128i kSep = _mm_set1_epi8('^');
    const __m128i kLf = _mm_set1_epi8('\n');
    const __m128i kMin = _mm_set1_epi8(static_cast<char>(0x80));  // signed -128
    const __m128i kMax = _mm_set1_epi8(static_cast<char>(0xFF));  // signed -1
    for (int i = 0; i < 4; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(x, kMin), _mm_cmplt_epi8(x, kMax));
        const int shift = 16 * i;
        m.lead |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(lead))) << shift;
        m.sep |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, kSep))))
                 << shift;
        m.lf |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, kLf))))
                << shift;
    }
#else
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (gbk::IsLeadByte(p[i])) m.lead |= bit;
        if (p[i] == '^') m.sep |= bit;
        if (p[i] == '\n') m.lf |= bit;
    }
#endif
    return m;
}

// Builds the slice of one line from its separator offsets (at most 14 are passed).
SCardSlice MakeSlice(const char* line, std::uint64_t length, const std::uint32_t* seps, int count) {
    SCardSlice slice;
    slice.m_pLine = line;
    const std::uint32_t end = static_cast<std::uint32_t>(std::min(length, kMaxLineLength));
    for (int k = 0; k < count; ++k) slice.m_nEnd[k] = seps[k];
    slice.m_nEnd[count] = end;
    slice.m_nFields = static_cast<std::uint8_t>(count + 1);
    return slice;
}

}  // namespace

SCardSlice SplitLine(const char* line, std::size_t length) {
    std::uint32_t seps[kMaxSeparators];
    int count = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(line);
    const std::size_t limit = std::min<std::uint64_t>(length, kMaxLineLength);
    for (std::size_t i = 0; i < limit && count < kMaxSeparators;) {
        if (gbk::IsLeadByte(s[i])) {
            i += 2;
        } else {
            if (s[i] == '^') seps[count++] = static_cast<std::uint32_t>(i);
            ++i;
        }
    }
    return MakeSlice(line, length, seps, count);
}

void CCardArray::FreeDeleter::operator()(char* p) const { std::free(p); }

void CCardArray::Clear() {
    m_slices.clear();
    m_slices.shrink_to_fit();
    m_buffer.reset();
    m_nBytes = 0;
}

void CCardArray::LoadFromBytes(std::string_view bytes) {
    Clear();
    // One spare byte keeps malloc(0) out of the way for an empty file.
    char* buffer = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (buffer == nullptr) throw std::bad_alloc();
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    m_buffer.reset(buffer);
    m_nBytes = bytes.size();
    Parse();
}

bool CCardArray::LoadFromFd(int fd, std::string* error) {
    Clear();
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (error) *error = std::strerror(EISDIR);
        return false;
    }
    // Read the whole file into memory we own: a mapping would fault if another program
    // shortened the file while we read it.
    std::size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr) throw std::bad_alloc();
    m_buffer.reset(buffer);
    std::size_t size = 0;
    bool ok = true;
    for (;;) {
        if (size == capacity) {
            const std::size_t grown = capacity * 2;
            char* bigger = static_cast<char*>(std::realloc(m_buffer.get(), grown));
            if (bigger == nullptr) throw std::bad_alloc();
            m_buffer.release();
            m_buffer.reset(bigger);
            capacity = grown;
        }
        const ssize_t got = read(fd, m_buffer.get() + size, capacity - size);
        if (got > 0) {
            size += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            if (error) *error = std::strerror(errno);
            ok = false;
            // Keep the complete lines read so far; the line being read is lost.
            const char* lastLf = static_cast<const char*>(memrchr(m_buffer.get(), '\n', size));
            size = lastLf ? static_cast<std::size_t>(lastLf - m_buffer.get()) + 1 : 0;
            break;
        }
    }
    m_nBytes = size;
    Parse();
    return ok;
}

void CCardArray::Parse() {
    const char* const base = m_buffer.get();
    const std::size_t n = m_nBytes;

    // Counting the lines first sizes the card array exactly: no growth spikes on big files.
    std::size_t lines = static_cast<std::size_t>(std::count(base, base + n, '\n'));
    if (n > 0 && base[n - 1] != '\n') ++lines;
    m_slices.reserve(lines);

    std::uint32_t seps[kMaxSeparators];
    int count = 0;
    std::size_t lineStart = 0;
    // Parity of the run of lead-range bytes that ends at the end of the previous block; a '^'
    // is a separator exactly when the run right before it has even length.
    std::uint64_t carryOdd = 0;
    alignas(16) unsigned char tail[64];
    const auto* s = reinterpret_cast<const unsigned char*>(base);

    for (std::size_t blockStart = 0; blockStart < n; blockStart += 64) {
        const unsigned char* block = s + blockStart;
        if (n - blockStart < 64) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, block, n - blockStart);
            block = tail;
        }
        const SMasks m = Classify64(block);
        std::uint64_t candidates = m.sep | m.lf;
        while (candidates != 0) {
            const int i = std::countr_zero(candidates);
            candidates &= candidates - 1;
            const std::size_t pos = blockStart + static_cast<std::size_t>(i);
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (m.lf & bit) {
                std::size_t end = pos;
                if (end > lineStart && base[end - 1] == '\r') --end;
                m_slices.push_back(MakeSlice(base + lineStart, end - lineStart, seps, count));
                lineStart = pos + 1;
                count = 0;
                continue;
            }
            if (count == kMaxSeparators || pos - lineStart >= kMaxLineLength) continue;
            const int run = i == 0 ? 0 : std::countl_one(m.lead << (64 - i));
            const std::uint64_t odd = (static_cast<std::uint64_t>(run) & 1) ^ (run == i ? carryOdd : 0);
            if (odd == 0) seps[count++] = static_cast<std::uint32_t>(pos - lineStart);
        }
        const int topRun = std::countl_one(m.lead);
        if (topRun < 64) carryOdd = static_cast<std::uint64_t>(topRun) & 1;
    }
    if (lineStart < n) m_slices.push_back(MakeSlice(base + lineStart, n - lineStart, seps, count));
}
