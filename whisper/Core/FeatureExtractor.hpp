#pragma once

// The first two model stages of every window: the mel-spectrogram model
// ("audio" in, "melspectrogram_features" out) and the audio encoder
// ("melspectrogram_features" in, "encoder_output_embeds" out). Sizes are
// read from the loaded model's declared features on every read.

#include "whisper/Core/Models/ModelVariant.hpp"

#include "platform/ml/MultiArray.hpp"

#include <cstdint>
#include <optional>

namespace vd::whisper {

class FeatureExtracting {
public:
    virtual ~FeatureExtracting() = default;
    // Mel bands (dimension 1 of the output); none when unknown.
    virtual std::optional<std::int64_t> melCount() const = 0;
    // Samples of one model window (dimension 0 of the input "audio").
    virtual std::optional<std::int64_t> windowSamples() const = 0;
    // The features of one padded window; none when the model gives none.
    virtual std::optional<vd::ml::MultiArray> logMelSpectrogram(const vd::ml::MultiArray& audio) = 0;
};

class AudioEncoding {
public:
    virtual ~AudioEncoding() = default;
    // Embedding width (dimension 1 of the output).
    virtual std::optional<std::int64_t> embedSize() const = 0;
    virtual std::optional<vd::ml::MultiArray> encodeFeatures(const vd::ml::MultiArray& features) = 0;
};

// Both throw WhisperError::modelsUnavailable "Models are unavailable"
// without a model and the cancellation error (before any prediction) when
// the calling work is cancelled; a prediction's error passes on.
class FeatureExtractor : public FeatureExtracting, public WhisperMLModel {
public:
    std::optional<std::int64_t> melCount() const override;
    std::optional<std::int64_t> windowSamples() const override;
    std::optional<vd::ml::MultiArray> logMelSpectrogram(const vd::ml::MultiArray& audio) override;
};

class AudioEncoder : public AudioEncoding, public WhisperMLModel {
public:
    std::optional<std::int64_t> embedSize() const override;
    // Encoder frames per window (dimension 3 of the output).
    std::optional<std::int64_t> sequenceLength() const;
    std::optional<vd::ml::MultiArray> encodeFeatures(const vd::ml::MultiArray& features) override;
};

}  // namespace vd::whisper
