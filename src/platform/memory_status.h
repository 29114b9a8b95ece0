// How much more memory the program may take: the stand-in for the system's memory status call
// (its available physical and available virtual memory), read from /proc and the process limits.
#pragma once

#include <cstdint>
#include <optional>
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
