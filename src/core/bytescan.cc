#include "core/bytescan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bytescan {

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
#if defined(__SSE2__)
    // Compare the first and the last byte of the needle at 16 places at once; only places where
    // both match are compared in full.
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[m - 1]);
    for (; i + m - 1 + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
            if (std::memcmp(h + at + 1, needle.data() + 1, m - 2) == 0) return at;
            mask &= mask - 1;
        }
    }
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
#if defined(__SSE2__)
    // Byte lanes count the matches of 64 bytes at a time, four per lane at most; after 63 such
    // rounds, before a lane can wrap, a sum of absolute differences folds them into two totals.
    // No popcount: without -mpopcnt that is a library call per word.
    const __m128i v = _mm_set1_epi8(c);
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 64) {
        const std::size_t rounds = std::min<std::size_t>((n - i) / 64, 63);
        __m128i lanes = zero;
        for (std::size_t r = 0; r < rounds; ++r, i += 64) {
            const __m128i* p = reinterpret_cast<const __m128i*>(h + i);
            const __m128i a = _mm_add_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p), v),
                                           _mm_cmpeq_epi8(_mm_loadu_si128(p + 1), v));
            const __m128i b = _mm_add_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p + 2), v),
                                           _mm_cmpeq_epi8(_mm_loadu_si128(p + 3), v));
            lanes = _mm_sub_epi8(lanes, _mm_add_epi8(a, b));  // a match is -1
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < n; ++i) count += h[i] == c;
    return count;
}

}  // namespace bytescan
