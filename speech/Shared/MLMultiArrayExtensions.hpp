#pragma once

// Helpers around multi-arrays and models used by the model runners; the
// whole-array operations (fill, copy, shapes in messages) are
// platform/ml/MultiArrayOps.

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"
#include "platform/ml/MultiArrayOps.hpp"

namespace vd::speech {

// Touches the first and last element so the memory is paged in before a
// prediction; an empty array is left alone.
void prefetchToNeuralEngine(const vd::ml::MultiArray& array);

// Runs a prediction (on the caller's thread); errors pass through.
vd::ml::DictionaryFeatureProvider compatPrediction(vd::ml::Model& model, const vd::ml::FeatureProvider& inputs,
                                                   const vd::ml::PredictionOptions& options = {});

// Frame T of a [1, D, frames] array (an encoder output, a prediction
// network's steps) as a new contiguous float32 [1, D, 1] array, read
// through the strides. Throws std::out_of_range for another rank, an empty
// batch or T outside the frames.
vd::ml::MultiArray frameStep(const vd::ml::MultiArray& source, std::int64_t t);

// A new int32 array of SHAPE with every element VALUE (token ids, lengths,
// prompt ids fed to a model).
vd::ml::MultiArray filledInt32Array(std::vector<std::int64_t> shape, std::int32_t value);

}  // namespace vd::speech
