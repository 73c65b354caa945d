// What the window benchmarks measure with: the calling thread's CPU time, wall time since a point,
// this process's resident memory, the median of a series of samples, and what the benchmark runs on.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace bench_measure {

using Clock = std::chrono::steady_clock;

// CPU time of the calling (window) thread; the software renderer's own threads are not in it.
inline double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A memory figure of this process in MiB: the line `field` ("VmRSS:", "VmHWM:" for the peak) of
// /proc/self/status; 0 without it.
inline double status_mib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + field.size(), nullptr) / 1024.0;
    return 0;
}

// Resident memory of this process in MiB.
inline double resident_mib() { return status_mib("VmRSS:"); }

// The upper median; 0 for no samples.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The number of notes the benchmark runs on: QUILLERY_BENCH_NOTES, else `fallback`.
inline size_t bench_notes(size_t fallback) {
    const char* n = std::getenv("QUILLERY_BENCH_NOTES");
    return n ? std::strtoul(n, nullptr, 10) : fallback;
}

// The vault QUILLERY_BENCH_VAULT names; null, and the benchmark skipped with a hint to `script`
// (the script that makes the vault), when it is not set.
inline const char* bench_vault(benchmark::State& state, const char* script) {
    const char* vault = std::getenv("QUILLERY_BENCH_VAULT");
    if (!vault) state.SkipWithError((std::string("QUILLERY_BENCH_VAULT is not set (run ") + script + ")").c_str());
    return vault;
}

}  // namespace bench_measure
