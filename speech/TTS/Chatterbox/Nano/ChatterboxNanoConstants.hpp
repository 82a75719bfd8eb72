#pragma once

// Every fixed number of the Chatterbox Nano engine, and what its output
// capacity fixes: the flow's token window and the vocoder's frames (standard
// 500 tokens and 1,000 frames, 20 s; extended twice that).

#include <algorithm>
#include <string_view>

#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"

namespace vd::speech::ChatterboxNanoConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int prefillLength = 512;
inline constexpr int maxContext = 1536;
inline constexpr int hiddenSize = 768;
inline constexpr int layerCount = 12;
inline constexpr int kvHeads = 12;
inline constexpr int headDim = 64;
inline constexpr int textVocabSize = 50276;
inline constexpr int startSpeechToken = 6561;
inline constexpr int stopSpeechToken = 6562;
inline constexpr int speechVocabSize = 6561;
inline constexpr int outputVocabSize = 6563;
// Appended after the generated tokens as trailing silence.
inline constexpr int silenceToken = 4299;
inline constexpr int silenceTokenCount = 3;
// The standard capacity's windows.
inline constexpr int flowTokenBucket = 500;
inline constexpr int melFrameBucket = 1000;
inline constexpr int hiftHarmonics = 9;
inline constexpr float temperature = 0.8f;
inline constexpr int topK = 1000;
inline constexpr float topP = 0.95f;
inline constexpr float repetitionPenalty = 1.2f;
inline constexpr int maxNewTokens = 1000;
inline constexpr std::string_view defaultDadez = "default";

constexpr int flowTokenBucketOf(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::standard ? 500 : 1000;
}
// Always two frames per token.
constexpr int melFrameBucketOf(ChatterboxNanoOutputCapacity capacity) { return 2 * flowTokenBucketOf(capacity); }
constexpr int vocoderSamplesOf(ChatterboxNanoOutputCapacity capacity) {
    return melFrameBucketOf(capacity) * samplesPerMelFrame;
}
// The speech tokens one call may generate after a voice of PROMPT_TOKENS,
// leaving room for the trailing silence; never below 0.
constexpr int generationBudget(ChatterboxNanoOutputCapacity capacity, int promptTokens) {
    return std::max(0, flowTokenBucketOf(capacity) - promptTokens - silenceTokenCount);
}

// The sizes of the published Nano model set for CAPACITY.
inline ChatterboxGeometry geometry(ChatterboxNanoOutputCapacity capacity) {
    ChatterboxGeometry g;
    g.hiddenSize = hiddenSize;
    g.layerCount = layerCount;
    g.kvHeads = kvHeads;
    g.headDim = headDim;
    g.prefillLength = prefillLength;
    g.maxContext = maxContext;
    g.textVocabSize = textVocabSize;
    g.speechVocabSize = speechVocabSize;
    g.outputVocabSize = outputVocabSize;
    g.flowTokenBucket = flowTokenBucketOf(capacity);
    g.melFrameBucket = melFrameBucketOf(capacity);
    g.maxNewTokens = maxNewTokens;
    // No guidance: one row through the language model.
    g.guidanceRows = 1;
    return g;
}

}  // namespace vd::speech::ChatterboxNanoConstants
