/*
 * Builds, copies, advances and clears the recurrent state that the decoder carries from window to
 * window, and holds two small helpers for durations and configuration. Copies of a MultiArray
 * share storage, so filling or resetting a state changes the arrays seen by every plain copy of
 * it; copyOf breaks that sharing. A new state starts zeroed, update then takes over the arrays of
 * each prediction run, and reset returns it to the starting condition.
 */
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

#include <cstring>
#include <new>
#include <string>

namespace vd::speech {

using vd::ml::DataType;
using vd::ml::MultiArray;

namespace {

MultiArray zeroStateArray(int layers) {
    return MultiArray({layers, 1, TdtDecoderState::kHiddenSize}, DataType::float32);
}

}  // namespace

void fillArray(MultiArray array, double value) {
    if (array.isContiguous() && array.dataType() == DataType::float32) {
        auto* p = array.dataAs<float>();
        std::fill(p, p + array.count(), static_cast<float>(value));
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.set(i, value);
}

// The block copy needs equal type, shape and strides, because it moves the whole span in memory
// order, gaps included. Otherwise elements go one by one in logical order, up to the shorter
// count; any rest of the destination keeps its values.
void copyArrayContents(const MultiArray& source, MultiArray destination) {
    if (source.dataType() == destination.dataType() && source.shape() == destination.shape() &&
        source.strides() == destination.strides()) {
        std::memcpy(destination.data(), source.data(),
                    static_cast<std::size_t>(source.spanElements()) * vd::ml::elementSize(source.dataType()));
        return;
    }
    const auto n = std::min(source.count(), destination.count());
    for (std::int64_t i = 0; i < n; ++i) destination.set(i, source.get(i));
}

TdtDecoderState::TdtDecoderState(MultiArray hidden, MultiArray cell)
    : hiddenState(std::move(hidden)), cellState(std::move(cell)) {}

TdtDecoderState::TdtDecoderState(int decoderLayers)
    : hiddenState(zeroStateArray(decoderLayers)), cellState(zeroStateArray(decoderLayers)) {
    fillArray(hiddenState, 0);
    fillArray(cellState, 0);
}

TdtDecoderState TdtDecoderState::make(int decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const std::bad_alloc& e) {
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + e.what());
    } catch (const std::invalid_argument& e) {
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + e.what());
    }
}

// The copy has no predictorOutput, so a decode continuing from it recomputes the projection from
// lastToken, or primes from blank if there is none.
TdtDecoderState TdtDecoderState::copyOf(const TdtDecoderState& other) {
    MultiArray hidden(other.hiddenState.shape(), DataType::float32);
    MultiArray cell(other.cellState.shape(), DataType::float32);
    copyArrayContents(other.hiddenState, hidden);
    copyArrayContents(other.cellState, cell);
    TdtDecoderState copy(std::move(hidden), std::move(cell));
    copy.lastToken = other.lastToken;
    copy.timeJump = other.timeJump;
    return copy;
}

// Replaces the array handles and does not copy contents, so earlier copies of this state keep the
// old arrays if the output brings new ones.
void TdtDecoderState::update(const vd::ml::FeatureProvider& output) {
    if (auto h = output.featureValue("h_out"); h && h->isMultiArray()) hiddenState = *h->multiArrayValue();
    if (auto c = output.featureValue("c_out"); c && c->isMultiArray()) cellState = *c->multiArrayValue();
}

void TdtDecoderState::reset() {
    fillArray(hiddenState, 0);
    fillArray(cellState, 0);
    lastToken.reset();
    predictorOutput.reset();
    timeJump.reset();
}

// With a table of {0, 1, 2, 4}, bin 3 gives 4 frames, while bins -1 and 4 throw.
int TdtDurationMapping::mapDurationBin(int binIndex, const std::vector<int>& durationBins) {
    if (binIndex < 0 || binIndex >= static_cast<int>(durationBins.size())) {
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(binIndex));
    }
    return durationBins[static_cast<std::size_t>(binIndex)];
}

ASRConfig TdtDecoderV2::adaptConfigForV2(const ASRConfig& config) {
    if (config.tdtConfig.blankId == 1024) return config;
    auto parameters = config.parameters();
    parameters.tdtConfig.blankId = 1024;
    return ASRConfig(parameters);
}

}  // namespace vd::speech
