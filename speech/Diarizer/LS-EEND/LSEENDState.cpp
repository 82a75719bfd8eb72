/*
 * Builds, copies and clears the six recurrent arrays of an LS-EEND stream and offers them to the
 * model by name, together with a mel window and a frame mask. One fixed order ties the six
 * together: the struct's fields, arrays() and both name tables follow it, and loops pair them by
 * index. LSEENDInput binds each output name to the array that the matching input name reads, so a
 * prediction's result is the next chunk's state. For each chunk the caller loads mask and mel,
 * then predicts. Replacing the state rebinds the outputs, while resetting it keeps the arrays and
 * thus the bindings.
 */
#include "speech/Diarizer/LS-EEND/LSEENDState.hpp"

#include <stdexcept>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDError.hpp"
#include "speech/Shared/ANEMemoryUtils.hpp"

namespace vd::speech {

using vd::ml::DataType;
using vd::ml::MultiArray;

namespace {

MultiArray zeroed(const std::vector<std::int64_t>& shape) {
    auto array = ANEMemoryUtils::createAlignedArray(shape, DataType::float32, true);
    vd::ml::fill(array, 0.0);
    return array;
}

MultiArray copyOf(const MultiArray& source) {
    // Shape and element type come from the source, but the strides may differ, hence the
    // stride-aware copy.
    auto array = ANEMemoryUtils::createAlignedArray(source.shape(), source.dataType(), true);
    ANEMemoryUtils::strideAwareCopy(source, array);
    return array;
}

std::string mismatch(std::size_t given, std::int64_t expected) {
    return "Input size mismatch: new=" + std::to_string(given) + " expected=" + std::to_string(expected);
}

}  // namespace

LSEENDState LSEENDState::zeros(const LSEENDMetadata& m) {
    const std::int64_t head = m.headDim();
    // Positional initialisation, so the order must stay that of the fields. The enc arrays have a
    // fixed 1 as second dimension, whereas decRetKv has one row for each of maxNspks. cnnWindow
    // spans twice the delay, so a convDelay of 9 gives 18 columns.
    return LSEENDState{
        zeroed({m.encNLayers, 1, m.nHeads, head, head}),          zeroed({m.encNLayers, 1}),
        zeroed({m.encNLayers, 1, m.convKernelSize, m.nUnits}),    zeroed({1, m.nUnits, 2 * m.convDelay}),
        zeroed({m.decNLayers, m.maxNspks, m.nHeads, head, head}), zeroed({m.decNLayers, 1}),
    };
}

LSEENDState LSEENDState::copy() const {
    return LSEENDState{copyOf(encRetKv),  copyOf(encRetScale), copyOf(encConvCache),
                       copyOf(cnnWindow), copyOf(decRetKv),    copyOf(decRetScale)};
}

void LSEENDState::copyTo(LSEENDState& other) const {
    const auto from = arrays();
    const auto to = other.arrays();
    for (std::size_t i = 0; i < from.size(); ++i) {
        // Copying an LSEENDState shares its arrays, so both sides may already hold the same one;
        // then there is nothing to move.
        if (from[i]->isSame(*to[i])) continue;
        ANEMemoryUtils::strideAwareCopy(*from[i], *to[i]);
    }
}

void LSEENDState::reset() {
    for (auto* array : arrays()) vd::ml::fill(*array, 0.0);
}

const std::array<const char*, 6>& LSEENDState::inputNames() {
    // Entry i here, in outputNames() and in arrays() must mean the same array; a swap in one alone
    // would feed the model the wrong state.
    static const std::array<const char*, 6> names = {"enc_kv",     "enc_scale", "enc_conv_cache",
                                                     "cnn_window", "dec_kv",    "dec_scale"};
    return names;
}

const std::array<const char*, 6>& LSEENDState::outputNames() {
    static const std::array<const char*, 6> names = {"enc_kv_new",     "enc_scale_new", "enc_conv_cache_new",
                                                     "cnn_window_new", "dec_kv_new",    "dec_scale_new"};
    return names;
}

std::array<MultiArray*, 6> LSEENDState::arrays() {
    return {&encRetKv, &encRetScale, &encConvCache, &cnnWindow, &decRetKv, &decRetScale};
}

std::array<const MultiArray*, 6> LSEENDState::arrays() const {
    return {&encRetKv, &encRetScale, &encConvCache, &cnnWindow, &decRetKv, &decRetScale};
}

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : metadata_(metadata),
      state_(state ? std::move(*state) : LSEENDState::zeros(metadata)),
      melFeatures_(
          ANEMemoryUtils::createAlignedArray({1, metadata.melFrames(), metadata.nMels}, DataType::float32, true)),
      decoderMask_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize}, DataType::float32, true)),
      outputProbs_(
          ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers}, DataType::float32, false)) {
    bindOutputs();
}

void LSEENDInput::bindOutputs() {
    auto& backings = predictionOptions_.outputBackings;
    // setState runs this again, and emplace does not replace an existing key, so without the clear
    // the outputs would still go to the former state's arrays.
    backings.clear();
    backings.emplace("probs", outputProbs_);
    const auto arrays = state_.arrays();
    for (std::size_t i = 0; i < arrays.size(); ++i) backings.emplace(LSEENDState::outputNames()[i], *arrays[i]);
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    bindOutputs();
}

void LSEENDInput::resetState() { state_.reset(); }

void LSEENDInput::loadMask(std::span<const float> decoderMask) {
    // Checked before copying, so a wrong length leaves the old mask untouched: with chunkSize 5, a
    // span of 4 throws with "new=4 expected=5".
    if (static_cast<std::int64_t>(decoderMask.size()) != decoderMask_.count()) {
        throw LSEENDError::invalidInputSize(mismatch(decoderMask.size(), decoderMask_.count()));
    }
    copier_.optimizedCopy(decoderMask, decoderMask_);
}

void LSEENDInput::loadMel(std::span<const float> melFeatures) {
    if (static_cast<std::int64_t>(melFeatures.size()) != melFeatures_.count()) {
        throw LSEENDError::invalidInputSize(mismatch(melFeatures.size(), melFeatures_.count()));
    }
    copier_.optimizedCopy(melFeatures, melFeatures_);
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmupFrames) {
    loadMask(decoderMask);
    loadMel(melFeatures);
    if (warmupFrames) {
        this->warmupFrames = *warmupFrames;
    } else {
        std::int64_t zeros = 0;
        // A mask of 0, 0, 1, 1, 1 gives 2. warmupFrames means leading frames, so the zeros have to
        // stand at the front of the mask.
        for (const float v : decoderMask) zeros += v == 0.0f ? 1 : 0;
        this->warmupFrames = zeros;
    }
}

std::set<std::string> LSEENDInput::featureNames() const {
    std::set<std::string> names{"features", "valid_mask"};
    for (const char* name : LSEENDState::inputNames()) names.insert(name);
    return names;
}

std::optional<vd::ml::FeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    if (name == "features") return vd::ml::FeatureValue(melFeatures_);
    if (name == "valid_mask") return vd::ml::FeatureValue(decoderMask_);
    const auto arrays = state_.arrays();
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        if (name == LSEENDState::inputNames()[i]) return vd::ml::FeatureValue(*arrays[i]);
    }
    return std::nullopt;
}

}  // namespace vd::speech
