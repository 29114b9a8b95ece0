// Raw byte scans over large buffers, vectorised where the machine allows. They know nothing of
// GBK: callers check character alignment on the few places these find.
#pragma once

#include <cstddef>
#include <string_view>

namespace bytescan {

// Offset of the first occurrence of `needle` in `hay` at or after `from`, or npos.
std::size_t Find(std::string_view hay, std::string_view needle, std::size_t from = 0);

// Number of bytes equal to `c`.
std::size_t Count(std::string_view hay, char c);

// For tests and benchmarks: whether the scans use 32-byte vectors where the processor has them
// (the default) or 16-byte ones. Returns whether 32-byte vectors are now in use.
bool UseWideVectors(bool wide);

}  // namespace bytescan
