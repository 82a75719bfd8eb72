#pragma once

// Window decoding of the TDT recogniser: one installed model set, and the
// single-window pipeline over it (preprocessor, encoder or encoder ladder,
// greedy token-and-duration decoder), with the empty-decode recovery that
// retries a silent result of clear speech under other length declarations.
//
// Thread safety: every operation may be called from any thread. Decodes of
// one decoder are serialised; the installed set is guarded separately, so
// installing or reading it never waits for a decode. Long audio spreads its
// windows over several decoders with the same set.

#include "platform/ml/FeatureProvider.hpp"
#include "speech/ASR/Parakeet/ASRConfig.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.hpp"
#include "speech/Shared/AppLogger.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vd::speech {

class TdtWindowDecoder {
public:
    // Length declarations of one inference attempt (an option set).
    struct InferenceLengthPolicy {
        int rawValue = 0;
        static constexpr int encoderFull = 1;
        static constexpr int preprocessorFull = 2;
        static constexpr int trimmedTail = 4;
        bool contains(int option) const { return (rawValue & option) != 0; }
        // "encoderFull+trimmedTail"; "actual" for the empty set.
        std::string description() const;
        friend bool operator==(const InferenceLengthPolicy&, const InferenceLengthPolicy&) = default;
    };
    static const std::vector<InferenceLengthPolicy>& emptyDecodeRecoveryPolicies();

    struct InferenceResult {
        TdtHypothesis hypothesis;
        int encoderSequenceLength = 0;
    };

    // The samples of one window (16 kHz, padded to the model window) and
    // where the window lies in its stream.
    struct Window {
        // The audio's own length within the samples; none: all of them.
        std::optional<int> originalLength;
        // Encoder frames that hold audio; none: from the length.
        std::optional<int> actualAudioFrames;
        TdtWindowPosition position;

        static Window defaults() { return Window(); }
    };

    // Rejects nothing: the recogniser checks its configuration.
    explicit TdtWindowDecoder(ASRConfig config, std::optional<AsrModels> models = std::nullopt);
    TdtWindowDecoder(const TdtWindowDecoder&) = delete;
    TdtWindowDecoder& operator=(const TdtWindowDecoder&) = delete;

    // ---- the installed model set -------------------------------------------

    void install(const AsrModels& models);
    void clear();
    bool isAvailable() const;
    std::optional<AsrModels> models() const;
    std::optional<AsrModelVersion> modelVersion() const;
    std::shared_ptr<const Vocabulary> vocabulary() const;
    std::unordered_set<int> punctuationTokenIds() const;
    // 2 without a model set.
    int decoderLayerCount() const;
    std::vector<double> encoderLadderSeconds() const;
    std::size_t encoderLadderCount() const;
    const ASRConfig& config() const { return config_; }
    const AppLogger& logger() const { return logger_; }
    // Post-processing over the installed vocabulary; lives no longer than
    // this decoder.
    TokenPostProcessor tokens() const;

    // ---- decoding -----------------------------------------------------------

    // Decodes one window, retrying a v3 family's empty result on clear speech
    // under the recovery policies; DECODER_STATE carries the decoder across
    // windows and is updated.
    InferenceResult decode(const std::vector<float>& samples, const Window& window, TdtDecoderState& decoderState);
    // One attempt under one length policy.
    InferenceResult runInference(const std::vector<float>& samples, const Window& window,
                                 InferenceLengthPolicy lengthPolicy, TdtDecoderState& decoderState);

    vd::ml::DictionaryFeatureProvider preparePreprocessorInput(const std::vector<float>& samples,
                                                               std::optional<int> actualLength) const;
    static std::pair<std::vector<float>, int> frameAlignedAudio(const std::vector<float>& samples, bool allowAlignment);
    static vd::ml::DictionaryFeatureProvider prepareEncoderInput(
        const vd::ml::Model& encoder, const vd::ml::DictionaryFeatureProvider& preprocessorOutput,
        const vd::ml::DictionaryFeatureProvider& originalInput);
    static vd::ml::DictionaryFeatureProvider slicingMel(const vd::ml::DictionaryFeatureProvider& provider, int frames);
    static vd::ml::DictionaryFeatureProvider declaringFullMelLength(const vd::ml::DictionaryFeatureProvider& provider);
    static bool shouldRecoverEmptyDecode(const std::vector<float>& samples, int actualLength);
    static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
    static vd::ml::DictionaryFeatureProvider createFeatureProvider(
        const std::vector<std::pair<std::string, vd::ml::MultiArray>>& features);

private:
    AppLogger logger_{"ASR"};
    const ASRConfig config_;

    mutable std::mutex stateMutex_;
    std::optional<AsrModels> asrModels_;
    std::shared_ptr<const Vocabulary> vocabulary_;
    std::unordered_set<int> punctuationTokenIds_{7883, 7956, 8020};
    vd::ml::PredictionOptions predictionOptions_;

    // Serialises the decodes of this decoder.
    std::mutex decodeMutex_;
};

}  // namespace vd::speech
