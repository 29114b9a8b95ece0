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
#include <utility>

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
// A file from this size on is split in this many parts: a published one's each when first needed,
// and each part's names gathered while its lines are in the cache.
constexpr std::size_t kPartsFrom = std::size_t{1} << 20;
constexpr std::size_t kPartCount = 64;

void (*g_mapHook)(int fd) = nullptr;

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

void SetLoaderMapHook(void (*hook)(int fd)) {
    g_mapHook = hook;
}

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
// longer than 4 GiB, is marked long and split again whenever it is read: such lines are rare,
// and keeping nothing for them means splitting never allocates, so it cannot fail once the cards
// are published.
CCardArray::SCardLine CCardArray::Encode(std::size_t start, std::size_t length, const std::uint32_t* seps,
                                         int count) const {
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
    if (wide > 0xFF) line.m_nSeparators = kLongLine;
    return line;
}

std::string_view CCardArray::LineOf(const SCardLine& line, std::size_t nextStart) const {
    // A line ends before the next line's LF (and a CR right before it); the last line may have no
    // line end at all.
    const std::size_t start = line.m_nStart;
    const char* const data = m_pBytes;
    std::size_t end = m_nBytes;
    bool lf = true;
    if (nextStart != kNoNextLine) {
        end = nextStart - 1;
    } else if (end > start && data[end - 1] == '\n') {
        --end;
    } else {
        lf = false;
    }
    if (lf && end > start && data[end - 1] == '\r') --end;
    return {data + start, end - start};
}

std::string_view CCardArray::Line(int pos) const {
    const auto at = static_cast<std::size_t>(pos);
    return LineOf(LineAt(at), at + 1 < m_lines.Size() ? LineAt(at + 1).m_nStart : kNoNextLine);
}

std::string_view CCardArray::Field(int pos, int index) const {
    const SCardLine& line = LineAt(static_cast<std::size_t>(pos));
    const int k = index - 1;
    // The fields before the long one are found from the line's start alone.
    if (line.m_nSeparators != kLongLine && k >= 0 && k < std::min<int>(line.m_nSeparators, kFreeField)) {
        std::size_t begin = line.m_nStart;
        for (int j = 0; j < k; ++j) begin += line.m_nLength[j] + 1u;
        return {m_pBytes + begin, line.m_nLength[k]};
    }
    return Slice(pos).Field(index);
}

SCardSlice CCardArray::Slice(int pos) const {
    return SliceOf(LineAt(static_cast<std::size_t>(pos)), Line(pos));
}

SCardSlice CCardArray::SliceOf(const SCardLine& line, std::string_view whole) {
    if (line.m_nSeparators == kLongLine) return SplitLine(whole.data(), whole.size());
    SCardSlice slice;
    slice.m_pLine = whole.data();
    const int count = line.m_nSeparators;
    const int free = std::min(count, kFreeField);
    std::uint32_t at = 0;
    for (int k = 0; k < free; ++k) {
        at += line.m_nLength[k];
        slice.m_nEnd[k] = at++;
    }
    auto back = static_cast<std::uint32_t>(whole.size());
    for (int k = count; k > free; --k) {
        slice.m_nEnd[k] = back;
        back -= line.m_nLength[k - 1] + 1u;
    }
    slice.m_nEnd[free] = back;
    slice.m_nFields = static_cast<std::uint8_t>(count + 1);
    return slice;
}

bool CCardArray::GatherNames(const SPart& part, std::size_t endLine) {
    try {
        std::size_t size = m_nNameBytes;
        // Read straight from the part's lines, which are split: not through the readers' check.
        const SCardLine* const lines = m_lines.Data();
        for (std::size_t pos = part.firstLine; pos < endLine; ++pos) {
            const std::size_t next = pos + 1 < endLine     ? lines[pos + 1].m_nStart
                                     : part.end < m_nBytes ? part.end
                                                           : kNoNextLine;
            const SCardSlice slice = SliceOf(lines[pos], LineOf(lines[pos], next));
            for (ECardField field : kNameFields) {
                const std::string_view name = slice.Field(field);
                if (size + name.size() + 1 > m_nameBytes.Capacity()) {
                    if (name.size() + 1 > 0xFFFFFFFFu - size) return false;  // ends are kept in 32 bits
                    m_nameBytes.Reserve(std::max<std::size_t>({size + name.size() + 1, 2 * size, 65536}));
                }
                if (!name.empty()) std::memcpy(m_nameBytes.Data() + size, name.data(), name.size());
                size += name.size();
                m_nameBytes.Data()[size++] = '\n';
            }
            m_nameEnds.Data()[pos] = static_cast<std::uint32_t>(size);
        }
        m_nNameBytes = size;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

CCardArray::SNameColumn CCardArray::NameColumn() const {
    if (!m_bNameColumn.load(std::memory_order_acquire)) return {};
    return {{m_nameBytes.Data(), m_nNameBytes}, m_nameEnds.Data()};
}

void CCardArray::Clear() {
    FinishSplit();  // a loader still splitting writes into the lines
    m_bNameColumn.store(false, std::memory_order_relaxed);
    m_nameEnds.Clear();
    m_nameBytes.Reset();
    m_nNameBytes = 0;
    m_parts.reset();
    m_nParts = 0;
    m_lines.Clear();
    m_map.Reset();
    m_buffer.Reset();
    m_pBytes = nullptr;
    m_nBytes = 0;
}

void CCardArray::LoadFromBytes(std::string_view bytes) {
    Clear();
    m_buffer.Reserve(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(m_buffer.Data(), bytes.data(), bytes.size());
    m_pBytes = m_buffer.Data();
    m_nBytes = bytes.size();
    Parse(nullptr);
}

bool CCardArray::LoadFromFd(int fd, std::string* error, CLoadHelp* help) {
    // However the load ends, a thread waiting for it is let go.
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
    // A regular file is mapped: no fresh pages to zero, no copy. A page that faulted while the
    // lines were counted (the file shrank meanwhile, or the disk failed) sends the load to the
    // reading below, which sees the file as it now is, or its read error. Once the cards are
    // published, a page that faults later reads as zeros (file_map.h).
    if (const off_t at = S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : -1; at >= 0 && at < st.st_size) {
        if (m_map.Map(fd, static_cast<std::uint64_t>(at), static_cast<std::size_t>(st.st_size - at))) {
            m_pBytes = m_map.Data();
            m_nBytes = m_map.Size();
            if (g_mapHook != nullptr) g_mapHook(fd);
            // Where reading it would have left the file; set before the cards are published, as
            // the file is not ours to touch afterwards.
            lseek(fd, 0, SEEK_END);
            if (Parse(help)) return true;
            Clear();
            if (lseek(fd, at, SEEK_SET) != at) {
                if (error) *error = std::strerror(errno);
                return false;
            }
        }
    }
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
    m_pBytes = m_buffer.Data();
    m_nBytes = size;
    // A load that failed is not published: the waiting thread takes its outcome instead.
    Parse(ok ? help : nullptr);
    return ok;
}

bool CLoadHelp::Wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_bPublished || m_bClosed; });
    return m_bPublished;
}

void CLoadHelp::Publish() {
    {
        const std::lock_guard lock(m_mutex);
        m_bPublished = true;
    }
    m_changed.notify_all();
}

void CLoadHelp::Close() {
    {
        const std::lock_guard lock(m_mutex);
        m_bClosed = true;
    }
    m_changed.notify_all();
}

bool CCardArray::Parse(CLoadHelp* help) {
    const std::string_view bytes = Bytes();
    const std::size_t n = bytes.size();
    // Parts of the lines, each split on its own: a part begins at a line start, where no
    // character runs on from the part before. They are small, so that a card read before the
    // load has split it waits only for its own part.
    const std::size_t wanted = n >= kPartsFrom ? kPartCount : 1;
    m_parts = std::make_unique<SPart[]>(wanted);
    m_nParts = 0;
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
        SPart& part = m_parts[m_nParts++];
        part.begin = begin;
        part.end = end;
        part.firstLine = lines;
        lines += bytescan::Count(bytes.substr(begin, end - begin), '\n');
        begin = end;
    }
    if (!bytes.empty() && bytes.back() != '\n') ++lines;
    m_lines.ResizeForOverwrite(lines);
    // Every page of a mapped file has been read by the count: a fault so far means the file
    // changed under us, and it is read again instead.
    if (m_map.Faulted()) return false;
    // The parts fill the cards in order, more or less; the second half is faulted in meanwhile.
    CPrefault prefault;
    if (const std::span<char> tail = m_lines.RoomFrom(lines / 2); lines * sizeof(SCardLine) >= kPrefaultFrom)
        prefault.Start(tail.data(), tail.size());
    if (m_nParts > 0) m_bSplit.store(false, std::memory_order_relaxed);
    if (help != nullptr) help->Publish();
    // The name column is gathered part by part, just after each is split, while its lines are
    // still in the cache. Without room for it, a search by name reads the whole file instead.
    bool names = true;
    try {
        m_nameEnds.ResizeForOverwrite(lines);
    } catch (const std::bad_alloc&) {
        names = false;
    }
    for (std::size_t k = 0; k < m_nParts; ++k) {
        SplitPart(m_parts[k]);  // or waits for its splitter
        names = names && GatherNames(m_parts[k], k + 1 < m_nParts ? m_parts[k + 1].firstLine : lines);
    }
    prefault.Join();
    if (names) {
        m_bNameColumn.store(true, std::memory_order_release);
    } else {
        m_nameEnds.Clear();
        m_nameBytes.Reset();
        m_nNameBytes = 0;
    }
    // Last: from here on the cards may be cleared by another thread.
    m_bSplit.store(true, std::memory_order_release);
    m_bSplit.notify_all();
    return true;
}

void CCardArray::SplitPart(SPart& part) const {
    std::uint8_t expected = kPending;
    if (!part.state.compare_exchange_strong(expected, kSplitting, std::memory_order_acquire)) {
        part.state.wait(kSplitting, std::memory_order_acquire);  // returns at once when split
        return;
    }
    SCardLine* out = m_lines.Data() + part.firstLine;
    SplitBlocks(m_pBytes + part.begin, part.end - part.begin,
                [&](std::size_t start, std::size_t length, const std::uint32_t* seps, int count) {
                    *out++ = Encode(part.begin + start, length, seps, count);
                });
    part.state.store(kSplit, std::memory_order_release);
    part.state.notify_all();
}

void CCardArray::SplitPartOf(std::size_t pos) const {
    // The last part that begins at or before the line.
    std::size_t lo = 0, hi = m_nParts;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        (m_parts[mid].firstLine <= pos ? lo : hi) = mid;
    }
    SPart& part = m_parts[lo];
    if (part.state.load(std::memory_order_acquire) != kSplit) SplitPart(part);
}

void CCardArray::FinishSplit() const {
    if (m_bSplit.load(std::memory_order_acquire)) return;
    for (std::size_t k = 0; k < m_nParts; ++k) SplitPart(m_parts[k]);
    m_bSplit.wait(false, std::memory_order_acquire);
}
