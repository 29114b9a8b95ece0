// How much more memory the program may take: the stand-in for the system's memory status call
// (its available physical and available virtual memory), read from /proc and the process limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct SMemoryStatus {
    // Memory the system can give without swapping (MemAvailable); nullopt when unknown.
    std::optional<std::uint64_t> availPhys;
    // The address space left under the process's limit (RLIMIT_AS less what is mapped);
    // nullopt when there is no limit.
    std::optional<std::uint64_t> availVirtual;

    // The smaller of the two that are known; the largest value when neither is.
    std::uint64_t Room() const;
};

SMemoryStatus GlobalMemoryStatus();

// MemAvailable of /proc/meminfo's text, in bytes; nullopt when the line is missing or unreadable.
std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo);

// The least address-space limit (ulimit -v) under which the window starts, shows its cards and
// runs, on the X platform with a small database: measured 166 MiB at its peak (120 MiB mapped once
// the cards are loaded, with Qt's libraries, fonts and X connection; then the threads that Qt
// starts when the window is shown, with their stacks, and the window's surfaces). Under less, Qt
// may fail to start one of those threads, and the window then hangs without ever being painted
// (measured under 148 to 160 MiB); ten MiB to spare.
constexpr std::uint64_t kWindowAddressSpace = std::uint64_t{176} << 20;

// The process's address-space limit (RLIMIT_AS); nullopt when there is none.
std::optional<std::uint64_t> AddressSpaceLimit();

// Empty when an address-space limit of `limit` bytes (nullopt: none) leaves the window room to
// run; else the one line (with its line end) that says it cannot.
std::string AddressSpaceProblem(std::optional<std::uint64_t> limit);

// Under an address-space limit, makes every thread share the one malloc arena. Each further arena
// reserves 64 MiB of address space that it never uses: under a limit those reservations, not the
// program's needs, decided whether Qt's threads could start (a window that ran under 300 MiB hung
// under 260 and 280). Call first in main, before any thread starts.
void FitMallocToAddressSpaceLimit();
