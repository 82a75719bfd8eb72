#pragma once

// The online diarizer's stateless sanity checks of audio and of speaker
// embeddings. They report; they never fail.

#include <span>

#include "speech/Diarizer/Core/DiarizerTypes.hpp"

namespace vd::speech {

struct AudioValidation {
    // Duration at 16 kHz, and the issues found, in order: "Audio too short
    // (minimum 1 second)", "No audio data", "Audio too quiet or silent"
    // (root mean square below 0.01).
    static AudioValidationResult validateAudio(std::span<const float> samples);

    // True for a non-empty, finite embedding whose norm is above 0.1.
    static bool validateEmbedding(std::span<const float> embedding);
};

}  // namespace vd::speech
