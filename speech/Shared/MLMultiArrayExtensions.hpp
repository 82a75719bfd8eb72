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
// The same copy into the first D elements of DESTINATION (a step buffer
// reused frame after frame, written from its first element). Throws
// std::out_of_range as frameStep does, and when DESTINATION holds fewer
// than D elements.
void fillFrameStep(vd::ml::MultiArray& destination, const vd::ml::MultiArray& source, std::int64_t t);
// Row T of a [1, frames, P] array (frames on the middle axis, as a
// projected encoder output) as a new contiguous float32 [1, 1, P] array,
// and the same copy into DESTINATION's first P elements; float16 is
// widened. Throws std::out_of_range as the column copies do.
vd::ml::MultiArray frameRow(const vd::ml::MultiArray& source, std::int64_t t);
void fillFrameRow(vd::ml::MultiArray& destination, const vd::ml::MultiArray& source, std::int64_t t);

// A new int32 array of SHAPE with every element VALUE (token ids, lengths,
// prompt ids fed to a model).
vd::ml::MultiArray filledInt32Array(std::vector<std::int64_t> shape, std::int32_t value);
// A one-element int32 array holding VALUE (a length or an id a model takes
// as a scalar input), narrowed as a cast does.
vd::ml::MultiArray int32Scalar(std::int64_t value);

}  // namespace vd::speech
