#pragma once

#include "platform/ml/DataType.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vd::ml {

enum class ModelErrorCode {
    notFound,
    invalidModel,
    missingInput,
    shapeMismatch,
    typeMismatch,
    predictionFailed,
    unsupported,
};

std::string_view toString(ModelErrorCode code) noexcept;

// Every failure of this layer; the message names the model folder and the
// feature concerned.
class ModelError : public std::runtime_error {
public:
    ModelError(ModelErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ModelErrorCode code() const noexcept { return code_; }

private:
    ModelErrorCode code_;
};

// Which processors a model may use. Accepted and recorded; this platform
// runs every model on the CPU.
enum class ComputeUnits {
    cpuOnly,
    cpuAndGPU,
    cpuAndNeuralEngine,
    all,
};

struct ModelConfiguration {
    ComputeUnits computeUnits = ComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // The function to load from a multi-function model folder; nothing
    // loads the folder's default function.
    std::optional<std::string> functionName;
};

struct PredictionOptions {
    // Arrays that receive the named outputs. A prediction writes such an
    // output into its array (converting to the array's type and honouring
    // its strides) and returns that same array as the output. The array's
    // shape must equal the output's shape.
    std::map<std::string, MultiArray> outputBackings;
};

// The sizes one dimension of a flexible feature may take: LOWER to UPPER,
// both included; an UPPER of -1 leaves it unbounded.
struct DimensionRange {
    std::int64_t lower = 0;
    std::int64_t upper = -1;
    bool operator==(const DimensionRange&) const = default;
};

// The declared form of one input, output or state. Unknown parts (a model
// folder without metadata) are left empty.
struct FeatureDescription {
    std::string name;
    std::optional<DataType> dataType;
    // One extent per dimension; -1 marks a flexible dimension. Nothing when
    // the rank is unknown.
    std::optional<std::vector<std::int64_t>> shape;
    // The shape a flexible feature takes unless the caller chooses another
    // (the model's default); nothing when none is declared.
    std::optional<std::vector<std::int64_t>> defaultShape;
    // A feature flexible by enumeration takes exactly one of these shapes;
    // empty otherwise.
    std::vector<std::vector<std::int64_t>> enumeratedShapes;
    // A feature flexible by ranges: one range per dimension (a fixed
    // dimension's range is that size); empty otherwise.
    std::vector<DimensionRange> shapeRanges;

    // Why SHAPE is not one this feature takes ("[1, 5], expected [1, 3] |
    // [2, 3]"), or nothing when it is: rank and fixed extents of `shape`,
    // then the enumerated shapes or the ranges.
    std::optional<std::string> shapeProblem(const std::vector<std::int64_t>& actual) const;
};

struct ModelDescription {
    std::vector<FeatureDescription> inputs;
    // Outputs are known up front only when declared (or when the model
    // returns a single tensor); a model returning a dictionary names its
    // outputs when it runs.
    std::vector<FeatureDescription> outputs;
    std::vector<FeatureDescription> states;
    // The functions of a multi-function model folder; empty otherwise.
    std::vector<std::string> functionNames;
    // What the model's author recorded beside it ("userDefinedMetadata" of
    // metadata.json): configuration texts, sample rates, versions.
    std::map<std::string, std::string> creatorDefinedMetadata;

    const FeatureDescription* input(const std::string& name) const;
    const FeatureDescription* output(const std::string& name) const;
    const FeatureDescription* state(const std::string& name) const;
    std::vector<std::string> inputNames() const;
    bool isStateful() const noexcept { return !states.empty(); }
};

// The state a stateful model carries from one prediction to the next. Each
// state made by a model is independent of every other.
class ModelState {
public:
    virtual ~ModelState() = default;
};

// A loaded model, or anything that behaves like one (tests put fakes behind
// this interface).
class Model {
public:
    virtual ~Model() = default;

    virtual const ModelDescription& description() const = 0;
    virtual const ModelConfiguration& configuration() const = 0;

    // Runs the model on the inputs the description names; further features
    // of `inputs` are ignored.
    virtual DictionaryFeatureProvider predict(const FeatureProvider& inputs, const PredictionOptions& options = {}) = 0;

    // A fresh state for a stateful model, holding the state's initial
    // values. The default reports `unsupported`.
    virtual std::shared_ptr<ModelState> makeState();

    // Runs a stateful model against `state`, which the prediction reads and
    // updates. The default reports `unsupported`.
    virtual DictionaryFeatureProvider predict(const FeatureProvider& inputs, ModelState& state,
                                              const PredictionOptions& options = {});
};

// Loads a model folder (conventionally named "<Name>.mlmodelc") holding a
// TorchScript module "model.pt" and, optionally, "metadata.json":
//
//   {
//     "inputs":  [{"name": "mel", "dataType": "float32", "shape": [1, 128, -1]}],
//     "outputs": [{"name": "encoder", "dataType": "float32", "shape": [1, 1024, -1]}],
//     "states":  ["cache"]  or  [{"name": "cache", "dataType": "float16", "shape": [1, 64]}],
//     "functions": {"main": "model.pt", "enc_5s": {"file": "enc_5s.pt", "inputs": [...]}},
//     "defaultFunction": "main",
//     "userDefinedMetadata": {"config": "..."}
//   }
//
// A feature may also declare "enumeratedShapes" ([[1, 3], [2, 3]]),
// "shapeRange" ([[1, 1], [1, -1]], -1 unbounded) and "defaultShape".
// Every key is optional. Without "inputs", the inputs are the arguments of
// the module's `forward` (their own element types are kept); without
// "outputs", a dictionary result names its outputs and a single tensor is
// called "output". A state is a buffer of the module (dotted names reach
// submodules) or a `forward` argument the module updates in place. A
// function of a multi-function folder is a separate module file; its own
// "inputs"/"outputs"/"states" replace the top-level ones.
//
// Declared inputs are checked (presence, rank, fixed extents, enumerated
// shapes and ranges) and converted
// to their declared type before the call; outputs come back as multi-arrays
// of their declared type, or else of the tensor's own type (64-bit integers
// become int32, other integer and boolean tensors too).
//
// Predictions run in inference mode on the CPU. One model object runs one
// prediction at a time: concurrent calls on the same object wait for each
// other (a module's buffers make it non-reentrant). Separate model objects
// run in parallel.
//
// The runtime that runs the modules is a shared module of its own
// (libvd_ml_torch.so, beside the program), opened by the first call; a
// process that loads no model never maps it.
//
// Throws ModelError: notFound (no folder, no module file, unknown
// function), invalidModel (unreadable module or metadata, metadata that
// does not match the module, a declared shape of more than 2^28 elements
// or 16 dimensions), unsupported (argument types this layer cannot feed, or
// no runtime module to be found).
std::shared_ptr<Model> loadModel(const std::filesystem::path& folder, const ModelConfiguration& configuration = {});

// Threads one prediction may use inside the runtime (which either call
// opens). Values below 1 are taken as 1. Unless set, the runtime's own
// default applies.
void setIntraOpThreadCount(int threads);
int intraOpThreadCount();

}  // namespace vd::ml
