#pragma once

// Every fixed number of the LuxTTS engine: audio rates, the mel front end,
// the models' fixed shapes, the solver, the prompt limits and the tuning of
// the span chain and the pause check.

#include <array>
#include <cstdint>

namespace vd::speech::LuxTtsConstants {

inline constexpr int melSampleRate = 24000;
inline constexpr int outputSampleRate = 48000;
inline constexpr int nFFT = 1024;
inline constexpr int hopLength = 256;
inline constexpr int nMels = 100;
inline constexpr float logMelFloor = 1e-7f;
inline constexpr float featScale = 0.1f;
// Token slots of the text encoder; the last one is kept for the pad slot.
inline constexpr int maxTokens = 256;
inline constexpr int maxFrames = 1024;
inline constexpr int featDim = 100;
inline constexpr int numSteps = 4;
inline constexpr double tShift = 0.5;
inline constexpr float guidanceScale = 3.0f;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr float targetRms = 0.1f;
inline constexpr double maxPromptSeconds = 5.0;
inline constexpr int maxPromptSamples = 120000;
inline constexpr std::array<int, 2> vocoderBuckets = {282, 555};
inline constexpr int hop48k = 512;
inline constexpr std::uint64_t defaultSeed = 42;
inline constexpr int continuationSpanTokens = 102;
inline constexpr int minimumSpanTokens = 8;
inline constexpr double maxPromptFramesPerToken = 12.0;
inline constexpr int spuriousPauseRetries = 3;
inline constexpr float pauseFloorDb = -45.0f;
inline constexpr double pauseMinimumSeconds = 0.08;
inline constexpr std::uint64_t continuationSeedStride = 64;
inline constexpr int continuationSpanFrameBudget = 468;
inline constexpr double continuationCrossfadeSeconds = 0.03;
// ln(logMelFloor): the value of a silent frame handed to the vocoder.
inline constexpr float silentLogMel = -16.118095f;

}  // namespace vd::speech::LuxTtsConstants
