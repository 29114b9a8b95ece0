// Memory for a loaded database. Large blocks come straight from mmap with transparent huge pages
// requested: on virtual machines a 4 KiB page fault costs microseconds, and the faults, not the
// parsing, were most of the time spent loading a 200 MB file.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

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
        std::swap(m_bMapped, other.m_bMapped);
    }
    char* m_pData = nullptr;
    std::size_t m_nCapacity = 0;
    bool m_bMapped = false;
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
    std::size_t Size() const { return m_nSize; }
    const T& operator[](std::size_t i) const { return Data()[i]; }

private:
    T* Data() const { return reinterpret_cast<T*>(m_block.Data()); }
    std::size_t Capacity() const { return m_block.Capacity() / sizeof(T); }
    CBigBlock m_block;
    std::size_t m_nSize = 0;
};
