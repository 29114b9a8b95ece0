/*
 * Estimates how much more memory the process can obtain, from the kernel's available-memory figure
 * and from the address space left under RLIMIT_AS. GlobalMemoryStatus gathers both, leaving a
 * figure unset when it is unknown or no limit applies, and Room reduces them to the smaller. The
 * same limit decides the refusal message and the malloc setting.
 */
#include "platform/memory_status.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace {

// A file that cannot be opened reads as an empty string, which both parsers turn into nullopt.
std::string ReadWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The address space the process has mapped: the first field of /proc/self/statm, in pages.
std::optional<std::uint64_t> MappedBytes() {
    const std::string statm = ReadWhole("/proc/self/statm");
    std::uint64_t pages = 0;
    // Parsing stops at the first non-digit, so the later fields of the line are ignored.
    const auto [end, ec] = std::from_chars(statm.data(), statm.data() + statm.size(), pages);
    if (ec != std::errc() || end == statm.data()) return std::nullopt;
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages * static_cast<std::uint64_t>(pageSize > 0 ? pageSize : 4096);
}

}  // namespace

// An unset figure does not constrain the result; with neither set, the room is the largest 64-bit
// value.
std::uint64_t SMemoryStatus::Room() const {
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
    if (availPhys) room = std::min(room, *availPhys);
    if (availVirtual) room = std::min(room, *availVirtual);
    return room;
}

std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemAvailable:";
    std::size_t at = 0;
    while (true) {
        at = meminfo.find(kKey, at);
        if (at == std::string_view::npos) return std::nullopt;
        // The key counts only at the start of a line, not inside a longer name.
        if (at == 0 || meminfo[at - 1] == '\n') break;
        at += kKey.size();
    }
    std::string_view rest = meminfo.substr(at + kKey.size());
    // With nothing but spaces left, the search returns npos; min caps it at the length, and the
    // number parse then fails.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    std::uint64_t kb = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
    if (ec != std::errc() || end == rest.data()) return std::nullopt;
    const std::string_view unit = rest.substr(static_cast<std::size_t>(end - rest.data()));
    if (unit.substr(0, 3) != " kB") return std::nullopt;
    // Saturates instead of wrapping round to a small figure.
    if (kb > std::numeric_limits<std::uint64_t>::max() / 1024)
        return std::numeric_limits<std::uint64_t>::max();
    return kb * 1024;
}

std::optional<std::uint64_t> AddressSpaceLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

// An empty result means there is no problem, which includes having no limit. The shift by 20
// rounds down to whole MiB.
std::string AddressSpaceProblem(std::optional<std::uint64_t> limit) {
    if (!limit || *limit >= kWindowAddressSpace) return {};
    return "cardquery: cannot run under an address-space limit of " + std::to_string(*limit >> 20) +
           " MiB (ulimit -v): the window needs " + std::to_string(kWindowAddressSpace >> 20) + " MiB\n";
}

// Without this, glibc may give threads their own arenas, each reserving address space that counts
// against the limit even while untouched.
void FitMallocToAddressSpaceLimit() {
    if (AddressSpaceLimit()) mallopt(M_ARENA_MAX, 1);
}

SMemoryStatus GlobalMemoryStatus() {
    SMemoryStatus status;
    status.availPhys = ParseMemAvailable(ReadWhole("/proc/meminfo"));
    if (const std::optional<std::uint64_t> limit = AddressSpaceLimit()) {
        const std::uint64_t cap = *limit;
        // Unknown use counts as all of it: under a limit, guessing low is what crashes.
        const std::uint64_t used = MappedBytes().value_or(cap);
        // Use can exceed a limit lowered after the memory was mapped; the test keeps the unsigned
        // subtraction from wrapping, so 100 MiB allowed with 120 mapped gives 0.
        status.availVirtual = cap > used ? cap - used : 0;
    }
    return status;
}
