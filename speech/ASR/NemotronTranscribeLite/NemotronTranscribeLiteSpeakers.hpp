#pragma once

// Speaker labels for timed words: a diarizer's 10 ms speaker activity is
// averaged onto the recogniser's 80 ms encoder frames, speakers active for
// under 2 s are dropped, and each word takes the most active speaker at or
// near its start. Pure functions over frame-major arrays.

#include <span>
#include <vector>

#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteResult.hpp"

namespace vd::speech {

struct NemotronTranscribeLiteSpeakers {
    NemotronTranscribeLiteSpeakers() = delete;

    // ceil(FRAMES / FACTOR) frames, each the mean of its group (a shorter
    // last group over its own length).
    static std::vector<float> downsample(std::span<const float> probabilities, int frames, int speakers, int factor);
    // Exactly FRAMES frames: cut, or padded with copies of the last frame
    // (zeros when there is none).
    static std::vector<float> align(std::span<const float> probabilities, int speakers, int frames);
    // A slot above THRESHOLD in fewer than MIN_FRAMES frames is cleared.
    static std::vector<float> dropShortSpeakers(std::span<const float> probabilities, int speakers, float threshold,
                                                int minFrames);
    // One speaker slot per word: the most active one above the threshold at
    // the word's encoder frame, else the nearest frame within 12 on either
    // side (the earlier first), else the previous word's (0 for the first).
    static std::vector<int> speakers(const std::vector<NemotronTranscribeLiteWord>& words,
                                     std::span<const float> probabilities, int diarizerFrames, int encoderFrames,
                                     int speakers);
};

}  // namespace vd::speech
