// A file's bytes mapped read-only instead of read into memory of our own: loading a large
// database then costs neither the zeroing of fresh pages nor the copy out of the page cache.
//
// A mapped page that can no longer be read (the file was shortened by someone who ignores our
// lock, or the disk failed) would end the program with SIGBUS. Instead, a handler puts a page
// of zeros in its place and marks the mapping as faulted: the bytes read as zeros, and a loader
// that sees the mark reads the file again the ordinary way, which reports the real error.
#pragma once

#include <cstddef>
#include <cstdint>

class CFileMap {
public:
    CFileMap() = default;
    CFileMap(const CFileMap&) = delete;
    CFileMap& operator=(const CFileMap&) = delete;
    ~CFileMap() { Reset(); }

    // Maps `size` bytes (at least one) of `fd` from `offset`; the mapping holds no lock of `fd`'s.
    // False, with nothing mapped, when the system refuses (a file that cannot be mapped, no
    // address space) or when too many mappings are held at once: the caller reads the file
    // instead.
    bool Map(int fd, std::uint64_t offset, std::size_t size);
    void Reset() noexcept;
    const char* Data() const { return m_pData; }
    std::size_t Size() const { return m_nSize; }
    // Whether a page could not be read since Map; its bytes then read as zeros.
    bool Faulted() const;

private:
    void* m_pBase = nullptr;  // page-aligned start of the mapping
    std::size_t m_nMapped = 0;
    const char* m_pData = nullptr;
    std::size_t m_nSize = 0;
    int m_nSlot = -1;  // in the table the SIGBUS handler reads
};
