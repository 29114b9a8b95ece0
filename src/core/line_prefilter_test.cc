#include "core/line_prefilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/gbk_test_util.h"

namespace {

// The value prefilter: which lines hold the needle, asked line by line (the loaded search) and
// by scanning (the streamed one).

TEST(LinePrefilter, BothFormsFindTheLinesThatHoldTheNeedle) {
    struct Row {
        const char* bytes;
        const char* needle;
        std::vector<int> lines;  // 0-based lines that hold it
    };
    const Row rows[] = {
        {"ab\ncd\nab", "ab", {0, 2}},
        {"xab\r\nab\r\n", "ab", {0, 1}},
        {"ab\r\nb\r\n", "b\r", {}},  // the CR before LF is not part of the line
        {"ab\rc\n", "b\r", {0}},     // ...a CR elsewhere is
        {"a\nb\n", "a\nb", {}},      // never across a line end
        {"a\n\nb\n", "\n", {}},      // nor a line end itself
        {"abab\nba\n", "ab", {0}},   // the first occurrence decides
        {"\n\n\nzz\n", "zz", {3}},
        {"zz", "zz", {0}},    // the last line without LF
        {"z\r", "z\r", {0}},  // ...keeps its CR
        {"", "a", {}},
    };
    for (const Row& r : rows) {
        const std::string_view bytes(r.bytes);
        std::vector<SLineSpan> spans;
        for (std::size_t start = 0; start < bytes.size();) {
            const std::size_t lf = bytes.find('\n', start);
            SLineSpan s;
            s.start = start;
            s.end = lf == std::string_view::npos ? bytes.size() : lf;
            s.next = lf == std::string_view::npos ? bytes.size() : lf + 1;
            if (lf != std::string_view::npos && s.end > s.start && bytes[s.end - 1] == '\r') --s.end;
            spans.push_back(s);
            start = s.next;
        }
        CLinePrefilter asked(bytes, r.needle);
        std::vector<int> held;
        for (std::size_t k = 0; k < spans.size(); ++k) {
            if (asked.Holds(spans[k].start, spans[k].end)) held.push_back(static_cast<int>(k));
        }
        EXPECT_EQ(held, r.lines) << "Holds: " << Hex(r.bytes) << " / " << Hex(r.needle);

        const CLinePrefilter scanning(bytes, r.needle);
        std::vector<int> found;
        SLineSpan line;
        for (std::size_t from = 0; scanning.NextHolding(from, line); from = line.next) {
            const auto k = std::find_if(spans.begin(), spans.end(), [&](const SLineSpan& s) {
                return s.start == line.start && s.end == line.end && s.next == line.next;
            });
            ASSERT_NE(k, spans.end()) << "NextHolding gave no line: " << Hex(r.bytes);
            found.push_back(static_cast<int>(k - spans.begin()));
        }
        EXPECT_EQ(found, r.lines) << "NextHolding: " << Hex(r.bytes) << " / " << Hex(r.needle);
    }
}

}  // namespace
