#pragma once
// The benchmarks' one rule for a whole-number option.

#include <cerrno>
#include <cstdlib>

// `text` as a whole number from `min` to 100,000,000 into `value`; false (value unchanged) else.
inline bool ParseInt(const char* text, int min, int& value) {
    if (text == nullptr) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > 100'000'000) return false;
    value = static_cast<int>(v);
    return true;
}
