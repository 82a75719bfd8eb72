#pragma once

// Stage times are differences of a steady clock, in seconds.

#include <chrono>

#include "platform/exec/Elapsed.hpp"

namespace vd::whisper {

using StageClock = std::chrono::steady_clock;
using vd::exec::secondsSince;

}  // namespace vd::whisper
