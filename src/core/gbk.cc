#include "core/gbk.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gbk {
namespace {

constexpr const char* kCodePage = "CP936";

// Code points of every two-byte GBK character, indexed by (lead << 8) | trail, plus the single
// bytes; 0 marks a byte sequence that does not decode. Built once from the C library's
// converter, so that decoding a million fields costs a table look-up per character. The table
// is built at start-up (the window's first texts need it): each lead byte's pairs go through
// the converter in one run, which costs a twentieth of a call per pair.
class DecodeTable {
public:
    DecodeTable() : m_table(65536, 0) {
        iconv_t cd = iconv_open("UTF-32LE", kCodePage);
        if (cd == reinterpret_cast<iconv_t>(-1)) return;
        for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
            char single[1] = {static_cast<char>(lead)};
            m_single[lead - 0x80] = Convert(cd, single, 1);
            if (IsLeadByte(static_cast<unsigned char>(lead))) ConvertPairsOf(cd, lead);
        }
        iconv_close(cd);
    }
    char32_t Pair(unsigned char lead, unsigned char trail) const { return m_table[(lead << 8) | trail]; }
    // High single bytes (0x80..0xFF) that decode on their own.
    char32_t Single(unsigned char c) const { return c < 0x80 ? c : m_single[c - 0x80]; }

private:
    // One code point for the whole of `in`, or 0.
    static char32_t Convert(iconv_t cd, char* in, size_t inLen) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        uint32_t cp[2] = {0, 0};
        char* outPtr = reinterpret_cast<char*>(cp);
        size_t outLeft = sizeof(cp);
        size_t inLeft = inLen;
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
            outLeft != sizeof(cp) - 4) {
            return 0;
        }
        return cp[0];
    }

    // The pairs of `lead` with every trail byte, converted as one run: the converter stops at a
    // pair that does not decode, which stays 0, and the run resumes after it. Should a run ever
    // give other than one code point per pair, the rest go one pair at a time, as the table
    // holds only pairs that are exactly one character.
    void ConvertPairsOf(iconv_t cd, unsigned lead) {
        constexpr unsigned kFirstTrail = 0x40, kTrails = 0xFF - kFirstTrail;  // 0x40..0xFE
        char pairs[2 * kTrails];
        for (unsigned t = 0; t < kTrails; ++t) {
            pairs[2 * t] = static_cast<char>(lead);
            pairs[2 * t + 1] = static_cast<char>(kFirstTrail + t);
        }
        char32_t* row = &m_table[(lead << 8) | kFirstTrail];
        uint32_t out[kTrails];
        for (unsigned done = 0; done < kTrails;) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char* in = pairs + 2 * done;
            size_t inLeft = 2 * (kTrails - done);
            char* outPtr = reinterpret_cast<char*>(out);
            size_t outLeft = sizeof(out);
            const bool stopped = iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1);
            const size_t consumed = 2 * (kTrails - done) - inLeft;
            const size_t produced = (sizeof(out) - outLeft) / sizeof(out[0]);
            if (consumed % 2 != 0 || produced != consumed / 2) {
                for (; done < kTrails; ++done) row[done] = Convert(cd, pairs + 2 * done, 2);
                return;
            }
            for (size_t k = 0; k < produced; ++k) row[done + k] = out[k];
            done += static_cast<unsigned>(produced);
            if (stopped) ++done;  // this pair does not decode
        }
    }

    std::vector<char32_t> m_table;
    char32_t m_single[128] = {};
};

const DecodeTable& Table() {
    static const DecodeTable table;
    return table;
}

// The two-byte characters already encoded as UTF-8, for the writers: a character costs one
// look-up and one store instead of a decoding step and an encoding. Indexed by the two bytes as
// they stand (so that one look-up also tells whether they are a character); an entry holds the
// UTF-8 bytes in its low three bytes (first byte lowest) and their count in the top byte, 0 for
// bytes that are no pair that decodes, or whose encoding takes four bytes: the decoding step
// writes those. Built at first use from the decoding table, so that the window, which never
// writes UTF-8 in bulk, does not pay for it.
class CUtf8PairTable {
public:
    explicit CUtf8PairTable(const DecodeTable& table) : m_entries(65536, 0) {
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0; trail <= 0xFF; ++trail) {
                const char32_t cp =
                    table.Pair(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
                std::uint32_t entry = 0;
                if (cp >= 0x80 && cp < 0x800) {
                    entry = (0xC0 | (cp >> 6)) | (0x80 | (cp & 0x3F)) << 8 | 2u << 24;
                } else if (cp >= 0x800 && cp < 0x10000) {
                    entry = (0xE0 | (cp >> 12)) | (0x80 | ((cp >> 6) & 0x3F)) << 8 |
                            (0x80 | (cp & 0x3F)) << 16 | 3u << 24;
                }
                m_entries[(lead << 8) | trail] = entry;
            }
        }
    }
    const std::uint32_t* Data() const { return m_entries.data(); }

private:
    std::vector<std::uint32_t> m_entries;
};

const CUtf8PairTable& Utf8Pairs() {
    static const CUtf8PairTable pairs(Table());
    return pairs;
}

// Stores a table entry's bytes at `d` (four are written, the count's byte among them, so `d`
// needs one byte to spare) and returns their end.
inline char* PutPair(std::uint32_t entry, char* d) {
    std::memcpy(d, &entry, 4);
    return d + (entry >> 24);
}

// The decoding step of every loop below; `pos` < `n`.
inline SDecodeStep Step(const DecodeTable& table, const unsigned char* s, std::size_t n, std::size_t pos) {
    const unsigned char c = s[pos];
    if (c < 0x80) return {c, 1, false};
    if (IsLeadByte(c) && pos + 1 < n) {
        const unsigned char trail = s[pos + 1];
        if (const char32_t cp = table.Pair(c, trail)) return {cp, 2, false};
        // An ASCII byte after a broken lead byte is still readable text on its own.
        return {0, std::size_t{trail < 0x80 ? 1u : 2u}, true};
    }
    if (const char32_t cp = table.Single(c)) return {cp, 1, false};
    return {0, 1, true};
}

// The writers below put at most four bytes per input byte at `d` and return the end.
char* PutCodePoint(char32_t cp, char* d) {
    if (cp < 0x80) {
        *d++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *d++ = static_cast<char>(0xC0 | (cp >> 6));
        *d++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *d++ = static_cast<char>(0xE0 | (cp >> 12));
        *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *d++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *d++ = static_cast<char>(0xF0 | (cp >> 18));
        *d++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *d++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return d;
}

char* PutBad(unsigned char c, char* d, bool escape) {
    if (!escape) return PutCodePoint(0xFFFD, d);
    static const char kHex[] = "0123456789ABCDEF";
    *d++ = '\\';
    *d++ = 'x';
    *d++ = kHex[c >> 4];
    *d++ = kHex[c & 0xF];
    return d;
}

char* PutAscii(unsigned char c, char* d, bool escape) {
    if (escape) {
        switch (c) {
            case '\\':
                *d++ = '\\';
                *d++ = '\\';
                return d;
            case '\t':
                *d++ = '\\';
                *d++ = 't';
                return d;
            case '\r':
                *d++ = '\\';
                *d++ = 'r';
                return d;
            case '\n':
                *d++ = '\\';
                *d++ = 'n';
                return d;
            default:
                // Any other control byte (NUL, ESC, DEL, ...): a terminal would take it as a command.
                if (c < 0x20 || c == 0x7F) return PutBad(c, d, true);
                break;
        }
    }
    *d++ = static_cast<char>(c);
    return d;
}

// Length of the run of lead-range bytes that ends right before `p`, not reaching before `from`.
std::size_t LeadRunBefore(const unsigned char* from, const unsigned char* p) {
    const unsigned char* q = p;
    while (q > from && IsLeadByte(q[-1])) --q;
    return static_cast<std::size_t>(p - q);
}

#if defined(__SSE2__)
// How many of the sixteen bytes at `s`, from the first, are a run of bytes that `special` leaves
// unmarked (its top bit clear); a run is written to `d` sixteen bytes at once, of which the
// caller keeps that many and writes the byte after them its own way.
template <class Special>
std::size_t CopyRun16(const unsigned char* s, char* d, Special special) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special(x)));
    const std::size_t run = mask == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(mask));
    if (run > 0) _mm_storeu_si128(reinterpret_cast<__m128i*>(d), x);
    return run;
}
#endif

}  // namespace

bool IsCharStart(std::string_view text, std::size_t pos) {
    // A byte outside 0x81..0xFE always ends a character, so the run of lead-range bytes before
    // `pos` starts on a boundary and pairs up from there.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    return LeadRunBefore(s, s + pos) % 2 == 0;
}

std::string_view Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // Looks back over at most maxBytes bytes, so the cost does not grow with the text.
    return text.substr(0, IsCharStart(text, maxBytes) ? maxBytes : maxBytes - 1);
}

namespace {

// Offset of the first occurrence of `needle` (not empty) in s[from, n), or npos. Fields are
// short and searched one after another, so the call costs what the field costs: no set-up, and
// sixteen positions at a time where the field is long enough, by the needle's first and last
// bytes.
std::size_t FindBytes(const unsigned char* s, std::size_t n, std::size_t from, std::string_view needle) {
    const std::size_t m = needle.size();
    if (m > n) return std::string_view::npos;
    const auto* w = reinterpret_cast<const unsigned char*>(needle.data());
    const unsigned char first = w[0], last = w[m - 1];
    const std::size_t starts = n - m + 1;  // positions where the needle fits
    std::size_t p = from;
#if defined(__SSE2__)
    const __m128i vFirst = _mm_set1_epi8(static_cast<char>(first));
    const __m128i vLast = _mm_set1_epi8(static_cast<char>(last));
    for (; p + 16 <= starts; p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + m - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vFirst), _mm_cmpeq_epi8(b, vLast))));
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(mask));
            if (m <= 2 || std::memcmp(s + at + 1, w + 1, m - 2) == 0) return at;
        }
    }
    // The last positions, fewer than sixteen (most fields have no more), the same way over a
    // copy of the rest of the text.
    if (p < starts && m <= 16) {
        alignas(16) unsigned char rest[32] = {};
        std::memcpy(rest, s + p, n - p);  // fewer than 15 + m bytes
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(rest));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest + m - 1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(
                        _mm_and_si128(_mm_cmpeq_epi8(a, vFirst), _mm_cmpeq_epi8(b, vLast)))) &
                    ((1u << (starts - p)) - 1);
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(mask));
            if (m <= 2 || std::memcmp(s + at + 1, w + 1, m - 2) == 0) return at;
        }
        return std::string_view::npos;
    }
#endif
    for (; p < starts; ++p) {
        if (s[p] == first && s[p + m - 1] == last && (m <= 2 || std::memcmp(s + p + 1, w + 1, m - 2) == 0))
            return p;
    }
    return std::string_view::npos;
}

}  // namespace

bool Contains(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t boundary = 0;  // a known character start; only moves forward, so the scan is linear
    for (std::size_t from = 0;;) {
        const std::size_t p = FindBytes(s, text.size(), from, needle);
        if (p == std::string_view::npos) return false;
        if (LeadRunBefore(s + boundary, s + p) % 2 == 0) return true;
        boundary = p + 1;  // p is a trail byte, so the next byte starts a character
        from = p + 1;
    }
}

int Atoi(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::optional<std::string> FromUtf8(std::string_view utf8) {
    iconv_t cd = iconv_open(kCodePage, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

namespace {

// The escaped or plain writing of each ASCII byte as a pair's entry (CUtf8PairTable), 0 for the
// bytes written \xHH, which PutAscii writes.
std::array<std::uint32_t, 128> AsciiEntries(bool escape) {
    std::array<std::uint32_t, 128> entries{};
    for (unsigned c = 0; c < 128; ++c) {
        char bytes[4] = {};
        const char* end = PutAscii(static_cast<unsigned char>(c), bytes, escape);
        const auto length = static_cast<std::uint32_t>(end - bytes);
        if (length > 2) continue;
        entries[c] =
            static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8 | length << 24;
    }
    return entries;
}

// The steps from s[i] on while i < stop, written at `d`; returns the end and leaves `i` after the
// last step, which may end a byte past `stop` (a pair), never past `n`. Writes at most 4 bytes per
// byte taken, and up to 16 bytes past the end of what it keeps while 16 bytes are left before
// `stop`: Utf8Room of the bytes taken covers both. A search prints every field of its results
// through here.
template <bool kEscape>
char* PutUtf8Run(const unsigned char* s, std::size_t n, std::size_t& pos, std::size_t stop, char* d) {
    static const std::uint32_t* const pairs = Utf8Pairs().Data();
    static const std::array<std::uint32_t, 128> ascii = AsciiEntries(kEscape);
    std::size_t i = pos;  // in a register, not through the reference
    while (i < stop) {
        // Characters, the bulk of a card's text, pre-encoded: the step's answer for them.
        while (i < stop && i + 1 < n) {
            const std::uint32_t entry = pairs[(s[i] << 8) | s[i + 1]];
            if (entry == 0) break;
            d = PutPair(entry, d);
            i += 2;
        }
        if (i >= stop) break;
        const unsigned char c = s[i];
        if (c >= 0x80) {
            const SDecodeStep step = Step(Table(), s, n, i);
            if (step.bad) {
                for (std::size_t k = 0; k < step.length; ++k) d = PutBad(s[i + k], d, kEscape);
            } else {
                d = PutCodePoint(step.cp, d);
            }
            i += step.length;
            continue;
        }
#if defined(__SSE2__)
        // A run of ASCII written as it stands, sixteen bytes at a time: up to the first byte that
        // is no such byte (escaped, or no ASCII), which the next round writes.
        if (stop - i >= 16) {
            const std::size_t run = CopyRun16(s + i, d, [](__m128i x) {
                if constexpr (!kEscape) return x;                            // the top bit: 0x80 up
                return _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),  // below 0x20, and 0x80 up
                                    _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)),
                                                 _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
            });
            if (run > 0) {
                d += run;
                i += run;
                continue;
            }
        }
#endif
        // A short run of ASCII (a number, a code), byte by byte; a long one goes back to the
        // vector after a byte it had to stop at.
        for (unsigned char a = c;;) {
            if (const std::uint32_t entry = ascii[a]) {
                d = PutPair(entry, d);
            } else {
                d = PutAscii(a, d, kEscape);
            }
            if (++i >= stop || (a = s[i]) >= 0x80 || stop - i >= 16) break;
        }
    }
    pos = i;
    return d;
}

}  // namespace

char* PutUtf8(std::string_view gbk, char* d, bool escape) {
    const auto* s = reinterpret_cast<const unsigned char*>(gbk.data());
    std::size_t i = 0;
    return escape ? PutUtf8Run<true>(s, gbk.size(), i, gbk.size(), d)
                  : PutUtf8Run<false>(s, gbk.size(), i, gbk.size(), d);
}

void AppendUtf8(std::string_view gbk, std::string& out, bool escape) {
    // Piece by piece, each written into room made for the most it can take and cut back to what
    // it took: a long text never makes the string much longer than its output.
    constexpr std::size_t kPiece = 4096;
    const auto* s = reinterpret_cast<const unsigned char*>(gbk.data());
    const std::size_t n = gbk.size();
    for (std::size_t i = 0; i < n;) {
        const std::size_t stop = std::min(n, i + kPiece);
        const std::size_t at = out.size();
        out.resize(at + Utf8Room(stop - i + 1));  // the last step may take a byte past `stop`
        char* const begin = out.data() + at;
        const char* end =
            escape ? PutUtf8Run<true>(s, n, i, stop, begin) : PutUtf8Run<false>(s, n, i, stop, begin);
        out.resize(at + static_cast<std::size_t>(end - begin));
    }
}

std::string ToUtf8(std::string_view gbk, bool escape) {
    // A short text (the window's cells) through a buffer on the stack: its string is made once,
    // at its size, and stays in the string's own storage when it fits there.
    constexpr std::size_t kShort = 256;
    if (gbk.size() <= kShort) {
        char buffer[Utf8Room(kShort)];
        return std::string(buffer, PutUtf8(gbk, buffer, escape));
    }
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 2);
    AppendUtf8(gbk, out, escape);
    return out;
}

std::size_t FindInvalid(std::string_view gbk) {
    const DecodeTable& table = Table();
    const auto* s = reinterpret_cast<const unsigned char*>(gbk.data());
    const std::size_t n = gbk.size();
    for (std::size_t i = 0; i < n;) {
        const SDecodeStep step = Step(table, s, n, i);
        if (step.bad) return i;
        i += step.length;
    }
    return std::string_view::npos;
}

SDecodeStep DecodeAt(std::string_view text, std::size_t pos) {
    return Step(Table(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), pos);
}

namespace {

char* PutJsonAscii(unsigned char c, char* d) {
    static const char kHex[] = "0123456789abcdef";
    if (c >= 0x20 && c != '"' && c != '\\') {
        *d++ = static_cast<char>(c);
        return d;
    }
    *d++ = '\\';
    switch (c) {
        case '"':
        case '\\':
            *d++ = static_cast<char>(c);
            return d;
        case '\n':
            *d++ = 'n';
            return d;
        case '\r':
            *d++ = 'r';
            return d;
        case '\t':
            *d++ = 't';
            return d;
        default:
            *d++ = 'u';
            *d++ = '0';
            *d++ = '0';
            *d++ = kHex[c >> 4];
            *d++ = kHex[c & 0xF];
            return d;
    }
}

}  // namespace

bool AppendJsonUtf8(std::string_view gbk, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + JsonUtf8Room(gbk.size()));
    bool whole = true;
    const char* end = PutJsonUtf8(gbk, out.data() + start, whole);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return whole;
}

char* PutJsonUtf8(std::string_view gbk, char* d, bool& whole) {
    // The room: an input byte becomes at most 6 bytes, so after any step at least 16 are left
    // for the stores below that write past what they keep (4 for a pair, 16 for a run of ASCII).
    static const std::uint32_t* const pairs = Utf8Pairs().Data();
    const auto* s = reinterpret_cast<const unsigned char*>(gbk.data());
    const std::size_t n = gbk.size();
    for (std::size_t i = 0; i < n;) {
        // Characters, the bulk of a card's text.
        while (i + 1 < n) {
            const std::uint32_t entry = pairs[(s[i] << 8) | s[i + 1]];
            if (entry == 0) break;
            d = PutPair(entry, d);
            i += 2;
        }
        if (i == n) break;
        const unsigned char c = s[i];
        if (c >= 0x80) {
            const SDecodeStep step = Step(Table(), s, n, i);
            if (step.bad) {
                for (std::size_t k = 0; k < step.length; ++k) d = PutCodePoint(0xFFFD, d);
                whole = false;
            } else {
                d = PutCodePoint(step.cp, d);
            }
            i += step.length;
            continue;
        }
#if defined(__SSE2__)
        // A run of ASCII that JSON takes as it is, sixteen bytes at a time: up to the first byte
        // that is no such byte, which the next round writes.
        if (n - i >= 16) {
            const std::size_t run = CopyRun16(s + i, d, [](__m128i x) {
                return _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),  // below 0x20, and 0x80 up
                                    _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                                 _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
            });
            if (run > 0) {
                d += run;
                i += run;
                continue;
            }
        }
#endif
        d = PutJsonAscii(c, d);
        ++i;
    }
    return d;
}

std::string Literal(std::string_view utf8) {
    std::optional<std::string> converted = FromUtf8(utf8);
    // An empty text here would quietly match nothing, or everything: a literal of the program
    // that has no GBK form is a mistake in the program.
    if (!converted) throw std::logic_error("gbk::Literal: \"" + std::string(utf8) + "\" has no GBK form");
    return std::move(*converted);
}

}  // namespace gbk
