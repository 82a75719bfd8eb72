#pragma once

// The values both Chatterbox engines take and give: their error, the sizes a
// model set was exported with, a request of each engine, the audio and how
// model folders become models.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"

namespace vd::speech {

enum class ChatterboxErrorCode {
    downloadFailed,
    modelNotFound,
    malformedAsset,
    unsupportedLanguage,
    textTooLong,
    generationTooLong,
    processingFailed,
};

// The error of both Chatterbox engines (the multilingual one and Nano).
class ChatterboxError : public std::runtime_error {
public:
    ChatterboxError(ChatterboxErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ChatterboxErrorCode code() const noexcept { return code_; }

    // "Chatterbox download failed: MESSAGE"
    static ChatterboxError downloadFailed(const std::string& message);
    // "Chatterbox model not found: MESSAGE"
    static ChatterboxError modelNotFound(const std::string& message);
    // "Chatterbox asset is malformed: MESSAGE"
    static ChatterboxError malformedAsset(const std::string& message);
    // "Chatterbox language 'CODE' is not supported by the native frontend yet
    // (needs language-specific text preprocessing). Supported: ar, da, …, tr"
    static ChatterboxError unsupportedLanguage(const std::string& code);
    // "Text tokenizes to TOKENS BPE tokens but the usable budget is MAX (the
    // prefill window minus the dadez's conditioning); split the text"
    static ChatterboxError textTooLong(long tokens, long max);
    // "Chatterbox text too long: DETAIL" (a call's text past what one call
    // takes, refused before it is tokenized)
    static ChatterboxError textTooLong(const std::string& detail);
    // "Generated TOKENS speech tokens but the usable budget is MAX ≈ S s of
    // audio (the flow bucket minus the dadez's prompt tokens); split the text
    // or load ChatterboxNanoOutputCapacity.extended (Nano only)", S = MAX / 25.
    static ChatterboxError generationTooLong(long tokens, long max);
    // "Chatterbox synthesis failed: MESSAGE"
    static ChatterboxError processingFailed(const std::string& message);

private:
    ChatterboxErrorCode code_;
};

// The sizes a Chatterbox model set was exported with: its width, cache,
// windows and vocabularies. production() is the published model set; the
// tables, the voice and every array the models exchange are checked against
// it.
struct ChatterboxGeometry {
    int hiddenSize = 1024;
    int layerCount = 30;
    int kvHeads = 16;
    int headDim = 64;
    // Positions of the prefill window and of the decoder's cache.
    int prefillLength = 256;
    int maxContext = 1024;
    // Rows the text table has at least; the framing text tokens.
    int textVocabSize = 2454;
    int startTextToken = 255;
    int stopTextToken = 0;
    // Acoustic tokens are 0 … speechVocabSize − 1; then the start and stop
    // tokens; the logits are outputVocabSize wide.
    int speechVocabSize = 6561;
    int outputVocabSize = 8194;
    // Speech tokens (prompt and generated) the flow takes, and mel frames
    // (two per token) the vocoder takes.
    int flowTokenBucket = 500;
    int melFrameBucket = 1000;
    int melChannels = 80;
    int samplesPerMelFrame = 480;
    int hiftHarmonics = 9;
    int speakerEmbeddingSize = 192;
    int maxNewTokens = 1000;
    // Rows the language model runs at once: a conditional and an
    // unconditional one for guidance, or one alone (Nano).
    int guidanceRows = 2;

    static ChatterboxGeometry production() { return {}; }

    int startSpeechToken() const { return speechVocabSize; }
    int stopSpeechToken() const { return speechVocabSize + 1; }
    // One layer's keys (or values) for every row.
    std::int64_t layerElements() const {
        return static_cast<std::int64_t>(guidanceRows) * kvHeads * static_cast<std::int64_t>(maxContext) * headDim;
    }
    bool operator==(const ChatterboxGeometry&) const = default;
};

// One request. Every sampling value must be finite.
struct ChatterboxRequest {
    // Compared without regard to case.
    std::string language = "en";
    // Classifier-free guidance: conditional + weight × (conditional −
    // unconditional).
    float cfgWeight = 0.5f;
    // At or below 0.000001 taken as 0.000001 (all but greedy).
    float temperature = 0.8f;
    // 1 leaves the logits alone.
    float repetitionPenalty = 2.0f;
    // 0 or less: off.
    float minP = 0.05f;
    // 1 or more: off.
    float topP = 1.0f;
    std::uint64_t seed = 0;
};

// What both engines return: mono samples at 24 kHz.
struct ChatterboxAudio {
    std::vector<float> samples;
    int sampleRate = 24000;
};

// How model folders become models.
using ChatterboxModelLoader = std::function<std::shared_ptr<vd::ml::Model>(
    const std::filesystem::path& folder, const vd::ml::ModelConfiguration& configuration)>;

// One Chatterbox Nano request. Temperature, top-p and the penalty must be
// finite; each filter is off at its neutral values.
struct ChatterboxNanoRequest {
    // 1, 0 or below: the logits unscaled.
    float temperature = 0.8f;
    // Only the TOP_K highest logits (and any tied with the last) stay;
    // below 1 or at least the vocabulary: off.
    int topK = 1000;
    // The most likely tokens whose probabilities reach TOP_P stay; 1 or
    // more: off.
    float topP = 0.95f;
    // Divides a non-negative logit of a token already sampled, multiplies a
    // negative one; 1: off.
    float repetitionPenalty = 1.2f;
    std::uint64_t seed = 0;
};

}  // namespace vd::speech
