#include "core/big_block.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A value that depends on its position, so that a block moved or grown with its bytes shifted
// or lost shows.
std::uint8_t Pattern(std::size_t i) {
    return static_cast<std::uint8_t>(i * 131 + (i >> 12));
}

void Fill(char* p, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) p[i] = static_cast<char>(Pattern(i));
}

// Index of the first byte below `to` that lost its value, or `to`.
std::size_t FirstWrong(const char* p, std::size_t to) {
    for (std::size_t i = 0; i < to; ++i)
        if (static_cast<std::uint8_t>(p[i]) != Pattern(i)) return i;
    return to;
}

// Growth in malloc, from malloc into a mapping of its own, and within the mappings (moved by
// the kernel): the contents survive every step, and the capacity is what was asked for or more.
TEST(BigBlockTest, ReserveKeepsContentsAcrossEveryKindOfGrowth) {
    const std::size_t steps[] = {1, 100, 64 * 1024, 3 * kMiB, 5 * kMiB, 5 * kMiB + 1, 9 * kMiB, 40 * kMiB};
    CBigBlock block;
    std::size_t filled = 0;
    for (std::size_t size : steps) {
        block.Reserve(size);
        ASSERT_NE(block.Data(), nullptr) << size;
        ASSERT_GE(block.Capacity(), size);
        Fill(block.Data(), filled, size);
        filled = size;
        ASSERT_EQ(FirstWrong(block.Data(), filled), filled) << "after growing to " << size;
    }
    // Asking for less keeps the block as it is.
    char* const data = block.Data();
    const std::size_t capacity = block.Capacity();
    block.Reserve(kMiB);
    EXPECT_EQ(block.Data(), data);
    EXPECT_EQ(block.Capacity(), capacity);

    CBigBlock moved(std::move(block));
    EXPECT_EQ(block.Data(), nullptr);
    EXPECT_EQ(FirstWrong(moved.Data(), filled), filled);
    moved.Reset();
    EXPECT_EQ(moved.Data(), nullptr);
    EXPECT_EQ(moved.Capacity(), 0u);
}

TEST(BigBlockTest, ArrayOfPlainValuesAcrossTheThreshold) {
    CBigArray<std::uint32_t> values;
    const std::size_t count = 3 * kMiB;  // 12 MiB of values: malloc first, then a mapping
    for (std::size_t i = 0; i < count; ++i) values.PushBack(static_cast<std::uint32_t>(i * 2654435761u));
    ASSERT_EQ(values.Size(), count);
    std::size_t wrong = count;
    for (std::size_t i = 0; i < count && wrong == count; ++i)
        if (values[i] != static_cast<std::uint32_t>(i * 2654435761u)) wrong = i;
    EXPECT_EQ(wrong, count);
    values.Clear();
    EXPECT_EQ(values.Size(), 0u);
}

// Faulting in ahead while the block's owner fills it, either way: every byte the owner writes,
// before, during or after, is kept, and the pages beyond what the owner wrote are in memory.
TEST(BigBlockTest, PrefaultKeepsWhatTheOwnerWritesAndFaultsThePagesIn) {
    constexpr std::size_t kSize = 32 * kMiB;
    constexpr std::size_t kWritten = kSize / 4 * 3;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (const EPrefault how : {EPrefault::Populate, EPrefault::Touch}) {
        char* p = static_cast<char*>(AllocateBig(kSize));
        Fill(p, 0, kSize / 2);
        std::thread owner([p] { Fill(p, kSize / 2, kWritten); });
        PrefaultBig(p + kSize / 4, kSize - kSize / 4, how);  // over bytes written before and during
        owner.join();
        EXPECT_EQ(FirstWrong(p, kWritten), kWritten) << static_cast<int>(how);
        // Past the owner's writes, and past any huge page they touched.
        const auto from =
            (reinterpret_cast<std::uintptr_t>(p) + kWritten + 2 * kMiB + page - 1) / page * page;
        const auto to = (reinterpret_cast<std::uintptr_t>(p) + kSize) / page * page;
        std::vector<unsigned char> resident((to - from) / page);
        ASSERT_EQ(mincore(reinterpret_cast<void*>(from), to - from, resident.data()), 0);
        std::size_t missing = 0;
        for (const unsigned char r : resident) missing += (r & 1) == 0;
        EXPECT_EQ(missing, 0u) << static_cast<int>(how) << ": pages not faulted in";
        for (std::size_t i = kWritten; i < kSize; ++i) {
            if (p[i] != 0) {
                ADD_FAILURE() << "byte " << i << " changed by faulting in";
                break;
            }
        }
        FreeBig(p, kSize);
    }
}

}  // namespace
