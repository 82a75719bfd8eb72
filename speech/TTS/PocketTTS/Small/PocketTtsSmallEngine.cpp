/*
 * Runs a small pack's models over one model state: loading opens the functions a precision needs,
 * the constructor checks them against the pack and makes the state, and later calls move voice
 * snapshots, conditioning rows and frames through it. Two counters are kept apart: reset,
 * resetToZero and prefill move the cache position, beginUtterance restarts the frame count, and
 * generateDecodeFrame advances both. A new utterance on a used engine therefore takes a cache
 * restore as well as beginUtterance. The codec's convolution arrays are fed in with a frame and
 * replaced by that frame's outputs. The mutex is not recursive, so the private helpers take no
 * lock and rely on their public caller holding it.
 */
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ml/ModelStateBuffers.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallFiles.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using EngineError = PocketTtsSmallEngine::EngineError;

namespace {

// Layers count from 0, so a model of 6 layers uses k_cache0 to k_cache5 here and v_cache0 to
// v_cache5 below. The names must match the state's buffers letter for letter, as they are the only
// link to them.
std::string keyName(std::int64_t layer) { return "k_cache" + std::to_string(layer); }
std::string valueName(std::int64_t layer) { return "v_cache" + std::to_string(layer); }

MultiArray scalarInput(float value) {
    MultiArray array({1}, DataType::float32);
    array.dataAs<float>()[0] = value;
    return array;
}

// [SHAPE] float32 holding VALUES' first elements, zeros past a shorter list.
MultiArray floatsInput(std::vector<std::int64_t> shape, std::span<const float> values) {
    MultiArray array(std::move(shape), DataType::float32);
    // The shorter side bounds the copy: for a {1, 32} array, a list of 40 values gives its first
    // 32, and a list of 20 fills 20 and leaves the last 12 as the array was made.
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(array.count()), values.size());
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (count > 0) std::memcpy(array.data(), values.data(), count * sizeof(float));
    return array;
}

// Exactly COUNT values of ARRAY in row-major order.
std::vector<float> readFloats(const MultiArray& array, std::int64_t count, const std::string& name) {
    // Only a shortage is an error; further elements are ignored, so asking for 1 value of a
    // 4-element array gives element 0.
    if (array.count() < count) throw EngineError::outputShapeMismatch(name, count, array.count());
    std::vector<float> values(static_cast<std::size_t>(count));
    // A plain byte copy is right only for packed float32. Other element types or strided layouts
    // go through get, which is slower but finds the element by index and lets it be converted to
    // float.
    if (array.dataType() == DataType::float32 && array.isContiguous()) {
        if (count > 0) std::memcpy(values.data(), array.data(), values.size() * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.get(i));
    }
    return values;
}

MultiArray requiredArray(const DictionaryFeatureProvider& outputs, const std::string& name) {
    auto array = outputs.multiArray(name);
    if (!array) throw EngineError::missingOutput(name);
    return *array;
}

// The shape a feature takes: its declared one, a flexible one's default,
// else nothing.
std::optional<std::vector<std::int64_t>> fixedShape(const vd::ml::FeatureDescription* feature) {
    // A null feature (no such name in the model's description) and a feature without a shape end
    // the same way, so callers need not tell them apart.
    if (!feature || !feature->shape) return std::nullopt;
    const auto& shape = *feature->shape;
    // A negative extent marks a flexible dimension. {1, 64, 4} is returned as it stands; {1, 64,
    // -1} is passed over, and a default shape of {1, 64, 8} would be returned in its place.
    if (std::all_of(shape.begin(), shape.end(), [](std::int64_t d) { return d >= 0; })) return shape;
    if (feature->defaultShape && std::all_of(feature->defaultShape->begin(), feature->defaultShape->end(),
                                             [](std::int64_t d) { return d >= 0; }))
        return *feature->defaultShape;
    return std::nullopt;
}

// The name is passed in separately because the feature may be null and then has none to report. A
// shape that pocketTtsSmallElementCount cannot count fails just as a missing one does.
std::int64_t elementCount(const vd::ml::FeatureDescription* feature, const std::string& askedFor) {
    const auto shape = fixedShape(feature);
    const auto count = shape ? pocketTtsSmallElementCount(*shape) : std::nullopt;
    if (!count) throw EngineError::unexpectedInput(askedFor);
    return *count;
}

}  // namespace

// --- Errors ---

EngineError EngineError::missingOutput(const std::string& name) {
    return EngineError(Code::missingOutput, name, "PocketTTS small: model output '" + name + "' missing");
}

// The arguments come as expected, then actual, while the message prints them the other way round.
// Both are plain integers, so the compiler does not catch a swapped call.
EngineError EngineError::stateBufferMismatch(const std::string& name, std::int64_t expected, std::int64_t actual) {
    return EngineError(Code::stateBufferMismatch, name,
                       "PocketTTS small: state buffer '" + name + "' has " + std::to_string(actual) +
                           " elements, expected " + std::to_string(expected));
}

EngineError EngineError::unsupportedStateLayout(const std::string& name) {
    return EngineError(Code::unsupportedStateLayout, name, "PocketTTS small: state buffer '" + name + "' is not fp16");
}

EngineError EngineError::perFrameModelMissing(PocketTtsSmallMimiPrecision precision) {
    return EngineError(Code::perFrameModelMissing, "",
                       "PocketTTS small: the per-frame models for mimiPrecision ." + std::string(precision.caseName()) +
                           " are not loaded");
}

EngineError EngineError::unexpectedInput(const std::string& name) {
    return EngineError(Code::unexpectedInput, name,
                       "PocketTTS small: mimi_decoder input '" + name + "' is not a multi-array");
}

EngineError EngineError::outputShapeMismatch(const std::string& name, std::int64_t expected, std::int64_t actual) {
    return EngineError(Code::outputShapeMismatch, name,
                       "PocketTTS small: output '" + name + "' has " + std::to_string(actual) + " elements, expected " +
                           std::to_string(expected));
}

// The upper bound is exclusive: with 16 phases, 0 to 15 are valid and 16 is reported as outside
// [0, 16).
EngineError EngineError::phaseOutOfRange(std::int64_t phase, std::int64_t phases) {
    return EngineError(
        Code::phaseOutOfRange, "",
        "PocketTTS small: Mimi phase " + std::to_string(phase) + " outside [0, " + std::to_string(phases) + ")");
}

// --- Models ---

PocketTtsSmallModels PocketTtsSmallModels::load(const fs::path& packDirectory, vd::ml::ComputeUnits computeUnits,
                                                PocketTtsSmallMimiPrecision mimiPrecision) {
    // Both existence checks come before any model is opened, so an incomplete pack is reported as
    // modelNotFound with its folder instead of by an error from the model layer.
    const fs::path state = packDirectory / "pocket_state.mlmodelc";
    const fs::path codec = packDirectory / "mimi_decoder.mlmodelc";
    if (!PocketTtsSmallFiles::exists(state))
        throw PocketTTSError::modelNotFound("pocket_state.mlmodelc missing in " + packDirectory.string());
    // The fused function decodes the audio itself, so a pack without mimi_decoder.mlmodelc still
    // loads for that precision.
    const bool fused = mimiPrecision == PocketTtsSmallMimiPrecision::fp16Fused;
    if (!fused && !PocketTtsSmallFiles::exists(codec))
        throw PocketTTSError::modelNotFound("mimi_decoder.mlmodelc missing in " + packDirectory.string() +
                                            " (needed for mimiPrecision .fp32; re-download the pack or use "
                                            ".fp16Fused)");
    // Each call opens the folder anew for a single function, so pocket_state.mlmodelc is opened
    // twice, once for prefill and once for the per-frame function. The codec passes nullopt, as no
    // function of it is to be picked.
    const auto open = [&](const fs::path& folder, vd::ml::ComputeUnits units, std::optional<std::string> function) {
        vd::ml::ModelConfiguration configuration;
        configuration.computeUnits = units;
        configuration.functionName = std::move(function);
        return vd::ml::loadModel(folder, configuration);
    };
    PocketTtsSmallModels models;
    models.mimiPrecision = mimiPrecision;
    models.prefill = open(state, computeUnits, "prefill");
    if (fused) {
        models.generateDecode = open(state, computeUnits, "generate_decode");
        // The state is made by the per-frame function, yet prefill also runs on it. Both functions
        // must therefore declare the same cache buffers.
        models.stateSource = models.generateDecode;
    } else {
        models.generate = open(state, computeUnits, "generate");
        models.mimiDecoder = open(codec, vd::ml::ComputeUnits::cpuOnly, std::nullopt);
        models.stateSource = models.generate;
    }
    return models;
}

// --- Engine ---

PocketTtsSmallEngine::PocketTtsSmallEngine(PocketTtsSmallModels models,
                                           std::shared_ptr<const PocketTtsSmallConstants> constants)
    : models_(std::move(models)), constants_(std::move(constants)) {
    // The pack comes first because the steps below read it, and the models are checked before
    // makeState so that an incomplete set fails with a clear error.
    if (!constants_) throw PocketTTSError::processingFailed("PocketTTS small engine made without its pack");
    if (!models_.prefill)
        throw PocketTTSError::processingFailed("PocketTTS small engine made without its prefill function");
    if (models_.mimiPrecision == PocketTtsSmallMimiPrecision::fp16Fused) {
        if (!models_.generateDecode) throw EngineError::perFrameModelMissing(models_.mimiPrecision);
        // Fused, the pack itself lists the convolution arrays; otherwise they are read from the
        // codec model's own description.
        convSpec_ = constants_->state.mimiConvIO;
    } else {
        if (!models_.generate || !models_.mimiDecoder) throw EngineError::perFrameModelMissing(models_.mimiPrecision);
        deriveCodecSpec();
    }
    // Models put together without a stateSource fall back to the function that makes frames, in
    // the same order of preference as generateDecodeFrame. The checks above have made sure that at
    // least one of the two is there.
    const auto& source = models_.stateSource      ? models_.stateSource
                         : models_.generateDecode ? models_.generateDecode
                                                  : models_.generate;
    mlState_ = source->makeState();
    // The spec is a map, so the names come out sorted. This has to follow the filling of
    // convSpec_, since takeConvOutputs walks this list and would otherwise carry nothing from
    // frame to frame.
    for (const auto& entry : convSpec_) convNames_.push_back(entry.first);
    zeroConvState();
}

// Checks the codec's three named features against the pack, then takes what inputs remain as
// convolution states. A mismatch is thus found when the engine is made and not in the middle of an
// utterance.
void PocketTtsSmallEngine::deriveCodecSpec() {
    const auto& description = models_.mimiDecoder->description();
    const auto& arch = constants_->arch;
    const auto& state = constants_->state;
    const auto latent = elementCount(description.input("latent"), "latent");
    if (latent != arch.ldim) throw EngineError::outputShapeMismatch("latent", arch.ldim, latent);
    const auto phase = elementCount(description.input("phase"), "phase");
    if (phase != state.mimiPhases) throw EngineError::outputShapeMismatch("phase", state.mimiPhases, phase);
    const auto audio = elementCount(description.output("audio"), "audio");
    // The count must match exactly here, although readFloats would accept a longer array: a codec
    // giving 3840 samples for a frame size of 1920 would otherwise lose half of every frame
    // unnoticed.
    if (audio != arch.frameSize) throw EngineError::outputShapeMismatch("audio", arch.frameSize, audio);
    for (const auto& input : description.inputs) {
        if (input.name == "latent" || input.name == "phase") continue;
        const auto shape = fixedShape(&input);
        const auto count = shape ? pocketTtsSmallElementCount(*shape) : std::nullopt;
        if (!count) throw EngineError::unexpectedInput(input.name);
        // A state called "conv1" needs an output "conv1_out" of the same element count, because
        // that output becomes the next frame's input. An input of {1, 64, 4} has 256 elements, so
        // an output of 128 is refused.
        const std::string output = input.name + "_out";
        const auto produced = elementCount(description.output(output), output);
        if (produced != *count) throw EngineError::outputShapeMismatch(output, *count, produced);
        convSpec_[input.name] = *shape;
    }
}

// For instance, 512 slots × 16 heads × 64 values give 524288 elements, which is 1 MiB of float16
// for one buffer; a layer has two of them.
std::int64_t PocketTtsSmallEngine::kvBufferElementCount() const noexcept {
    // Checked against the limits when the pack was loaded.
    return constants_->state.kvCacheLen * constants_->arch.numKvHeads * constants_->arch.headDim;
}

// Waits for a running prefill or frame to finish, so the answer is a settled position and not one
// from between two windows.
float PocketTtsSmallEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

std::int64_t PocketTtsSmallEngine::mimiFrame() const {
    std::lock_guard lock(mutex_);
    return mimiFrame_;
}

std::int64_t PocketTtsSmallEngine::integerPosition() const {
    // A position that is no cache slot (a model's answer of NaN, a negative
    // or enormous snapshot) would defeat the capacity checks.
    if (!std::isfinite(position_) || position_ < 0 || position_ > 1e9f)
        throw PocketTTSError::processingFailed("PocketTTS small: position " + std::to_string(position_) +
                                               " is not a KV cache position");
    return static_cast<std::int64_t>(position_);
}

// After a frame the map holds the model's output arrays, so it is rebuilt from the spec instead of
// being zeroed in place. That also brings back the declared shapes. New arrays are counted on to
// start as zeros.
void PocketTtsSmallEngine::zeroConvState() {
    convState_.clear();
    for (const auto& [name, shape] : convSpec_) convState_.emplace(name, MultiArray(shape, DataType::float32));
}

// VALUES are raw float16 bit patterns and are copied without conversion. The array obtained from
// stateBuffer is written through, so it has to be a view of the state's own storage. Type and size
// are checked before the first write, which leaves a refused buffer as it was.
void PocketTtsSmallEngine::writeStateBuffer(std::span<const std::uint16_t> values, const std::string& name) {
    MultiArray buffer = vd::ml::stateBuffer(*mlState_, name);
    if (buffer.dataType() != DataType::float16) throw EngineError::unsupportedStateLayout(name);
    const auto count = static_cast<std::int64_t>(values.size());
    // The size must match exactly: with a shorter list, the tail would keep values of the voice
    // that was there before.
    if (buffer.count() != count) throw EngineError::stateBufferMismatch(name, count, buffer.count());
    auto* storage = buffer.dataAs<std::uint16_t>();
    // Strides may leave padding between rows. With shape {2, 3} and strides {4, 1}, element 3 lies
    // at offset 4, so one straight copy would put it into the padding and shift all that follows.
    if (PocketTtsStateEngine::isContiguous(buffer.shape(), buffer.strides())) {
        if (count > 0) std::memcpy(storage, values.data(), values.size() * sizeof(std::uint16_t));
        return;
    }
    // A strided buffer: element by element, in row-major order.
    for (std::int64_t i = 0; i < count; ++i) storage[buffer.offsetOf(i)] = values[static_cast<std::size_t>(i)];
}

// The result is packed in row-major order whatever the buffer's strides are. This is the order
// writeStateBuffer expects, so a captured buffer can be written back unchanged.
std::vector<std::uint16_t> PocketTtsSmallEngine::readStateBuffer(const std::string& name) {
    MultiArray buffer = vd::ml::stateBuffer(*mlState_, name);
    if (buffer.dataType() != DataType::float16) throw EngineError::unsupportedStateLayout(name);
    std::vector<std::uint16_t> values(static_cast<std::size_t>(buffer.count()));
    const auto* storage = buffer.dataAs<const std::uint16_t>();
    if (PocketTtsStateEngine::isContiguous(buffer.shape(), buffer.strides())) {
        if (!values.empty()) std::memcpy(values.data(), storage, values.size() * sizeof(std::uint16_t));
    } else {
        for (std::int64_t i = 0; i < buffer.count(); ++i)
            values[static_cast<std::size_t>(i)] = storage[buffer.offsetOf(i)];
    }
    return values;
}

// Leaves the key/value caches and the position alone, so it may come before or after the restoring
// of a voice.
void PocketTtsSmallEngine::beginUtterance() {
    std::lock_guard lock(mutex_);
    // Only the fused function keeps codec buffers inside the model state; for fp32 the arrays
    // zeroed further down are all the state the codec has.
    if (models_.mimiPrecision == PocketTtsSmallMimiPrecision::fp16Fused) {
        for (const auto& [name, shape] : constants_->state.mimiState) {
            // Checked at loading: every extent at least 0, the product within the limits.
            const auto count = pocketTtsSmallElementCount(shape).value_or(0);
            // A float16 zero is the word 0, so plain zero words will do without any conversion.
            // The count has to equal the buffer's own, or writeStateBuffer throws.
            const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(count), 0);
            writeStateBuffer(zeros, name);
        }
    }
    // Needed for both precisions, since the fused function takes convolution arrays as inputs too.
    zeroConvState();
    // The codec's phase is derived from this count, so it has to restart together with the states
    // it belongs to.
    mimiFrame_ = 0;
}

// A snapshot may hold more layers than the model, and the surplus is ignored. The number of
// buffers is checked before any write, but their sizes only one by one: a wrong size at layer 3
// throws after layers 0 to 2 have been replaced.
void PocketTtsSmallEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    const auto layers = constants_->arch.numLayers;
    if (static_cast<std::int64_t>(snapshot.kBuffers.size()) < layers ||
        static_cast<std::int64_t>(snapshot.vBuffers.size()) < layers)
        throw PocketTTSError::processingFailed("PocketTTS small: snapshot holds " +
                                               std::to_string(snapshot.kBuffers.size()) + " key and " +
                                               std::to_string(snapshot.vBuffers.size()) +
                                               " value buffers for a model of " + std::to_string(layers) + " layers");
    for (std::int64_t i = 0; i < layers; ++i) {
        writeStateBuffer(snapshot.kBuffers[static_cast<std::size_t>(i)], keyName(i));
        writeStateBuffer(snapshot.vBuffers[static_cast<std::size_t>(i)], valueName(i));
    }
    // Taken over as it is; integerPosition judges it at the next prefill or frame.
    position_ = snapshot.position;
}

// One zero list serves all the writes, because the key and value buffers of all layers have the
// same size. The whole cache is cleared, not just the slots up to the position.
void PocketTtsSmallEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(kvBufferElementCount()), 0);
    for (std::int64_t i = 0; i < constants_->arch.numLayers; ++i) {
        writeStateBuffer(zeros, keyName(i));
        writeStateBuffer(zeros, valueName(i));
    }
    position_ = 0;
}

// The lock is held across all layers, so the buffers and the position belong to the same moment.
// Buffers are copied whole, including slots past the position, as reset accepts full-sized ones
// only.
PocketTtsSmallEngine::Fp16Snapshot PocketTtsSmallEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    const auto layers = static_cast<std::size_t>(constants_->arch.numLayers);
    snapshot.kBuffers.reserve(layers);
    snapshot.vBuffers.reserve(layers);
    for (std::size_t i = 0; i < layers; ++i) {
        snapshot.kBuffers.push_back(readStateBuffer(keyName(static_cast<std::int64_t>(i))));
        snapshot.vBuffers.push_back(readStateBuffer(valueName(static_cast<std::int64_t>(i))));
    }
    snapshot.position = position_;
    return snapshot;
}

// FLAT holds the rows one after another, dModel values each. An incomplete last row does not
// count: at a width of 1024, 3000 values are 2 rows. Values beyond the rows asked for are ignored.
void PocketTtsSmallEngine::prefill(std::span<const float> flat, std::int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    if (tokenCount < 1) return;
    const auto& state = constants_->state;
    const auto width = constants_->arch.dModel;
    const auto p = integerPosition();
    // Subtracting instead of adding keeps a huge token count from overflowing. With 512 slots and
    // position 125, up to 387 rows fit; a position past the cache makes the difference negative,
    // so even one row is refused.
    if (tokenCount > state.kvCacheLen - p)
        throw PocketTTSError::processingFailed("PocketTTS small: conditioning (" + std::to_string(p) + " + " +
                                               std::to_string(tokenCount) + ") exceeds the " +
                                               std::to_string(state.kvCacheLen) + "-slot KV cache");
    // The count fits the cache, so count × width stays within the limits.
    if (static_cast<std::int64_t>(flat.size()) / width < tokenCount)
        throw PocketTTSError::processingFailed("PocketTTS small: conditioning holds " + std::to_string(flat.size()) +
                                               " values, expected " + std::to_string(tokenCount) + " rows of " +
                                               std::to_string(width));
    const auto window = state.condPrefillTMax;
    // With a window of 128, 300 rows go in as 128, 128 and 44.
    for (std::int64_t start = 0; start < tokenCount;) {
        const auto n = std::min(tokenCount - start, window);
        // The array has the full window size even for a short last run, so the model sees one
        // input shape throughout. valid_len tells it how many rows count.
        MultiArray conditioning({1, window, width}, DataType::float32);
        std::memcpy(conditioning.data(), flat.data() + start * width,
                    static_cast<std::size_t>(n * width) * sizeof(float));
        DictionaryFeatureProvider inputs{{"conditioning", conditioning},
                                         {"valid_len", scalarInput(static_cast<float>(n))},
                                         {"position", scalarInput(position_)}};
        // The position moves after each window, so when the second of three windows throws, the
        // rows of the first stay in the cache and stay counted.
        const auto outputs = models_.prefill->predict(inputs, *mlState_);
        // The model's own new position wins; without that output, or with an empty one, the rows
        // just fed are added.
        if (const auto next = outputs.multiArray("new_position"); next && next->count() > 0)
            position_ = static_cast<float>(next->get(0));
        else position_ += static_cast<float>(n);
        start += n;
    }
}

// The outputs take the place of the inputs under the plain name: "conv1_out" of this frame is
// "conv1" of the next. A missing one throws, as the next frame would otherwise run on an outdated
// state.
void PocketTtsSmallEngine::takeConvOutputs(const DictionaryFeatureProvider& outputs) {
    for (const auto& name : convNames_) convState_.insert_or_assign(name, requiredArray(outputs, name + "_out"));
}

PocketTtsSmallEngine::Frame PocketTtsSmallEngine::generateDecodeFrame(std::span<const float> sequence,
                                                                      std::span<const float> noise) {
    std::lock_guard lock(mutex_);
    const auto& arch = constants_->arch;
    const auto& state = constants_->state;
    const auto p = integerPosition();
    // With 512 slots, position 511 is the last that can still make a frame; 512 is refused.
    if (p + 1 > state.kvCacheLen)
        throw PocketTTSError::processingFailed("PocketTTS small: KV cache exhausted at position " + std::to_string(p));
    const auto ldim = arch.ldim;
    const auto phase = state.mimiPhase(mimiFrame_);
    const auto phases = state.mimiPhases;
    // Checked before use because the phase is an index into the array below.
    if (phase < 0 || phase >= phases) throw EngineError::phaseOutOfRange(phase, phases);
    // The phase goes in as a one-hot row: phase 3 of 16 sets element 3 to 1 and leaves the other
    // 15 at zero.
    MultiArray phaseInput({1, phases}, DataType::float32);
    phaseInput.dataAs<float>()[phase] = 1.0f;

    DictionaryFeatureProvider inputs{{"sequence", floatsInput({1, 1, ldim}, sequence)},
                                     {"latent_init", floatsInput({1, ldim}, noise)},
                                     {"position", scalarInput(position_)}};
    Frame frame;
    std::optional<MultiArray> eos, audio;
    // The loaded function decides the path, not the precision. Fused, a single prediction gives
    // latent, audio and convolution states; otherwise generate makes the latent and the codec
    // turns it into audio.
    if (models_.generateDecode) {
        inputs.set("phase", phaseInput);
        for (const auto& [name, array] : convState_) inputs.set(name, array);
        const auto outputs = models_.generateDecode->predict(inputs, *mlState_);
        const auto latent = requiredArray(outputs, "latent_final");
        eos = requiredArray(outputs, "is_eos");
        frame.latent = readFloats(latent, ldim, "latent_final");
        audio = requiredArray(outputs, "audio");
        takeConvOutputs(outputs);
    } else {
        if (!models_.generate || !models_.mimiDecoder) throw EngineError::perFrameModelMissing(models_.mimiPrecision);
        const auto outputs = models_.generate->predict(inputs, *mlState_);
        const auto latent = requiredArray(outputs, "latent_final");
        eos = requiredArray(outputs, "is_eos");
        frame.latent = readFloats(latent, ldim, "latent_final");
        // The latent is rebuilt from the values read out, so the codec gets packed float32 of
        // shape {1, ldim} whatever type or layout generate returned. The codec runs without the
        // model state; its memory is the arrays added here.
        DictionaryFeatureProvider codecInputs{{"latent", floatsInput({1, ldim}, frame.latent)}, {"phase", phaseInput}};
        for (const auto& [name, array] : convState_) codecInputs.set(name, array);
        const auto decoded = models_.mimiDecoder->predict(codecInputs);
        audio = requiredArray(decoded, "audio");
        takeConvOutputs(decoded);
    }
    // Both counters move once the models have run, because the cache has then taken in this step.
    // If "is_eos" or "audio" below proves too short, the call throws with the frame already
    // counted.
    position_ += 1;
    mimiFrame_ += 1;
    frame.eosLogit = readFloats(*eos, 1, "is_eos").front();
    frame.audio = readFloats(*audio, arch.frameSize, "audio");
    return frame;
}

// Reads nothing but the constant pack, so it takes no lock. Unlike reset, it wants exactly the
// model's number of layers, for keys and for values.
PocketTtsSmallEngine::Fp16Snapshot PocketTtsSmallEngine::fp16Snapshot(const PocketTtsSmallDadez& dadez) const {
    const auto& arch = constants_->arch;
    const auto layers = static_cast<std::int64_t>(dadez.kLayers.size());
    if (layers != arch.numLayers || static_cast<std::int64_t>(dadez.vLayers.size()) != arch.numLayers)
        throw PocketTTSError::processingFailed("dadez " + dadez.name + " has " + std::to_string(layers) +
                                               " layers, model has " + std::to_string(arch.numLayers));
    if (dadez.promptLength > constants_->state.kvCacheLen)
        throw PocketTTSError::processingFailed("dadez " + dadez.name + " prompt length " +
                                               std::to_string(dadez.promptLength) + " exceeds the KV cache");
    const auto size = static_cast<std::size_t>(kvBufferElementCount());
    // Brings a layer to the full buffer size that writeStateBuffer demands. A layer of 128000
    // values in a buffer of 524288 leaves the last 396288 words zero, and a longer layer is cut at
    // the buffer's end.
    const auto convert = [&](const std::vector<float>& layer) {
        std::vector<std::uint16_t> words(size, 0);
        vd::ml::floatToHalf(layer.data(), words.data(), std::min(size, layer.size()));
        return words;
    };
    Fp16Snapshot snapshot;
    snapshot.kBuffers.reserve(static_cast<std::size_t>(layers));
    snapshot.vBuffers.reserve(static_cast<std::size_t>(layers));
    for (std::int64_t i = 0; i < layers; ++i) {
        snapshot.kBuffers.push_back(convert(dadez.kLayers[static_cast<std::size_t>(i)]));
        snapshot.vBuffers.push_back(convert(dadez.vLayers[static_cast<std::size_t>(i)]));
    }
    // Slots count from 0, so after a prompt of 125 the slots 0 to 124 are taken and the next row
    // or frame goes to 125.
    snapshot.position = static_cast<float>(dadez.promptLength);
    return snapshot;
}

}  // namespace vd::speech
