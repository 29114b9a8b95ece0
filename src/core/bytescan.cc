#include "core/bytescan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define BYTESCAN_X86 1
#endif

namespace bytescan {
namespace {

// Both scans compare 16 bytes at once with SSE2, which every x86-64 has, and 32 where the
// processor has AVX2: the search streams a whole file through them, at nearly the speed of
// reading it.

// The vector part of Find for a needle of two or more bytes: compare the needle's first and last
// byte at many places at once, and only where both match compare it in full. Returns the hit, or
// npos with `i` where the byte-by-byte tail has to go on.
#if defined(BYTESCAN_X86)
#define BYTESCAN_CANDIDATES_AVX2(at)                                                              \
    _mm256_and_si256(                                                                             \
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + (at))), first), \
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + (at) + m - 1)), last))

// Where the needle starts among the candidate places `mask` marks from `base`, or npos.
inline std::size_t Verify(const char* h, std::string_view needle, std::size_t base, unsigned mask) {
    while (mask != 0) {
        const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(mask));
        if (std::memcmp(h + at + 1, needle.data() + 1, needle.size() - 2) == 0) return at;
        mask &= mask - 1;
    }
    return std::string_view::npos;
}

__attribute__((target("avx2"))) std::size_t FindAvx2(const char* h, std::size_t n, std::string_view needle,
                                                     std::size_t& i) {
    const std::size_t m = needle.size();
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[m - 1]);
    // Two vectors a round with one test for both: candidates are rare.
    for (; i + m - 1 + 64 <= n; i += 64) {
        const __m256i c0 = BYTESCAN_CANDIDATES_AVX2(i);
        const __m256i c1 = BYTESCAN_CANDIDATES_AVX2(i + 32);
        const __m256i any = _mm256_or_si256(c0, c1);
        if (_mm256_testz_si256(any, any)) continue;
        std::size_t hit = Verify(h, needle, i, static_cast<unsigned>(_mm256_movemask_epi8(c0)));
        if (hit == std::string_view::npos)
            hit = Verify(h, needle, i + 32, static_cast<unsigned>(_mm256_movemask_epi8(c1)));
        if (hit != std::string_view::npos) return hit;
    }
    for (; i + m - 1 + 32 <= n; i += 32) {
        const std::size_t hit =
            Verify(h, needle, i, static_cast<unsigned>(_mm256_movemask_epi8(BYTESCAN_CANDIDATES_AVX2(i))));
        if (hit != std::string_view::npos) return hit;
    }
    return std::string_view::npos;
}
#undef BYTESCAN_CANDIDATES_AVX2

std::size_t FindSse2(const char* h, std::size_t n, std::string_view needle, std::size_t& i) {
    const std::size_t m = needle.size();
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[m - 1]);
    for (; i + m - 1 + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
        const auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        const std::size_t hit = Verify(h, needle, i, mask);
        if (hit != std::string_view::npos) return hit;
    }
    return std::string_view::npos;
}

// Byte lanes count the matches of four vectors at a time, four per lane at most; after 63 such
// rounds, before a lane can wrap, a sum of absolute differences folds them into 64-bit totals.
// No popcount: without -mpopcnt that is a library call per word. Returns the count of the
// bytes before `i`, where the tail has to go on.
__attribute__((target("avx2"))) std::size_t CountAvx2(const char* h, std::size_t n, char c, std::size_t& i) {
    const __m256i v = _mm256_set1_epi8(c);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t count = 0;
    while (n - i >= 128) {
        const std::size_t rounds = std::min<std::size_t>((n - i) / 128, 63);
        __m256i lanes = zero;
        for (std::size_t r = 0; r < rounds; ++r, i += 128) {
            const auto* p = reinterpret_cast<const __m256i*>(h + i);
            const __m256i a = _mm256_add_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(p), v),
                                              _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 1), v));
            const __m256i b = _mm256_add_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(p + 2), v),
                                              _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 3), v));
            lanes = _mm256_sub_epi8(lanes, _mm256_add_epi8(a, b));  // a match is -1
        }
        const __m256i sums = _mm256_sad_epu8(lanes, zero);
        count += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                          _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
    }
    return count;
}

std::size_t CountSse2(const char* h, std::size_t n, char c, std::size_t& i) {
    const __m128i v = _mm_set1_epi8(c);
    const __m128i zero = _mm_setzero_si128();
    std::size_t count = 0;
    while (n - i >= 64) {
        const std::size_t rounds = std::min<std::size_t>((n - i) / 64, 63);
        __m128i lanes = zero;
        for (std::size_t r = 0; r < rounds; ++r, i += 64) {
            const auto* p = reinterpret_cast<const __m128i*>(h + i);
            const __m128i a = _mm_add_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p), v),
                                           _mm_cmpeq_epi8(_mm_loadu_si128(p + 1), v));
            const __m128i b = _mm_add_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p + 2), v),
                                           _mm_cmpeq_epi8(_mm_loadu_si128(p + 3), v));
            lanes = _mm_sub_epi8(lanes, _mm_add_epi8(a, b));
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
    return count;
}

bool Avx2() {
    __builtin_cpu_init();  // needed before static constructors have run
    return __builtin_cpu_supports("avx2") != 0;
}

bool g_bAvx2 = Avx2();

bool HasAvx2() {
    return g_bAvx2;
}
#endif

}  // namespace

bool UseWideVectors(bool wide) {
#if defined(BYTESCAN_X86)
    g_bAvx2 = wide && Avx2();
    return g_bAvx2;
#else
    (void)wide;
    return false;
#endif
}

std::size_t Find(std::string_view hay, std::string_view needle, std::size_t from) {
    const std::size_t n = hay.size();
    const std::size_t m = needle.size();
    if (from > n || m > n - from) return std::string_view::npos;
    if (m == 0) return from;
    const char* h = hay.data();
    if (m == 1) {
        const void* hit = std::memchr(h + from, needle[0], n - from);
        return hit ? static_cast<const char*>(hit) - h : std::string_view::npos;
    }
    std::size_t i = from;
#if defined(BYTESCAN_X86)
    const std::size_t hit = HasAvx2() ? FindAvx2(h, n, needle, i) : FindSse2(h, n, needle, i);
    if (hit != std::string_view::npos) return hit;
#endif
    for (; i + m <= n; ++i) {
        if (h[i] == needle[0] && std::memcmp(h + i + 1, needle.data() + 1, m - 1) == 0) return i;
    }
    return std::string_view::npos;
}

std::size_t Count(std::string_view hay, char c) {
    const char* h = hay.data();
    const std::size_t n = hay.size();
    std::size_t count = 0;
    std::size_t i = 0;
#if defined(BYTESCAN_X86)
    count = HasAvx2() ? CountAvx2(h, n, c, i) : CountSse2(h, n, c, i);
#endif
    for (; i < n; ++i) count += h[i] == c;
    return count;
}

}  // namespace bytescan
