/*
 * Maps a compute-unit value to a string literal, so the returned view never dangles; a value
 * outside the four cases gives "unknown".
 */
#include "speech/TTS/Shared/ComputeUnitsName.hpp"

namespace vd::speech {

std::string_view computeUnitsName(vd::ml::ComputeUnits units) noexcept {
    switch (units) {
        case vd::ml::ComputeUnits::cpuOnly: return "cpuOnly";
        case vd::ml::ComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case vd::ml::ComputeUnits::all: return "all";
        case vd::ml::ComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

}  // namespace vd::speech
