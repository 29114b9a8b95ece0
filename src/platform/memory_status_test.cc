// The memory status: /proc/meminfo's available memory and the address space left under a limit.
#include "platform/memory_status.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "support/sanitizer.h"

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(MemoryStatus, ParsesMemAvailableOfMeminfo) {
    struct SCase {
        const char* name;
        std::string_view text;
        std::optional<std::uint64_t> bytes;
    };
    const SCase cases[] = {
        {"typical", "MemTotal:       24682912 kB\nMemFree:        19798928 kB\nMemAvailable:   23662520 kB\n",
         std::uint64_t{23662520} * 1024},
        {"first line", "MemAvailable: 1 kB\n", std::uint64_t{1024}},
        {"no line end", "MemFree: 5 kB\nMemAvailable:       7 kB", std::uint64_t{7} * 1024},
        {"missing (old kernels)", "MemTotal: 100 kB\nMemFree: 50 kB\n", std::nullopt},
        {"only inside another key", "XMemAvailable: 5 kB\n", std::nullopt},
        {"no number", "MemAvailable:  kB\n", std::nullopt},
        {"no unit", "MemAvailable: 5\n", std::nullopt},
        {"too large for bytes", "MemAvailable: 18446744073709551615 kB\n", kMax},
        {"empty", "", std::nullopt},
    };
    for (const SCase& c : cases) EXPECT_EQ(ParseMemAvailable(c.text), c.bytes) << c.name;
}

TEST(MemoryStatus, RoomIsTheSmallerKnownFigure) {
    struct SCase {
        std::optional<std::uint64_t> phys, virt;
        std::uint64_t room;
    };
    const SCase cases[] = {
        {std::nullopt, std::nullopt, kMax},
        {100, std::nullopt, 100},
        {std::nullopt, 50, 50},
        {100, 50, 50},
        {40, 50, 40},
        {0, 50, 0},
    };
    for (const SCase& c : cases) {
        SMemoryStatus status;
        status.availPhys = c.phys;
        status.availVirtual = c.virt;
        EXPECT_EQ(status.Room(), c.room);
    }
}

// The window runs under a limit of kWindowAddressSpace or more; under less, one line says so.
TEST(MemoryStatus, AddressSpaceLimitTheWindowCannotRunUnder) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    auto refusal = [](int mib) {
        return "cardquery: cannot run under an address-space limit of " + std::to_string(mib) +
               " MiB (ulimit -v): the window needs 176 MiB\n";
    };
    const std::pair<std::optional<std::uint64_t>, std::string> cases[] = {
        {std::nullopt, ""},
        {kWindowAddressSpace, ""},
        {std::uint64_t{8192} * kMiB, ""},
        {kWindowAddressSpace - 1, refusal(175)},
        {100 * kMiB, refusal(100)},
        {0, refusal(0)},
    };
    for (const auto& [limit, problem] : cases)
        EXPECT_EQ(AddressSpaceProblem(limit), problem) << limit.value_or(0);
}

#if !CARDQUERY_UNDER_ASAN  // see support/sanitizer.h
constexpr std::uint64_t kMiB = 1024 * 1024;

// The checks of the limit test, run in the child; 0 when all hold, else the failing step.
int CheckAddressSpaceLeft() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return 10;
    if (limit.rlim_max == RLIM_INFINITY) {
        limit.rlim_cur = RLIM_INFINITY;
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 10;
        if (GlobalMemoryStatus().availVirtual.has_value()) return 11;
    }
    if (!GlobalMemoryStatus().availPhys.has_value()) return 12;
    // What is mapped now, then a limit 256 MiB above it.
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long mapped = 0;
    if (statm == nullptr || std::fscanf(statm, "%llu", &mapped) != 1) return 13;
    std::fclose(statm);
    mapped *= static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    limit.rlim_cur = mapped + 256 * kMiB;
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 14;
    const std::optional<std::uint64_t> left = GlobalMemoryStatus().availVirtual;
    if (!left) return 15;
    if (*left > 256 * kMiB || *left < 240 * kMiB) return 16;
    // A limit below what is mapped leaves nothing.
    limit.rlim_cur = mapped / 2;
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 17;
    if (GlobalMemoryStatus().availVirtual != std::uint64_t{0}) return 18;
    return 0;
}

// In a child, so that the limit binds nobody else: the address space left is the limit less
// what the process has mapped, and no limit means none is reported.
TEST(MemoryStatus, AddressSpaceLeftUnderTheProcessLimit) {
    EXPECT_EXIT(std::_Exit(CheckAddressSpaceLeft()), testing::ExitedWithCode(0), "");
}

#endif  // !CARDQUERY_UNDER_ASAN

}  // namespace
