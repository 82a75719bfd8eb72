/*
 * Maps compute-unit choices to fixed texts and forwards predictions to the model. The two name
 * functions differ only in wording, and both return views of string literals, which stay valid for
 * the whole run.
 */
#include "whisper/ThessicCore/MLModelExtensions.hpp"

namespace vd::whisper {

std::string_view description(vd::ml::ComputeUnits units) noexcept {
    switch (units) {
        case vd::ml::ComputeUnits::cpuOnly: return "cpuOnly";
        case vd::ml::ComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case vd::ml::ComputeUnits::all: return "all";
        case vd::ml::ComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached only by a value outside the four cases, such as one cast from a number.
    return "unknown";
}

std::string_view displayName(vd::ml::ComputeUnits units) noexcept {
    switch (units) {
        case vd::ml::ComputeUnits::cpuOnly: return "CPU";
        case vd::ml::ComputeUnits::cpuAndGPU: return "GPU";
        case vd::ml::ComputeUnits::all: return "All";
        case vd::ml::ComputeUnits::cpuAndNeuralEngine: return "Neural Engine";
    }
    return "Unknown";
}

vd::ml::DictionaryFeatureProvider asyncPrediction(vd::ml::Model& model, const vd::ml::FeatureProvider& input,
                                                  const vd::ml::PredictionOptions& options) {
    // Blocks until the prediction returns, despite the name.
    return model.predict(input, options);
}

vd::ml::DictionaryFeatureProvider asyncPrediction(vd::ml::Model& model, const vd::ml::FeatureProvider& input,
                                                  vd::ml::ModelState& state, const vd::ml::PredictionOptions& options) {
    // STATE is passed by non-const reference, so the model can update it between calls.
    return model.predict(input, state, options);
}

}  // namespace vd::whisper
