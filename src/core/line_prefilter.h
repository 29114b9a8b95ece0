// The search's value prefilter. Every criterion test, equality or containment, needs the value's
// bytes somewhere in the card's line, so a line without them is neither split nor tested: one
// forward scan of the raw bytes replaces a field-by-field test of nearly every card. Both
// searches, over the loaded file and over a streamed block, ask this one class.
#pragma once

#include <cstddef>
#include <string_view>

// A line of a buffer: its content [start, end) without CR LF, and where the next line starts.
struct SLineSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t next = 0;
    std::size_t hit = 0;  // NextHolding: where the needle first occurs in the line
};

class CLinePrefilter {
public:
    // `bytes` holds whole lines (the last may lack its LF); `needle` is not empty. Both must
    // outlive the filter.
    CLinePrefilter(std::string_view bytes, std::string_view needle) : m_bytes(bytes), m_needle(needle) {}

    // Whether the line with content [start, end) holds the needle. Lines asked in ascending
    // order share one forward scan.
    bool Holds(std::size_t start, std::size_t end);

    // The first line at or after `from` (a line start) that holds the needle; false when none
    // does. Lines in between are passed over without looking for their ends.
    bool NextHolding(std::size_t from, SLineSpan& line) const;

    // After Holds has said yes: where the needle first occurs in that line.
    std::size_t Hit() const { return m_hit; }

private:
    // The first occurrence from a line's start is the one that ends earliest: the line holds the
    // needle exactly when that occurrence ends within its content.
    bool Fits(std::size_t hit, std::size_t end) const {
        return hit != std::string_view::npos && hit + m_needle.size() <= end;
    }

    std::string_view m_bytes;
    std::string_view m_needle;
    std::size_t m_hit = 0;                               // first occurrence at or after m_scannedFrom
    std::size_t m_scannedFrom = std::string_view::npos;  // npos: nothing scanned yet
};
