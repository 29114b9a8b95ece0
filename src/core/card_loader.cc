// The loader: one pass over the file's bytes, one card per line.
//
// Lines end at LF, and a CR right before the LF is not part of the line. Fields are separated
// by '^' bytes that begin a character: a lead byte (0x81..0xFE) takes the next byte with it, so
// the '^' of a character such as 0x95 0x5E is part of the field. With 12 separators the line has
// the short layout (fields 14 and 15 empty); from the 14th separator on everything belongs to
// field 15. Lines with other counts keep their pieces in order and leave the rest empty.

#include "core/card_loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/bytescan.h"
#include "core/gbk.h"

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
    for (int k = 0; k < count; ++k) slice.m_nEnd[k] = seps[k];
    slice.m_nEnd[count] = static_cast<std::uint32_t>(std::min(length, kMaxLineLength));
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

void SplitLines(std::string_view bytes, void (*emit)(void* ctx, const SCardSlice& slice), void* ctx) {
    const char* const base = bytes.data();
    const std::size_t n = bytes.size();
    std::uint32_t seps[kMaxSeparators];
    int count = 0;
    std::size_t lineStart = 0;
    // Parity of the run of lead-range bytes that ends at the end of the previous block. A byte
    // outside 0x81..0xFE always ends a character, so such a run starts on a character boundary
    // and a '^' is a separator exactly when the run right before it has even length.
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
        std::uint64_t lfs = m.lf;
        std::uint64_t sepBits = m.sep;
        for (;;) {
            // Separators up to the next line end of this block, then that line end.
            const std::uint64_t lfBit = lfs & (~lfs + 1);
            std::uint64_t mine = lfBit ? sepBits & (lfBit - 1) : sepBits;
            sepBits &= ~mine;
            while (mine != 0 && count < kMaxSeparators) {
                const int i = std::countr_zero(mine);
                mine &= mine - 1;
                const int run = i == 0 ? 0 : std::countl_one(m.lead << (64 - i));
                const std::uint64_t odd = (static_cast<std::uint64_t>(run) & 1) ^ (run == i ? carryOdd : 0);
                const std::size_t rel = blockStart + static_cast<std::size_t>(i) - lineStart;
                if (odd == 0 && rel < kMaxLineLength) seps[count++] = static_cast<std::uint32_t>(rel);
            }
            if (lfBit == 0) break;
            lfs &= lfs - 1;
            const std::size_t pos = blockStart + static_cast<std::size_t>(std::countr_zero(lfBit));
            std::size_t end = pos;
            if (end > lineStart && base[end - 1] == '\r') --end;
            emit(ctx, MakeSlice(base + lineStart, end - lineStart, seps, count));
            lineStart = pos + 1;
            count = 0;
        }
        const int topRun = std::countl_one(m.lead);
        if (topRun < 64) carryOdd = static_cast<std::uint64_t>(topRun) & 1;
    }
    if (lineStart < n) emit(ctx, MakeSlice(base + lineStart, n - lineStart, seps, count));
}

void CCardArray::Clear() {
    m_slices.Clear();
    m_buffer.Reset();
    m_nBytes = 0;
}

void CCardArray::LoadFromBytes(std::string_view bytes) {
    Clear();
    m_buffer.Reserve(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(m_buffer.Data(), bytes.data(), bytes.size());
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
    // The whole file is read into memory we own: a mapping would fault if another program
    // shortened the file while we use it.
    m_buffer.Reserve(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1
                                                           : 65536);
    std::size_t size = 0;
    bool ok = true;
    for (;;) {
        if (size == m_buffer.Capacity()) m_buffer.Reserve(size * 2);
        const ssize_t got = read(fd, m_buffer.Data() + size, m_buffer.Capacity() - size);
        if (got > 0) {
            size += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            if (error) *error = std::strerror(errno);
            ok = false;
            // Keep the complete lines read so far; the line being read is lost.
            const void* lastLf = memrchr(m_buffer.Data(), '\n', size);
            size =
                lastLf ? static_cast<std::size_t>(static_cast<const char*>(lastLf) - m_buffer.Data()) + 1 : 0;
            break;
        }
    }
    m_nBytes = size;
    Parse();
    return ok;
}

void CCardArray::Parse() {
    const std::string_view bytes = Bytes();
    // Counting the lines first sizes the card array exactly: no growth spikes on big files.
    std::size_t lines = bytescan::Count(bytes, '\n');
    if (!bytes.empty() && bytes.back() != '\n') ++lines;
    m_slices.Reserve(lines);
    ForEachLine(bytes, [this](const SCardSlice& slice) { m_slices.PushBack(slice); });
}
