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
#include <exception>
#include <new>
#include <utility>
#include <vector>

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
// Blocks from this size on are faulted in ahead by a thread while they are filled: below it the
// faults cost less than starting a thread.
constexpr std::size_t kPrefaultFrom = std::size_t{16} << 20;
// A file from this size on is split in this many parts, which a waiting thread may share.
constexpr std::size_t kShareFrom = std::size_t{1} << 20;
constexpr std::size_t kShareParts = 16;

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
    // Less one, the lead bytes 0x81..0xFE are the signed bytes below -2, and no other byte is.
    const __m128i kOne = _mm_set1_epi8(1);
    const __m128i kMinusTwo = _mm_set1_epi8(-2);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i lead = _mm_cmplt_epi8(_mm_sub_epi8(x, kOne), kMinusTwo);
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

// The bytes of a block that are the second byte of a two-byte character: a lead-range byte
// that begins a character takes the next byte, whatever it is. Within a run of lead-range bytes
// that begins on a character boundary every second byte is a trail byte, and so is the byte
// after a run of odd length; the parity comes from whether each run starts on an even or an odd
// bit, found for all runs at once by one addition. `carry` says whether the block's first byte
// is a trail byte, and is set for the next block.
inline std::uint64_t TrailBytes(std::uint64_t lead, std::uint64_t& carry) {
    constexpr std::uint64_t kEven = 0x5555555555555555u;
    lead &= ~carry;  // a trail byte begins nothing, even in the lead range
    const std::uint64_t follows = lead << 1 | carry;
    const std::uint64_t oddStarts = lead & ~kEven & ~follows;
    std::uint64_t evenRuns = 0;
    carry = __builtin_add_overflow(oddStarts, lead, &evenRuns) ? 1 : 0;
    return (kEven ^ (evenRuns << 1)) & follows;
}

// The separators of 64 bytes at `p`: '^' bytes that begin a character.
struct SBlock {
    std::uint64_t sep;
    std::uint64_t lf;
};
inline SBlock ScanBlock(const unsigned char* p, std::uint64_t& carry) {
    const SMasks m = Classify64(p);
    return {m.sep & ~TrailBytes(m.lead, carry), m.lf};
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

// The one pass of the loader over `n` bytes: lines end at LF (a CR before it is dropped), and
// `line(start, length, seps, count)` is called for each with its first separators (at most 14).
// Whole blocks of 64 bytes are classified at once; only separators and line ends are visited.
template <class Line>
void SplitBlocks(const char* base, std::size_t n, Line&& line) {
    // Room for a whole block's separators past the fourteenth: they are stored, then dropped.
    std::uint32_t seps[kMaxSeparators + 64];
    int count = 0;
    std::size_t lineStart = 0;
    std::uint64_t carry = 0;
    alignas(16) unsigned char tail[64];
    const auto* s = reinterpret_cast<const unsigned char*>(base);
    // Takes the separators of `mask` (bits of the block at `blockStart`) for the current line.
    auto take = [&](std::uint64_t mask, std::size_t blockStart) {
        if (count >= kMaxSeparators || mask == 0) return;
        const std::size_t rel = blockStart - lineStart;
        if (rel + 64 > kMaxLineLength) {  // near the end of the part of a line that is kept
            for (; mask != 0 && count < kMaxSeparators; mask &= mask - 1) {
                const std::size_t at = rel + static_cast<std::size_t>(std::countr_zero(mask));
                if (at >= kMaxLineLength) break;
                seps[count++] = static_cast<std::uint32_t>(at);
            }
            return;
        }
        for (; mask != 0; mask &= mask - 1) {
            seps[count++] =
                static_cast<std::uint32_t>(rel + static_cast<std::size_t>(std::countr_zero(mask)));
        }
        count = std::min(count, kMaxSeparators);
    };
    for (std::size_t blockStart = 0; blockStart < n; blockStart += 64) {
        const unsigned char* block = s + blockStart;
        if (n - blockStart < 64) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, block, n - blockStart);
            block = tail;
        }
        SBlock b = ScanBlock(block, carry);
        for (; b.lf != 0; b.lf &= b.lf - 1) {
            const int at = std::countr_zero(b.lf);
            const std::uint64_t below = (std::uint64_t{1} << at) - 1;
            take(b.sep & below, blockStart);
            b.sep &= ~below << 1;  // this line's separators, and its line end, are done
            const std::size_t pos = blockStart + static_cast<std::size_t>(at);
            std::size_t end = pos;
            if (end > lineStart && base[end - 1] == '\r') --end;
            line(lineStart, end - lineStart, seps, count);
            lineStart = pos + 1;
            count = 0;
        }
        take(b.sep, blockStart);
    }
    if (lineStart < n) line(lineStart, n - lineStart, seps, count);
}

}  // namespace

SCardSlice SplitLineBytewise(const char* line, std::size_t length) {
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

SCardSlice SplitLine(const char* line, std::size_t length) {
    std::uint32_t seps[kMaxSeparators];
    int count = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(line);
    const std::size_t limit = std::min<std::uint64_t>(length, kMaxLineLength);
    std::uint64_t carry = 0;
    alignas(16) unsigned char tail[64];
    for (std::size_t at = 0; at < limit && count < kMaxSeparators; at += 64) {
        const unsigned char* block = s + at;
        if (limit - at < 64) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, block, limit - at);
            block = tail;
        }
        for (std::uint64_t mask = ScanBlock(block, carry).sep; mask != 0 && count < kMaxSeparators;
             mask &= mask - 1) {
            seps[count++] = static_cast<std::uint32_t>(at + static_cast<std::size_t>(std::countr_zero(mask)));
        }
    }
    return MakeSlice(line, length, seps, count);
}

void SplitLines(std::string_view bytes, void (*emit)(void* ctx, const SCardSlice& slice), void* ctx) {
    const char* const base = bytes.data();
    SplitBlocks(base, bytes.size(),
                [&](std::size_t start, std::size_t length, const std::uint32_t* seps, int count) {
                    emit(ctx, MakeSlice(base + start, length, seps, count));
                });
}

// A card's line keeps its offset and the lengths of its fields in single bytes, all but one: the
// field that may be long (the effect, field 12, or the last one on a line with fewer fields) is
// what lies between the fields before it, counted from the line's start, and those after it,
// counted from its end. A line where another field is longer than a byte can tell, or that is
// longer than 4 GiB, keeps a whole slice on the side.
CCardArray::SCardLine CCardArray::Encode(std::size_t start, std::size_t length, const std::uint32_t* seps,
                                         int count, CBigArray<SCardSlice>& longLines) const {
    SCardLine line{};
    line.m_nStart = start;
    line.m_nSeparators = static_cast<std::uint8_t>(count);
    const int free = std::min(count, kFreeField);
    // Field k ends at ends[k] and begins one byte after ends[k - 1].
    std::uint32_t ends[kFieldCount];
    std::memcpy(ends, seps, static_cast<std::size_t>(count) * sizeof *seps);
    ends[count] = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, kMaxLineLength));
    std::uint32_t wide = length > kMaxLineLength ? 0x100 : 0;  // any length that needs a 9th bit
    std::uint32_t begin = 0;
    for (int k = 0; k < free; ++k) {
        const std::uint32_t len = ends[k] - begin;
        wide |= len;
        line.m_nLength[k] = static_cast<std::uint8_t>(len);
        begin = ends[k] + 1;
    }
    for (int k = free + 1; k <= count; ++k) {
        const std::uint32_t len = ends[k] - ends[k - 1] - 1;
        wide |= len;
        line.m_nLength[k - 1] = static_cast<std::uint8_t>(len);
    }
    if (wide <= 0xFF) return line;
    const auto index = static_cast<std::uint32_t>(longLines.Size());
    longLines.PushBack(MakeSlice(m_buffer.Data() + start, length, seps, count));
    line.m_nSeparators = kLongLine;
    std::memcpy(line.m_nLength, &index, sizeof index);
    return line;
}

std::string_view CCardArray::Line(int pos) const {
    // A line ends before the next line's LF (and a CR right before it); the last line may have no
    // line end at all.
    const std::size_t start = m_lines[static_cast<std::size_t>(pos)].m_nStart;
    const char* const data = m_buffer.Data();
    std::size_t end = m_nBytes;
    bool lf = true;
    if (static_cast<std::size_t>(pos) + 1 < m_lines.Size()) {
        end = m_lines[static_cast<std::size_t>(pos) + 1].m_nStart - 1;
    } else if (end > start && data[end - 1] == '\n') {
        --end;
    } else {
        lf = false;
    }
    if (lf && end > start && data[end - 1] == '\r') --end;
    return {data + start, end - start};
}

std::string_view CCardArray::Field(int pos, int index) const {
    const SCardLine& line = m_lines[static_cast<std::size_t>(pos)];
    const int k = index - 1;
    // The fields before the long one are found from the line's start alone.
    if (line.m_nSeparators != kLongLine && k >= 0 && k < std::min<int>(line.m_nSeparators, kFreeField)) {
        std::size_t begin = line.m_nStart;
        for (int j = 0; j < k; ++j) begin += line.m_nLength[j] + 1u;
        return {m_buffer.Data() + begin, line.m_nLength[k]};
    }
    return Slice(pos).Field(index);
}

SCardSlice CCardArray::Slice(int pos) const {
    const SCardLine& line = m_lines[static_cast<std::size_t>(pos)];
    if (line.m_nSeparators == kLongLine) {
        std::uint32_t index = 0;
        std::memcpy(&index, line.m_nLength, sizeof index);
        return m_longLines[index];
    }
    const char* const data = m_buffer.Data();
    const std::size_t end = line.m_nStart + Line(pos).size();
    SCardSlice slice;
    slice.m_pLine = data + line.m_nStart;
    const int count = line.m_nSeparators;
    const int free = std::min(count, kFreeField);
    std::uint32_t at = 0;
    for (int k = 0; k < free; ++k) {
        at += line.m_nLength[k];
        slice.m_nEnd[k] = at++;
    }
    auto back = static_cast<std::uint32_t>(end - line.m_nStart);
    for (int k = count; k > free; --k) {
        slice.m_nEnd[k] = back;
        back -= line.m_nLength[k - 1] + 1u;
    }
    slice.m_nEnd[free] = back;
    slice.m_nFields = static_cast<std::uint8_t>(count + 1);
    return slice;
}

void CCardArray::Clear() {
    m_lines.Clear();
    m_longLines.Clear();
    m_buffer.Reset();
    m_nBytes = 0;
}

void CCardArray::LoadFromBytes(std::string_view bytes) {
    Clear();
    m_buffer.Reserve(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(m_buffer.Data(), bytes.data(), bytes.size());
    m_nBytes = bytes.size();
    Parse(nullptr);
}

bool CCardArray::LoadFromFd(int fd, std::string* error, CLoadHelp* help) {
    // However the load ends, a helper waiting for parts is let go.
    struct SCloseHelp {
        CLoadHelp* help;
        ~SCloseHelp() {
            if (help) help->Close();
        }
    } closeHelp{help};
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
    // While the file is read into the first half of a large buffer, the second is faulted in.
    CPrefault prefault;
    if (m_buffer.Capacity() >= kPrefaultFrom) {
        const std::size_t half = m_buffer.Capacity() / 2;
        prefault.Start(m_buffer.Data() + half, m_buffer.Capacity() - half);
    }
    std::size_t size = 0;
    bool ok = true;
    for (;;) {
        if (size == m_buffer.Capacity()) {
            prefault.Join();  // growing may move the buffer
            m_buffer.Reserve(size * 2);
        }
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
    prefault.Join();
    m_nBytes = size;
    Parse(help);
    return ok;
}

void CLoadHelp::Help() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_bClosed || m_pSplit != nullptr; });
    if (m_bClosed) return;
    ++m_nHelpers;
    lock.unlock();
    SplitParts();
    lock.lock();
    --m_nHelpers;
    m_changed.notify_all();
}

void CLoadHelp::Share(const std::function<void(std::size_t)>& split, std::size_t parts) {
    bool open = false;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_bClosed) {
            m_pSplit = &split;
            m_nParts = parts;
            m_nNext = 0;
            open = true;
        }
    }
    m_changed.notify_all();
    if (!open) {  // closed: no one helps
        for (std::size_t part = 0; part < parts; ++part) split(part);
        return;
    }
    SplitParts();
    Close();
}

void CLoadHelp::SplitParts() {
    for (std::size_t part; (part = m_nNext.fetch_add(1)) < m_nParts;) (*m_pSplit)(part);
}

void CLoadHelp::Close() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_nHelpers == 0; });
    m_bClosed = true;
    m_pSplit = nullptr;
    m_changed.notify_all();
}

void CCardArray::Parse(CLoadHelp* help) {
    const std::string_view bytes = Bytes();
    const std::size_t n = bytes.size();
    // Parts of the lines, each split on its own: a part begins at a line start, where no
    // character runs on from the part before.
    struct SPart {
        std::size_t begin, end, firstLine;
        CBigArray<SCardSlice> longLines;  // indexed from 0 in each part until they are joined
        std::exception_ptr failure;
    };
    const std::size_t wanted = help != nullptr && n >= kShareFrom ? kShareParts : 1;
    std::vector<SPart> parts;
    parts.reserve(wanted);
    // Counting the lines first sizes the card array exactly: no growth spikes on big files.
    std::size_t lines = 0;
    for (std::size_t begin = 0, k = 1; begin < n; ++k) {
        std::size_t end = n;
        if (k < wanted) {
            const std::size_t from = std::max(begin, n / wanted * k);
            const void* lf = std::memchr(bytes.data() + from, '\n', n - from);
            if (lf != nullptr)
                end = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
        }
        parts.push_back({begin, end, lines, {}, {}});
        lines += bytescan::Count(bytes.substr(begin, end - begin), '\n');
        begin = end;
    }
    if (!bytes.empty() && bytes.back() != '\n') ++lines;
    m_lines.ResizeForOverwrite(lines);
    // The parts fill the cards in order, more or less; the second half is faulted in meanwhile.
    CPrefault prefault;
    if (const std::span<char> tail = m_lines.RoomFrom(lines / 2); lines * sizeof(SCardLine) >= kPrefaultFrom)
        prefault.Start(tail.data(), tail.size());

    const std::function<void(std::size_t)> split = [&](std::size_t index) {
        SPart& part = parts[index];
        try {
            SCardLine* out = m_lines.Data() + part.firstLine;
            SplitBlocks(bytes.data() + part.begin, part.end - part.begin,
                        [&](std::size_t start, std::size_t length, const std::uint32_t* seps, int count) {
                            *out++ = Encode(part.begin + start, length, seps, count, part.longLines);
                        });
        } catch (...) {
            part.failure = std::current_exception();  // std::bad_alloc, thrown on below
        }
    };
    if (help != nullptr && parts.size() > 1) {
        help->Share(split, parts.size());
    } else {
        for (std::size_t index = 0; index < parts.size(); ++index) split(index);
    }

    for (const SPart& part : parts) {
        if (!part.failure) continue;
        Clear();  // a part left unsplit: no cards rather than some
        std::rethrow_exception(part.failure);
    }
    for (std::size_t index = 0; index < parts.size(); ++index) {
        SPart& part = parts[index];
        if (index == 0) {
            m_longLines = std::move(part.longLines);
            continue;
        }
        if (part.longLines.Size() == 0) continue;
        const auto offset = static_cast<std::uint32_t>(m_longLines.Size());
        for (std::size_t i = 0; i < part.longLines.Size(); ++i) m_longLines.PushBack(part.longLines[i]);
        const std::size_t endLine = index + 1 < parts.size() ? parts[index + 1].firstLine : lines;
        for (std::size_t pos = part.firstLine; pos < endLine; ++pos) {
            SCardLine& line = m_lines.Data()[pos];
            if (line.m_nSeparators != kLongLine) continue;
            std::uint32_t at = 0;
            std::memcpy(&at, line.m_nLength, sizeof at);
            at += offset;
            std::memcpy(line.m_nLength, &at, sizeof at);
        }
    }
}
