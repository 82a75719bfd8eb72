#pragma once

// Internal to the runtime module: model inputs into tensors and tensors
// back into outputs, the same for every kind of model the module runs.

#include "platform/ml/Model.hpp"
#include "platform/ml/ModelStateBuffers.hpp"

#include <ATen/core/Tensor.h>

#include <optional>
#include <string>
#include <vector>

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

// A model state held as tensors, one per declared state, by name. Every
// model of the module makes its states as one of these, so the functions of
// one folder can share a state (see ModelState).
class TensorState final : public BufferedModelState {
public:
    TensorState(std::vector<std::string> names, std::vector<at::Tensor> values)
        : names(std::move(names)), values(std::move(values)) {}

    std::vector<std::string> bufferNames() const override { return names; }
    MultiArray buffer(const std::string& name) override;

    std::vector<std::string> names;
    std::vector<at::Tensor> values;
};

// Where each state a model declares (NAMES, of the element types and shapes
// of TEMPLATES) is in STATE: one index into STATE.values per name. Throws
// ModelError (predictionFailed) naming LABEL and the buffer when STATE is
// not a TensorState, lacks one, or holds it with another type or shape.
std::vector<std::size_t> stateIndices(ModelState& state, const std::vector<std::string>& names,
                                      const std::vector<at::Tensor>& templates, const std::string& label);

}  // namespace vd::ml::detail
