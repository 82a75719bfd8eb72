#pragma once

// The fixed numbers and name lists of NeuTTS-2E. The sizes the published
// model set was exported with are also NeuTtsGeometry::production(), which
// the code takes its sizes from.

#include <array>
#include <cstdint>
#include <string_view>

namespace vd::speech::NeuTtsConstants {

inline constexpr int sampleRate = 24000;
// Codec samples per code: 50 codes a second.
inline constexpr int hopLength = 480;
inline constexpr int codebookSize = 65536;
inline constexpr int prefillLength = 768;
inline constexpr int maxContext = 2048;
// At most 40 s of audio a call.
inline constexpr int maxCodecCodes = 2000;
inline constexpr float temperature = 1.0f;
inline constexpr int topK = 50;
inline constexpr int minNewTokens = 50;
inline constexpr int layerCount = 28;
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;

// The outside model's presets and tokens, exactly as it names them; the
// order is the order of the "Available:" lists and of the reference fetches.
inline constexpr std::array<std::string_view, 4> speakers = {"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions = {"angry",   "disgusted", "fearful",  "happy",
                                                             "neutral", "sad",       "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
// The one emotion that adds no emotion token.
inline constexpr std::string_view defaultEmotion = "neutral";

bool isSpeaker(std::string_view name);
bool isEmotion(std::string_view name);

}  // namespace vd::speech::NeuTtsConstants
