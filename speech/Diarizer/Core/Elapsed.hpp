#pragma once

// Wall-clock stage durations of the diarizer.

#include <chrono>

namespace vd::speech::detail {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vd::speech::detail
