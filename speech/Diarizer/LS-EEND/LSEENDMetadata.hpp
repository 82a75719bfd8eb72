#pragma once

// What an LS-EEND model folder says about itself: the sizes of its input
// window, output, recurrent state and audio analysis, carried as a JSON
// text under "config" in the model's creator-defined metadata.

#include <cstdint>
#include <string_view>

#include "platform/json/JsonFwd.hpp"
#include "platform/ml/Model.hpp"

namespace vd::speech {

struct LSEENDMetadata {
    // Output frames per chunk (rows of "probs", length of "valid_mask").
    std::int64_t chunkSize = 0;
    float frameDurationSeconds = 0;
    // Speaker slots per output frame.
    std::int64_t maxSpeakers = 0;
    // The rate the front end converts audio to and analyses at.
    std::int64_t sampleRate = 0;
    // Second dimension of the decoder's key-value state.
    std::int64_t maxNspks = 0;
    std::int64_t hopLength = 0;
    std::int64_t winLength = 0;
    std::int64_t nMels = 0;
    // Mel frames of context around a chunk: contextSize on the left,
    // contextSize − subsampling + 1 on the right (which may be negative:
    // then consecutive windows do not overlap).
    std::int64_t contextSize = 0;
    // Mel frames per model frame.
    std::int64_t subsampling = 0;
    // Model frames by which the output lags the input.
    std::int64_t convDelay = 0;
    std::int64_t nUnits = 0;
    std::int64_t nHeads = 0;
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    // Mel frames in one model input window.
    std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    // The smallest power of two not below winLength.
    std::int64_t nFFT() const;
    std::int64_t headDim() const { return nUnits / nHeads; }

    // The record in a "config" text, whose keys may also be spelled in
    // snake case ("chunk_size"). The decoder's vd::json::JsonError names a
    // missing or mistyped key; sizes no model can have (not positive, a
    // context of fewer than half the subsampling, a hop longer than the
    // transform, more attention heads than units, an array or a buffer of
    // more than 2^28 elements) are LSEENDError
    // initializationFailed naming the key.
    static LSEENDMetadata fromConfigText(std::string_view text);
    // The record MODEL carries: LSEENDError initializationFailed "No
    // `config` found in model metadata" when it has none, else as above.
    static LSEENDMetadata of(const vd::ml::Model& model);

    // Throws the initializationFailed above.
    void validate() const;

    bool operator==(const LSEENDMetadata&) const = default;
};

VD_JSON_RECORD(LSEENDMetadata);

}  // namespace vd::speech
