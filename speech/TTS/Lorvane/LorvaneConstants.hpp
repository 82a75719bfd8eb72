#pragma once

// Every fixed number of the Lorvane engine: output rate and framing, the
// encoder's token length, the synthesizer's frame buckets, the latent width
// of each size, chunking, the defaults and the edge fade.

#include <array>
#include <string_view>

#include "speech/TTS/Lorvane/LorvaneManager.hpp"

namespace vd::speech::LorvaneConstants {

inline constexpr int sampleRate = 24000;
// Output samples per latent frame.
inline constexpr int hopLength = 256;
// The encoder's fixed token length; 1 to 512 ids are accepted.
inline constexpr int encoderTokens = 512;
// Frame lengths of the synthesizer models, ascending (1024 jumps to 2048).
inline constexpr std::array<int, 8> frameBuckets = {256, 384, 512, 640, 768, 896, 1024, 2048};
inline constexpr int maxFrames = frameBuckets.back();
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = LorvaneManager::defaultNoiseScale;
inline constexpr float defaultSpeed = LorvaneManager::defaultSpeed;
// The linear fade at both ends of every chunk: 120 samples at 24 kHz.
inline constexpr double edgeFadeMs = 5.0;
inline constexpr int edgeFadeSamples = static_cast<int>(edgeFadeMs * sampleRate / 1000);

// Channels of the latent and of the prior statistics.
constexpr int interChannels(LorvaneVariant variant) { return variant == LorvaneVariant::micro ? 192 : 128; }

// Zero samples put after CHUNK, by its last character once spaces and tabs
// are trimmed: "?" 6,720 (280 ms), "!" 5,760, "." 5,280, ";" 3,840,
// ":" 3,120, "," 2,160, anything else 1,920 (80 ms).
int pauseSamples(std::string_view afterChunk);

}  // namespace vd::speech::LorvaneConstants
