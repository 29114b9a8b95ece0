#include "core/bytescan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

namespace {

// The raw scans against their obvious forms, on lengths around the vector widths and past the
// point where the line-feed counter folds its byte lanes (63 rounds of 64 bytes).

class ByteScan : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { m_bWide = bytescan::UseWideVectors(GetParam()); }
    void TearDown() override { bytescan::UseWideVectors(true); }
    bool m_bWide = false;
};

TEST_P(ByteScan, CountAndFindAgreeWithTheirPlainForms) {
    SCOPED_TRACE(m_bWide ? "32-byte vectors" : "16-byte vectors");
    std::mt19937 rng(5);
    for (std::size_t size : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 127u, 4031u, 4032u, 4033u, 4096u, 20000u}) {
        for (int density : {2, 30}) {  // bytes 0..density-1: dense and sparse matches
            std::string hay(size, '\0');
            for (char& ch : hay) ch = static_cast<char>('\n' + rng() % density);
            EXPECT_EQ(bytescan::Count(hay, '\n'),
                      static_cast<std::size_t>(std::count(hay.begin(), hay.end(), '\n')))
                << "size " << size << " density " << density;
            if (size == 4096) {
                EXPECT_EQ(bytescan::Count(std::string(size, '\n'), '\n'), size) << "every byte";
            }
            for (std::size_t m : {1u, 2u, 3u, 17u}) {
                if (m > size) continue;
                const std::string needle = hay.substr(size / 2, m);
                for (std::size_t from : {std::size_t{0}, size / 3, size - m, size}) {
                    EXPECT_EQ(bytescan::Find(hay, needle, from), std::string_view(hay).find(needle, from))
                        << "size " << size << " needle " << m << " from " << from;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VectorWidths, ByteScan, testing::Bool());

}  // namespace
