#pragma once

// Helpers around multi-arrays and models used by the model runners.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vd::speech {

// An array shape as the model runners' messages show it: "[1, 589, 7]".
std::string shapeDescription(const std::vector<std::int64_t>& shape);

// Sets every element to `value`.
void resetData(vd::ml::MultiArray& array, double value);

// Copies the first count() elements of `source` (row-major) into
// `destination`, honouring both arrays' strides. Throws
// std::invalid_argument when the source holds fewer elements.
void copyData(vd::ml::MultiArray& destination, const vd::ml::MultiArray& source);

// Touches the first and last element so the memory is paged in before a
// prediction; an empty array is left alone.
void prefetchToNeuralEngine(const vd::ml::MultiArray& array);

// Runs a prediction (on the caller's thread); errors pass through.
vd::ml::DictionaryFeatureProvider compatPrediction(vd::ml::Model& model, const vd::ml::FeatureProvider& inputs,
                                                   const vd::ml::PredictionOptions& options = {});

}  // namespace vd::speech
