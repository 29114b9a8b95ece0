#include "core/big_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CARDQUERY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CARDQUERY_ASAN 1
#endif

namespace {
#if defined(CARDQUERY_ASAN)
// AddressSanitizer watches malloc's blocks, not our own mappings: keep every block in malloc.
constexpr std::size_t kMapThreshold = ~std::size_t{0};
#else
// Below this, malloc's own pools do better than a mapping of our own.
constexpr std::size_t kMapThreshold = 4 << 20;
#endif
constexpr std::size_t kHugePage = 2 << 20;

std::size_t RoundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}
}  // namespace

void CBigBlock::Reserve(std::size_t bytes) {
    if (bytes <= m_nCapacity) return;
    if (bytes < kMapThreshold) {
        void* p = std::realloc(m_bMapped ? nullptr : m_pData, bytes);
        if (p == nullptr) throw std::bad_alloc();
        m_pData = static_cast<char*>(p);
        m_nCapacity = bytes;
        return;
    }
    const std::size_t size = RoundUp(bytes, kHugePage);
    void* p = nullptr;
    if (m_bMapped) {
        p = mremap(m_pData, m_nCapacity, size, MREMAP_MAYMOVE);
    } else {
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, size, MADV_HUGEPAGE);  // a request only; without huge pages it merely costs more faults
    if (!m_bMapped && m_pData != nullptr) {
        std::memcpy(p, m_pData, m_nCapacity);
        std::free(m_pData);
    }
    m_pData = static_cast<char*>(p);
    m_nCapacity = size;
    m_bMapped = true;
}

void CBigBlock::Reset() {
    if (m_bMapped) {
        munmap(m_pData, m_nCapacity);
    } else {
        std::free(m_pData);
    }
    m_pData = nullptr;
    m_nCapacity = 0;
    m_bMapped = false;
}
