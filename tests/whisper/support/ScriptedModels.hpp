#pragma once

// Models behind the model interface whose answers a test scripts: a text
// decoder that scores one chosen token highest at each step, and pass-
// through feature and encoder stages. They answer at once, so the decoding
// loop around them can be tested (and timed) on its own.

#include "whisper/Core/FeatureExtractor.hpp"
#include "whisper/Core/Models/DecodingTypes.hpp"

#include "platform/ml/Model.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vd::whisper::test {

struct DecoderStep {
    std::int64_t position = 0;  // cache_length
    Token fed = 0;              // input_ids
    const vd::ml::MultiArray* encoder = nullptr;
    const vd::ml::MultiArray* keyCache = nullptr;
    const vd::ml::MultiArray* updateMask = nullptr;
    const vd::ml::MultiArray* paddingMask = nullptr;
};

class ScriptedDecoderModel : public vd::ml::Model {
public:
    struct Shape {
        std::int64_t vocabulary = 0;
        std::int64_t cacheWidth = 4;
        std::int64_t cacheLength = 224;
        std::int64_t frames = 100;
        bool alignmentHeads = true;
        // Hand out the same output arrays every step (no allocation).
        bool reuseOutputs = false;
    };

    // SCRIPT names the token scored highest (10, every other −10) at a step;
    // SHAPE_LOGITS, when set, may change the scores afterwards.
    ScriptedDecoderModel(Shape shape, std::function<Token(const DecoderStep&)> script,
                         std::function<void(const DecoderStep&, std::vector<float>&)> shapeLogits = nullptr);

    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options = {}) override;

    // Positions seen, in order, and the token fed at each.
    std::vector<std::pair<std::int64_t, Token>> steps() const;
    // Runs BEFORE_STEP at the start of every prediction (to slow a step or
    // wait for something).
    std::function<void(const DecoderStep&)> beforeStep;

private:
    Shape shape_;
    std::function<Token(const DecoderStep&)> script_;
    std::function<void(const DecoderStep&, std::vector<float>&)> shapeLogits_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, Token>> steps_;
    std::optional<vd::ml::MultiArray> logits_, keys_, values_, alignment_;
    std::vector<std::uint16_t> lowRow_;
};

// Hands the window on as its features, with the declared window size.
class PassThroughFeatureExtractor : public FeatureExtracting {
public:
    explicit PassThroughFeatureExtractor(std::optional<std::int64_t> window) : window_(window) {}
    std::optional<std::int64_t> melCount() const override { return 1; }
    std::optional<std::int64_t> windowSamples() const override { return window_; }
    std::optional<vd::ml::MultiArray> logMelSpectrogram(const vd::ml::MultiArray& audio) override {
        ++calls;
        return audio;
    }
    int calls = 0;

private:
    std::optional<std::int64_t> window_;
};

class PassThroughEncoder : public AudioEncoding {
public:
    std::optional<std::int64_t> embedSize() const override { return 1; }
    std::optional<vd::ml::MultiArray> encodeFeatures(const vd::ml::MultiArray& features) override {
        ++calls;
        return features;
    }
    int calls = 0;
};

}  // namespace vd::whisper::test
