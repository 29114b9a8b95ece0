/*
 * Finds the lines of a byte buffer that hold a needle by searching the buffer and looking at line
 * bounds only around a hit; Holds caches its search between calls, NextHolding keeps no state.
 */
#include "core/line_prefilter.h"

#include <cstring>

#include "core/bytescan.h"

bool CLinePrefilter::Holds(std::size_t start, std::size_t end) {
    // The occurrence found from an earlier line start is still the first one from `start` unless
    // it lies before `start`.
    if (m_scannedFrom == std::string_view::npos || m_scannedFrom > start ||
        (m_hit != std::string_view::npos && m_hit < start)) {
        // A miss (npos) is cached too, so later starts need no new search.
        m_hit = bytescan::Find(m_bytes, m_needle, start);
        m_scannedFrom = start;
    }
    return Fits(m_hit, end);
}

bool CLinePrefilter::NextHolding(std::size_t from, SLineSpan& line) const {
    const char* const base = m_bytes.data();
    for (;;) {
        const std::size_t hit = bytescan::Find(m_bytes, m_needle, from);
        if (hit == std::string_view::npos) return false;
        const void* lfBefore = memrchr(base + from, '\n', hit - from);
        // Without a line feed before the hit, `from` becomes the line start, so callers must pass
        // one.
        line.start =
            lfBefore ? static_cast<std::size_t>(static_cast<const char*>(lfBefore) - base) + 1 : from;
        const void* lf = std::memchr(base + hit, '\n', m_bytes.size() - hit);
        line.end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : m_bytes.size();
        line.next = lf ? line.end + 1 : m_bytes.size();
        // Only the end moves: in "ab\r\ncd" a hit on "b" gives end 2, next 4.
        if (lf && line.end > line.start && base[line.end - 1] == '\r') --line.end;
        line.hit = hit;
        if (Fits(hit, line.end)) return true;
        if (lf == nullptr) return false;
        from = line.next;
    }
}
