#pragma once

// Internal to the runtime module: model inputs into tensors and tensors
// back into outputs, the same for every kind of model the module runs.

#include "platform/ml/Model.hpp"
#include "platform/ml/ModelStateBuffers.hpp"

#include <ATen/core/Tensor.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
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
// errors. With BORROW, an array already of TYPE, in row-major order, is
// read where it is (the tensor holds the array) rather than copied: for a
// caller that never writes into its inputs nor keeps them past the
// prediction.
at::Tensor readInput(const FeatureProvider& inputs, const FeatureDescription& declared, const std::string& label,
                     std::optional<at::ScalarType> type = std::nullopt, bool borrow = false);

// Whether TENSOR is BACKING's elements where they lie: the same memory,
// element type, shape and layout (a cache a program updated in place).
bool liesIn(const at::Tensor& tensor, const MultiArray& backing);

// TENSOR as the output NAME: checked against DECLARED (when known),
// written into its backing when OPTIONS has one, else made a multi-array of
// the declared type or the tensor's natural one.
FeatureValue writeOutput(const std::string& name, const at::Tensor& tensor, const FeatureDescription* declared,
                         const PredictionOptions& options, const std::string& label);

// A model state held as tensors, one per declared state, by name. Every
// model of the module makes its states as one of these, so the functions of
// one folder can share a state (see ModelState). FOLDER names the model
// folder that made it, as every function of that folder names it
// (folderIdentity): a state never crosses into another model.
class TensorState final : public BufferedModelState {
public:
    TensorState(std::string folder, std::vector<std::string> names, std::vector<at::Tensor> values)
        : folder(std::move(folder)), names(std::move(names)), values(std::move(values)) {}

    std::vector<std::string> bufferNames() const override { return names; }
    MultiArray buffer(const std::string& name) override;

    std::string folder;
    std::vector<std::string> names;
    std::vector<at::Tensor> values;
    // Held by a prediction that takes the values for its run: two
    // predictions on one state take turns, and a buffer asked for while
    // one runs is given when it ends.
    std::mutex predicting;
};

// The name every function of one model folder gives its folder.
std::string folderIdentity(const std::filesystem::path& folder);

// A state as a model declares it: its stored element type and its extents,
// a negative extent being flexible (sized when the state is made).
struct StateDeclaration {
    std::string name;
    at::ScalarType type = at::kFloat;
    std::vector<std::int64_t> shape;
};

// Where each state a model of FOLDER declares is in STATE: one index into
// STATE.values per declaration. Throws ModelError (predictionFailed) naming
// LABEL and the buffer when STATE is not a TensorState, was made by another
// model folder, lacks a buffer, or holds it with another element type or
// shape.
std::vector<std::size_t> stateIndices(ModelState& state, const std::string& folder,
                                      const std::vector<StateDeclaration>& declared, const std::string& label);

// The extents of a declared state shape with every flexible (negative)
// dimension made FLEXIBLEEXTENT; nothing when the shape is flexible and no
// extent is given.
std::optional<std::vector<std::int64_t>> resolvedStateShape(const std::vector<std::int64_t>& declared,
                                                            std::optional<std::int64_t> flexibleExtent);

}  // namespace vd::ml::detail
