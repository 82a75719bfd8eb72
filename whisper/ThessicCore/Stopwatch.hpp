#pragma once

// Stage times are differences of a steady clock, in seconds.

#include <chrono>

namespace vd::whisper {

using StageClock = std::chrono::steady_clock;

inline double secondsSince(StageClock::time_point start) {
    return std::chrono::duration<double>(StageClock::now() - start).count();
}

}  // namespace vd::whisper
