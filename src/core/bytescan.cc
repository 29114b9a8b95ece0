#include "core/bytescan.h"

#include <bit>
#include <cstdint>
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
    const __m128i v = _mm_set1_epi8(c);
    for (; i + 64 <= n; i += 64) {
        std::uint64_t mask = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + 16 * k));
            mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v))))
                    << (16 * k);
        }
        count += static_cast<std::size_t>(std::popcount(mask));
    }
#endif
    for (; i < n; ++i) count += h[i] == c;
    return count;
}

}  // namespace bytescan
