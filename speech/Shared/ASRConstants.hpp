#pragma once

// The fixed numbers of the 16 kHz transducer recognisers.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vd::speech {

struct ASRConstants {
    static constexpr int sampleRate = 16000;
    static constexpr double maxDurationSeconds = 15.0;
    static constexpr int maxModelSamples = 240000;
    static constexpr double minimumAudioDurationSeconds = 0.3;
    static constexpr int melHopSize = 160;
    static constexpr int encoderSubsampling = 8;
    static constexpr int samplesPerEncoderFrame = 1280;
    static constexpr double secondsPerEncoderFrame = 0.08;
    static constexpr int encoderHiddenSize = 1024;
    static constexpr int decoderHiddenSize = 640;
    static constexpr int standardOverlapFrames = 25;
    static constexpr int duplicateFrameTolerance = 25;
    static constexpr double highWERThreshold = 0.15;
    static constexpr float minConfidence = 0.1f;
    static constexpr float maxConfidence = 1.0f;
    // U+2581, the SentencePiece word boundary.
    static constexpr std::string_view sentencePieceWordBoundary = "\xE2\x96\x81";
    static constexpr std::string_view sentencePieceUnknownToken = "<unk>";
    static constexpr std::array<int, 3> punctuationTokens = {7883, 7956, 8020};
    // ".", "?", "!" and their full-width forms "。", "？", "！".
    static const std::set<std::string, std::less<>>& sentenceFinalPunctuation();

    // ceil(sampleCount / 1280).
    static int calculateEncoderFrames(std::int64_t sampleCount);
    // sampleRate * 0.3, truncated.
    static int minimumRequiredSamples(double sampleRate);
    // Ids whose piece, after dropping one leading word boundary or else one
    // leading blank, is sentence-final punctuation.
    static std::set<int> punctuationTokenIds(const std::unordered_map<int, std::string>& vocabulary);
};

}  // namespace vd::speech
