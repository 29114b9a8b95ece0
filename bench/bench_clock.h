#pragma once
// The benchmarks' clocks: wall time from a start, and this process's CPU time.

#include <time.h>

#include <chrono>

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This process's CPU time, all threads: unlike the wall time, not stretched by other programs on a
// shared machine (but without the X server's share).
inline double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
