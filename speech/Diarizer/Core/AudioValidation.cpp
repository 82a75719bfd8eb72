/*
 * Applies fixed thresholds to sample count, loudness and vector norm, keeping no state between
 * calls.
 */
#include "speech/Diarizer/Core/AudioValidation.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dsp/VectorOps.hpp"
#include "speech/Speaker/VDSPOperations.hpp"

namespace vd::speech {

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) {
    AudioValidationResult result;
    result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
    // The checks are independent, so issues add up: an empty span lasts 0 s and gets both this
    // issue and the next. 15,999 samples are too short, 16,000 are enough.
    if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.emplace_back("No audio data");
    if (vd::dsp::rootMeanSquare(samples.data(), samples.size()) < 0.01f)
        result.issues.emplace_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) {
    if (embedding.empty()) return false;
    if (!std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isfinite(v); })) return false;
    // The comparison is on the norm, not its square: {0.03, 0.04} has norm 0.05 and is rejected.
    return std::sqrt(VDSPOperations::sumOfSquares(embedding)) > 0.1f;
}

}  // namespace vd::speech
