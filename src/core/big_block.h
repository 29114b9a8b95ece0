// Memory for large blocks: the loaded database and its card slices.
// Large blocks come straight from mmap with transparent huge pages requested: on virtual
// machines a 4 KiB page fault costs microseconds, and the faults, not the parsing, were most of
// the time spent loading a 200 MB file. Small blocks stay in malloc, which does better below the
// threshold.
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>

// A block of `bytes` (at least one); throws std::bad_alloc. Free it with FreeBig and the same size.
void* AllocateBig(std::size_t bytes);
// Grows a block of AllocateBig or ReallocateBig from `oldBytes` to `newBytes`, keeping its
// contents (never shrinks it); `p` may be null when `oldBytes` is 0. Throws std::bad_alloc,
// leaving `p` as it was.
void* ReallocateBig(void* p, std::size_t oldBytes, std::size_t newBytes);
void FreeBig(void* p, std::size_t bytes) noexcept;
// How many bytes a block asked for with `bytes` can hold (large blocks take whole huge pages).
std::size_t BigCapacity(std::size_t bytes);

// How pages are faulted in: by the kernel in one call (Linux 5.14 on; before, it falls back to
// Touch), or by a write to each page.
enum class EPrefault { Populate, Touch };
// Faults in the pages of [p, p + bytes) for writing, keeping what they hold: where the caller
// fills a fresh block from its start, the kernel zeroes the pages further on meanwhile, on
// another core.
void PrefaultBig(char* p, std::size_t bytes, EPrefault how = EPrefault::Populate) noexcept;

// PrefaultBig on a thread of its own. The block must stay where it is until Join (the destructor
// joins too). Starting is only an offer: without a thread nothing is faulted in ahead.
class CPrefault {
public:
    CPrefault() = default;
    CPrefault(const CPrefault&) = delete;
    CPrefault& operator=(const CPrefault&) = delete;
    ~CPrefault() { Join(); }
    void Start(char* p, std::size_t bytes) noexcept;
    void Join() noexcept;

private:
    std::thread m_thread;
};

// A growable block of bytes.
class CBigBlock {
public:
    CBigBlock() = default;
    CBigBlock(const CBigBlock&) = delete;
    CBigBlock& operator=(const CBigBlock&) = delete;
    CBigBlock(CBigBlock&& other) noexcept { Swap(other); }
    CBigBlock& operator=(CBigBlock&& other) noexcept {
        Swap(other);
        return *this;
    }
    ~CBigBlock() { Reset(); }

    // Grows to at least `bytes`, keeping the contents; throws std::bad_alloc on failure.
    void Reserve(std::size_t bytes);
    void Reset();
    char* Data() const { return m_pData; }
    std::size_t Capacity() const { return m_nCapacity; }

private:
    void Swap(CBigBlock& other) noexcept {
        std::swap(m_pData, other.m_pData);
        std::swap(m_nCapacity, other.m_nCapacity);
    }
    char* m_pData = nullptr;
    std::size_t m_nCapacity = 0;
};

// A growable array of plain values in a CBigBlock.
template <class T>
class CBigArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    void Reserve(std::size_t count) {
        if (count > Capacity()) m_block.Reserve(count * sizeof(T));
    }
    void PushBack(const T& value) {
        if (m_nSize == Capacity()) Reserve(m_nSize < 64 ? 64 : m_nSize + m_nSize / 2);
        Data()[m_nSize++] = value;
    }
    void Clear() {
        m_block.Reset();
        m_nSize = 0;
    }
    // Grows to `count` elements, which the caller then writes through Data().
    void ResizeForOverwrite(std::size_t count) {
        Reserve(count);
        m_nSize = count;
    }
    std::size_t Size() const { return m_nSize; }
    // The bytes from element `index` to the end of the room reserved, for PrefaultBig.
    std::span<char> RoomFrom(std::size_t index) const {
        return {m_block.Data() + index * sizeof(T), m_block.Data() + m_block.Capacity()};
    }
    const T& operator[](std::size_t i) const { return Data()[i]; }
    T* Data() const { return reinterpret_cast<T*>(m_block.Data()); }

private:
    std::size_t Capacity() const { return m_block.Capacity() / sizeof(T); }
    CBigBlock m_block;
    std::size_t m_nSize = 0;
};
