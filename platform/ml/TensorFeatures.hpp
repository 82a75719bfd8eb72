#pragma once

// Internal to the runtime module: model inputs into tensors and tensors
// back into outputs, the same for every kind of model the module runs.

#include "platform/ml/Model.hpp"

#include <ATen/core/Tensor.h>

#include <optional>
#include <string>

namespace vd::ml::detail {

at::ScalarType toTorch(DataType type);
// The array type an output tensor of this element type is returned as,
// when nothing is declared for it.
std::optional<DataType> naturalType(at::ScalarType type);

// The input DECLARED names, checked against the declaration (presence,
// kind, shape) and copied into a fresh tensor of TYPE (of the declared
// type, else the array's own, when none is given). LABEL names the model in
// errors.
at::Tensor readInput(const FeatureProvider& inputs, const FeatureDescription& declared, const std::string& label,
                     std::optional<at::ScalarType> type = std::nullopt);

// TENSOR as the output NAME: checked against DECLARED (when known),
// written into its backing when OPTIONS has one, else made a multi-array of
// the declared type or the tensor's natural one.
FeatureValue writeOutput(const std::string& name, const at::Tensor& tensor, const FeatureDescription* declared,
                         const PredictionOptions& options, const std::string& label);

}  // namespace vd::ml::detail
