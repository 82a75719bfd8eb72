#pragma once

// One chunk of Quenmar phoneme ids to 24 kHz mono samples: the text model
// predicts a duration and features per id, the features are stretched to
// acoustic frames, and the acoustic model renders 600 samples a frame from
// them and seeded Gaussian noise. No state; runs on the caller's thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/TTS/Quenmar/QuenmarTypes.hpp"

namespace vd::speech::QuenmarSynthesizer {

// IDS: 3…512, boundary id 0 at both ends. DADEZ given (version 1.2): both
// models get its index as "dadez". Throws QuenmarError
// inputProcessingFailed (id count, speed not above 0), predictionFailed (a
// failed prediction, a missing, mistyped or misshapen output, a duration
// that is not a number), durationOverflow (over 4,000 frames).
std::vector<float> synthesize(std::span<const std::int32_t> inputIds, std::optional<QuenmarDadez> dadez, float speed,
                              std::uint64_t noiseSeed, vd::ml::Model& text, vd::ml::Model& acoustic);

// Frames per id: duration ÷ speed rounded half to even, at least 1. Each
// count is bounded (to 2^31) before it becomes an integer, so the sum of a
// chunk's counts never overflows. QuenmarError predictionFailed naming
// "duration" for a value that is not finite.
std::vector<std::int64_t> frameCounts(std::span<const float> durations, float speed);

// VALUES: CHANNELS rows of counts.size() values; each value repeated its
// id's count, row after row.
std::vector<float> expand(std::span<const float> values, int channels, std::span<const std::int64_t> counts);

// COUNT standard normal values: SplitMix64 from SEED (0 taken as
// 0x9E3779B97F4A7C15), uniforms in (0, 1] from each draw's top 24 bits,
// Box-Muller pairs (cosine, then sine), all in 32-bit floats.
std::vector<float> noise(std::size_t count, std::uint64_t seed);

}  // namespace vd::speech::QuenmarSynthesizer
