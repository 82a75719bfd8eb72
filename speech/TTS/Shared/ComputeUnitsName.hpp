#pragma once

// How the engines' ready lines name a compute-unit choice.

#include <string_view>

#include "platform/ml/Model.hpp"

namespace vd::speech {

// "cpuOnly", "cpuAndGPU", "all" or "cpuAndNeuralEngine"; "unknown" otherwise.
std::string_view computeUnitsName(vd::ml::ComputeUnits units) noexcept;

}  // namespace vd::speech
