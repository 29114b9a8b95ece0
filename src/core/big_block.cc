#include "core/big_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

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

// Whether a block of `bytes` is a mapping of our own; the size alone decides, so that freeing
// needs nothing but the size the block was asked for.
bool IsMapped(std::size_t bytes) {
    return bytes >= kMapThreshold;
}

std::size_t MappedSize(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

void* Map(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, size, MADV_HUGEPAGE);  // a request only; without huge pages it merely costs more faults
    return p;
}
}  // namespace

std::size_t BigCapacity(std::size_t bytes) {
    return IsMapped(bytes) ? MappedSize(bytes) : bytes;
}

void* AllocateBig(std::size_t bytes) {
    if (IsMapped(bytes)) return Map(MappedSize(bytes));
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* ReallocateBig(void* p, std::size_t oldBytes, std::size_t newBytes) {
    if (newBytes <= oldBytes) return p;
    if (p == nullptr || oldBytes == 0) {
        void* fresh = AllocateBig(newBytes);
        if (p != nullptr) FreeBig(p, oldBytes);
        return fresh;
    }
    if (!IsMapped(newBytes)) {
        void* q = std::realloc(p, newBytes);
        if (q == nullptr) throw std::bad_alloc();
        return q;
    }
    const std::size_t size = MappedSize(newBytes);
    if (IsMapped(oldBytes)) {
        void* q = mremap(p, MappedSize(oldBytes), size, MREMAP_MAYMOVE);
        if (q == MAP_FAILED) throw std::bad_alloc();
        madvise(q, size, MADV_HUGEPAGE);
        return q;
    }
    void* q = Map(size);
    std::memcpy(q, p, oldBytes);
    std::free(p);
    return q;
}

void FreeBig(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (IsMapped(bytes)) {
        munmap(p, MappedSize(bytes));
    } else {
        std::free(p);
    }
}

void CBigBlock::Reserve(std::size_t bytes) {
    if (bytes <= m_nCapacity) return;
    m_pData = static_cast<char*>(ReallocateBig(m_pData, m_nCapacity, bytes));
    m_nCapacity = BigCapacity(bytes);
}

void CBigBlock::Reset() {
    FreeBig(m_pData, m_nCapacity);
    m_pData = nullptr;
    m_nCapacity = 0;
}

void PrefaultBig(char* p, std::size_t bytes, EPrefault how) noexcept {
    if (bytes == 0) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
    if (to <= from) return;
    if (how == EPrefault::Populate) {
#if defined(MADV_POPULATE_WRITE)
        // Any failure but an unknown advice leaves the pages to fault in when they are used.
        if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0 || errno != EINVAL)
            return;
#endif
    }
    // Before Linux 5.14: one write a page. The block's owner may be writing the same pages: an
    // atomic OR of nothing faults the page in without changing a byte it holds.
    for (std::uintptr_t at = from; at < to; at += page)
        std::atomic_ref<char>(*reinterpret_cast<char*>(at)).fetch_or(0, std::memory_order_relaxed);
}

void CPrefault::Start(char* p, std::size_t bytes) noexcept {
    Join();
    try {
        m_thread = std::thread([p, bytes] { PrefaultBig(p, bytes); });
    } catch (const std::system_error&) {
    }
}

void CPrefault::Join() noexcept {
    if (m_thread.joinable()) m_thread.join();
}
