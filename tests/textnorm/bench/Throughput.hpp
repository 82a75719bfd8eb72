#pragma once

// Throughput of a piece of work on one thread and on eight at once, with
// the processor time each unit took: on a busy machine eight threads may
// get fewer than eight cores, and the time per unit shows whether they
// slowed one another down.

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <thread>
#include <vector>

namespace vd::textnorm::bench {

inline double secondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs WORK (UNITS units each time) once to warm up, once alone and once
// on each of eight threads, and prints units per second against TARGET.
template <typename Work>
void printThroughput(const char* what, const char* unit, std::size_t units, double target, Work&& work) {
    work();
    auto start = std::chrono::steady_clock::now();
    double cpu = processorSeconds();
    work();
    const double one = units / secondsSince(start);
    const double cpuOne = (processorSeconds() - cpu) / units;

    start = std::chrono::steady_clock::now();
    cpu = processorSeconds();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back([&] { work(); });
    for (auto& thread : threads) thread.join();
    const double eight = 8 * units / secondsSince(start);
    const double cpuEight = (processorSeconds() - cpu) / (8 * units);

    std::printf("%s, one thread:    %10.0f %s/s (target >= %.0f)\n", what, one, unit, target);
    std::printf("%s, eight threads: %10.0f %s/s (%.1fx one; target >= 6x)\n", what, eight, unit, eight / one);
    std::printf("processor time per %s: %.1f us alone, %.1f us on eight threads (%.2fx; %u cores here)\n", unit,
                cpuOne * 1e6, cpuEight * 1e6, cpuEight / cpuOne, std::thread::hardware_concurrency());
}

}  // namespace vd::textnorm::bench
