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

// The units' name as logs and errors give it ("cpuOnly", "all"); a value
// outside the enumeration is "unknown(N)".
std::string computeUnitsName(ComputeUnits units);

struct ModelConfiguration {
    ComputeUnits computeUnits = ComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // The function to load from a multi-function model folder; nothing
    // loads the folder's default function.
    std::optional<std::string> functionName;
    // Intra-op threads for this model's predictions (values below 1 are
    // taken as 1); nothing lets the layer choose (see loadModel).
    std::optional<int> threadCount;
};

struct PredictionOptions {
    // Arrays that receive the named outputs. A prediction writes such an
    // output into its array (converting to the array's type and honouring
    // its strides) and returns that same array as the output. The array's
    // shape must equal the output's shape. An array handed in as an input
    // too (a key/value cache written back where it was read) may be
    // updated while the prediction runs: outputs come out as if every
    // input were read first, and after a failed prediction the array's
    // contents are unspecified.
    std::map<std::string, MultiArray> outputBackings;
    // Runs while other such predictions of the same model object run, each
    // in values and buffers of its own, rather than waiting its turn: for a
    // caller that keeps a second stream of work going, so that a thread the
    // system holds back does not stall everything. The caller bounds each
    // stream's threads (ThreadLimit) so that together they keep to the
    // cores. A prediction without it still waits for every other to end.
    // Programs honour it; the other forms take turns as before.
    bool besideOthers = false;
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
//
// The states the model layer makes are not tied to the model object that
// made them: any function of the same model folder whose declared states
// match it by name, element type and shape runs against it (a prefill and
// a generate step share one cache this way). Extra buffers of the state are
// left alone. A state made by another folder is refused. Their buffers are
// reached through ModelStateBuffers.hpp.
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
    // The same for a model whose states have flexible dimensions: each such
    // dimension takes FLEXIBLEEXTENT (a cache made as long as the caller's
    // context). Fixed states ignore it. The default calls makeState().
    virtual std::shared_ptr<ModelState> makeState(std::int64_t flexibleExtent);

    // Runs a stateful model against `state`, which the prediction reads and
    // updates. A state made by another function of the same model folder
    // is accepted when it holds every state this function declares, with
    // the same element type and shape (see ModelState); any other state is
    // refused with predictionFailed naming the buffer that differs. The
    // default reports `unsupported`.
    virtual DictionaryFeatureProvider predict(const FeatureProvider& inputs, ModelState& state,
                                              const PredictionOptions& options = {});

    // Whether predictions of this object run side by side when called from
    // several threads at once (a TorchScript module without state, which
    // only reads its weights), so that one loaded model serves them all;
    // otherwise they take turns. The default: they take turns.
    virtual bool predictsConcurrently() const { return false; }
    // Whether predictions asked to run beside others of this object
    // (PredictionOptions::besideOthers) do so; otherwise they take turns,
    // and a second stream of them gains nothing.
    virtual bool predictsBesideOthers() const { return predictsConcurrently(); }
};

// Loads a model in the form its folder holds:
//
// - A compiled ML program, as the model hub publishes it: "<Name>.mlmodelc"
//   holding "model.mil" (the program's text), "weights/weight.bin" and,
//   usually, "metadata.json" and "coremldata.bin" (Core ML's descriptions).
//   The program is read, checked and prepared once, here; an operation this
//   layer does not run is refused now ("unsupported operation <op> in
//   <folder>/model.mil, line <n>"), not at the first prediction.
// - A package, "<Name>.mlpackage" (Manifest.json, the protobuf model file
//   Data/com.apple.CoreML/model.mlmodel and weights/ beside it), read
//   through its protobuf program; or that model file itself.
// - A TorchScript folder (a local export; it wins where a folder also holds
//   a program): "model.pt" and, optionally, our own "metadata.json":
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
//   A feature may also declare "enumeratedShapes" ([[1, 3], [2, 3]]),
//   "shapeRange" ([[1, 1], [1, -1]], -1 unbounded) and "defaultShape".
//   Every key is optional. Without "inputs", the inputs are the arguments
//   of the module's `forward` (their own element types are kept); without
//   "outputs", a dictionary result names its outputs and a single tensor is
//   called "output". A state is a buffer of the module (dotted names reach
//   submodules) or a `forward` argument the module updates in place. A
//   function of a multi-function folder is a separate module file; its own
//   "inputs"/"outputs"/"states" replace the top-level ones.
//
// Core ML's older neural-network form (no program) is not run: loading it
// fails with notFound, saying so.
//
// A program's inputs, outputs and states come from coremldata.bin, else
// metadata.json, else the function's own signature; its creator's metadata
// from the same files. `functionName` chooses among a program's functions
// (else its default function, else "main", else its only one). A program's
// states live in the state object and are zero at its start.
//
// Declared inputs are checked (presence, rank, fixed extents, enumerated
// shapes and ranges) and converted to their declared type before the call;
// outputs come back as multi-arrays of their declared type, or else of the
// tensor's own type (64-bit integers become int32, other integer and
// boolean tensors too). Programs compute in float32 whatever their declared
// precision: float16 inputs are widened on the way in and float16 outputs
// narrowed on the way out; float16 weights of linear layers and matmuls are
// read as stored, and every other float16 weight is widened once at load.
//
// Predictions run on the CPU, on the caller's thread with the runtime's
// intra-op threads: as many as the model's work per prediction is worth
// (one for a small step such as a decoder's token, up to the physical cores
// this process may run on for an encoder, less one for the program's own
// interface where there are more than two; however busy other programs keep
// the machine; for work a user waits on, a step of one to four rows also
// counts the weights it reads, so a dictation's decoder step reads them on
// several threads), unless `ModelConfiguration::threadCount` or
// setIntraOpThreadCount says otherwise. One model object runs one
// prediction at a time: concurrent calls on the same object wait for each
// other. Separate model objects run in parallel.
//
// The runtime that runs the models is a shared module of its own
// (libvd_ml_torch.so, beside the program), opened by the first call; a
// process that loads no model never maps it.
//
// Throws ModelError: notFound (no folder, no model file in it, the older
// form, unknown function), invalidModel (an unreadable module, program,
// specification, weight file or metadata, metadata that does not match the
// model, a declared shape of more than 2^28 elements or 16 dimensions, a
// program tensor of more than 2^40), unsupported (argument types this layer
// cannot feed, an operation it does not run, or no runtime module to be
// found).
std::shared_ptr<Model> loadModel(const std::filesystem::path& folder, const ModelConfiguration& configuration = {});

// The two forms of a model on disk: a compiled folder "<Name>.mlmodelc", or
// a package "<Name>.mlpackage" whose model lies at kPackageModelPath inside
// it (compileModel turns the second into the first).
inline constexpr const char* kCompiledModelSuffix = ".mlmodelc";
inline constexpr const char* kPackageSuffix = ".mlpackage";
inline constexpr const char* kPackageModelPath = "Data/com.apple.CoreML/model.mlmodel";
inline constexpr const char* kPackageModelSuffix = ".mlpackage/Data/com.apple.CoreML/model.mlmodel";

// Makes a compiled model folder of a package ("<Name>.mlpackage"), as a
// platform compiler would, and gives its path; loadModel accepts it. The
// folder is made afresh in the system's temporary folder, readable only by
// this user ("<Name>.mlmodelc-XXXXXX"); the caller deletes it, or moves it
// where it keeps compiled models, once loaded. For a program the folder
// holds model.mil (printed from the package's protobuf program), weights/,
// metadata.json and coremldata.bin; a package holding a TorchScript model
// (Data/com.apple.CoreML/model.pt, or a folder in the package's place)
// becomes a copy of that TorchScript folder; a compiled folder is copied.
// Throws ModelError naming the package: notFound (no package, no model in
// it, the older neural-network form), invalidModel (an unreadable manifest
// or specification, a folder that cannot be written).
std::filesystem::path compileModel(const std::filesystem::path& package);

// Threads a prediction may use inside the runtime (which either call
// opens), for every model whose configuration sets none. Values below 1
// are taken as 1. Unless set, each model chooses its own (see loadModel);
// intraOpThreadCount then gives what a large model would use.
void setIntraOpThreadCount(int threads);
int intraOpThreadCount();

// While it lives, the predictions the constructing thread starts use at
// most THREADS intra-op threads (values below 1 are taken as 1), whatever
// their configuration or setIntraOpThreadCount gives; a limit made inside
// another replaces it until it ends. For work that runs beside other
// predictions of the same process, so that together they keep to the
// cores instead of taking turns on them: each prediction's threads meet
// at every step, and one whose time slice went to the other holds all of
// them back. Opens the runtime. Made and ended on the same thread.
class ThreadLimit {
public:
    explicit ThreadLimit(int threads);
    ~ThreadLimit();
    ThreadLimit(const ThreadLimit&) = delete;
    ThreadLimit& operator=(const ThreadLimit&) = delete;

private:
    int replaced_;
};

// The intra-op threads a large prediction started on the calling thread
// would use now, for a model whose configuration sets none: what its
// scopes (work a user waits on, background work alone), the process's
// setting and the thread's limit give. For work cut into streams of
// predictions side by side, each under a ThreadLimit of its part. Opens
// the runtime.
int largePredictionThreadsHere();

// For the first line of a program's main: makes the runtime's pool threads
// sleep as soon as their work is done, as the model layer expects. libgomp
// (libtorch's pool) reads how long its threads spin from the environment
// once, when it is loaded, and a program that links Qt or FFmpeg has loaded
// it before main. So when it is loaded and neither OMP_WAIT_POLICY nor
// GOMP_SPINCOUNT is set, this starts the program again (ARGV, with the same
// environment plus that setting) and does not return; in the restarted
// process it takes its additions out of the environment again, so the
// programs this one starts see the environment it was given. Returns at
// once when the user chose a wait policy, when libgomp is not loaded yet
// (the layer sets it before opening the runtime), or when the restart
// cannot be made (the program then runs as it is, its pool threads
// spinning).
void restartWithThreadPoolSettled(char** argv);

}  // namespace vd::ml
