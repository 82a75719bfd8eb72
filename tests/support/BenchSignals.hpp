#pragma once

// What the speech benchmarks feed and how they time it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <random>
#include <utility>
#include <vector>

#include "tests/support/BenchFigures.hpp"

namespace vd::test {

// SAMPLES at 16 kHz of a voice-like sweep around 180 Hz under light noise:
// steady, so every run costs the same, and not silence, which some front
// ends skip through faster.
inline std::vector<float> speechLikeSignal(std::size_t samples) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        audio[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * (180 + 60 * std::sin(3 * t)) * t)) + noise(random);
    }
    return audio;
}

// The median wall-clock milliseconds of RUNS runs of BODY.
template <typename F>
double medianMilliseconds(int runs, F&& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return median(std::move(times));
}

// The fewest wall-clock seconds of ROUNDS runs of BODY: the run least
// disturbed by the rest of the machine.
template <typename F>
double bestOfSeconds(int rounds, F&& body) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The wall-clock seconds a shell COMMAND takes (a peer program timed beside
// ours), or a negative value when it fails.
inline double commandSeconds(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc == 0 ? seconds : -1;
}

// One figure of a benchmark on its own line: WHAT, VALUE in UNIT, the
// TARGET, then a peer's figure or a note.
inline void printFigure(const char* what, double value, const char* unit, const char* target, const std::string& peer) {
    std::printf("%-52s %10.3f %-4s target %-10s %s\n", what, value, unit, target, peer.c_str());
}

}  // namespace vd::test
