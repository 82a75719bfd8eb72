#pragma once

// The greedy token-and-duration decoder: one joint decision per step picks
// a token and a duration bin for the current encoder frame; blanks move
// time on, real tokens are emitted and fed to the prediction network.

#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/ASRTypes.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/TokenLanguageFilter.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vd::speech {

using Vocabulary = std::unordered_map<int, std::string>;

struct TdtDecoderV3 {
    AppLogger logger{"TDT"};
    ASRConfig config;
    TdtModelInference modelInference;

    TdtDecoderV3(ASRConfig config, TdtModelInference inference = {})
        : config(std::move(config)), modelInference(std::move(inference))
    {
    }

    // Decodes one window of encoder output, continuing from and updating
    // `decoderState`. Timestamps are window frames plus globalFrameOffset.
    TdtHypothesis decodeWithTimings(const vd::ml::MultiArray& encoderOutput, int encoderSequenceLength,
                                    int actualAudioFrames, vd::ml::Model& decoderModel, vd::ml::Model& jointModel,
                                    TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk,
                                    int globalFrameOffset, std::optional<Language> language,
                                    const Vocabulary* vocabulary, const std::unordered_set<int>* punctuationTokenIds,
                                    std::optional<int> emitTokensAfterGlobalFrame,
                                    std::optional<int> initialTimeIndexOverride);

    static const std::unordered_set<int>& englishBlocklistIds();
    static const std::unordered_set<int>& defaultPunctuationTokenIds();

    // Under the French hint, replaces a blocklisted English token by the best
    // Latin-script top-k alternative.
    static void applyEnglishBlocklist(int& label, float& score, const std::vector<int>& topKIds,
                                      const std::vector<float>& topKLogits, const Vocabulary& vocabulary, int blankId);

    // Replaces a token outside the hint's script by the best top-k candidate
    // in that script.
    static void tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits,
                                    std::optional<Language> language, const Vocabulary* vocabulary, int blankId);
};

}  // namespace vd::speech
