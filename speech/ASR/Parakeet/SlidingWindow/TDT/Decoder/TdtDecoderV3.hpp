#pragma once

// The greedy token-and-duration decoder: one joint decision per step picks
// a token and a duration bin for the current encoder frame; blanks move
// time on, real tokens are emitted and fed to the prediction network.

#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/ASRConfig.hpp"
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

// The piece of ID, or null when the vocabulary has none.
inline const std::string* findPiece(const Vocabulary& vocabulary, int id) {
    const auto it = vocabulary.find(id);
    return it == vocabulary.end() ? nullptr : &it->second;
}

// The piece of ID, or "" when the vocabulary has none.
inline const std::string& pieceOf(const Vocabulary& vocabulary, int id) {
    static const std::string empty;
    const std::string* piece = findPiece(vocabulary, id);
    return piece ? *piece : empty;
}

// Where a window lies in its stream and which of its tokens are emitted.
struct TdtWindowPosition {
    // Frames of left context the first decode of a state skips.
    int contextFrameAdjustment = 0;
    bool isLastChunk = false;
    // Added to every window frame to give the stream frame.
    int globalFrameOffset = 0;
    // The script hint of the v3 joint's language filter.
    std::optional<Language> language;
    // Tokens before this stream frame are decoded but suppressed.
    std::optional<int> emitTokensAfterGlobalFrame;
    // Start decoding here, whatever the state's time jump says.
    std::optional<int> initialTimeIndexOverride;

    static TdtWindowPosition defaults() { return TdtWindowPosition(); }
};

// The encoder's output for one window.
struct TdtEncodedWindow {
    const vd::ml::MultiArray& output;
    int sequenceLength = 0;
    // Frames that hold audio (the rest is padding).
    int actualAudioFrames = 0;
};

// What the language filter and the punctuation rules read; either may be
// absent.
struct TdtTokenFilters {
    const Vocabulary* vocabulary = nullptr;
    const std::unordered_set<int>* punctuationTokenIds = nullptr;
};

struct TdtDecoderV3 {
    AppLogger logger{"TDT"};
    ASRConfig config;
    TdtModelInference modelInference;

    TdtDecoderV3(ASRConfig config, TdtModelInference inference = {})
        : config(std::move(config)), modelInference(std::move(inference)) {}

    // Decodes one window of encoder output, continuing from and updating
    // `decoderState`. Timestamps are window frames plus globalFrameOffset.
    TdtHypothesis decodeWithTimings(const TdtEncodedWindow& encoded, vd::ml::Model& decoderModel,
                                    vd::ml::Model& jointModel, TdtDecoderState& decoderState,
                                    const TdtWindowPosition& position, const TdtTokenFilters& filters);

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
