#pragma once

// Stage durations: differences of the steady clock, in seconds.

#include <chrono>

namespace vd::exec {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vd::exec
