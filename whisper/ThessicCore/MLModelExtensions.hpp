#pragma once

// Names of the compute-unit choices and the one prediction call the
// decoding engine makes.

#include "platform/ml/Model.hpp"

#include <string_view>

namespace vd::whisper {

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine".
std::string_view description(vd::ml::ComputeUnits units) noexcept;
// "CPU", "GPU", "All", "Neural Engine".
std::string_view displayName(vd::ml::ComputeUnits units) noexcept;

// One prediction of MODEL; the model's error passes on unchanged. The
// caller's thread runs it (the runtime may use more threads inside).
vd::ml::DictionaryFeatureProvider asyncPrediction(vd::ml::Model& model, const vd::ml::FeatureProvider& input,
                                                  const vd::ml::PredictionOptions& options = {});
// The same for a stateful model.
vd::ml::DictionaryFeatureProvider asyncPrediction(vd::ml::Model& model, const vd::ml::FeatureProvider& input,
                                                  vd::ml::ModelState& state,
                                                  const vd::ml::PredictionOptions& options = {});

}  // namespace vd::whisper
