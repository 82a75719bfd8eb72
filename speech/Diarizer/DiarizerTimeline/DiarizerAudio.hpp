#pragma once

// Audio as the end-to-end diarizers take it: mono samples at a source rate
// converted to the model's rate.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vd::speech::diarizer {

// SAMPLES at SOURCE_SAMPLE_RATE (TARGET_RATE when absent) at TARGET_RATE:
// SAMPLES themselves when no conversion is needed, else the converted ones,
// kept in STORAGE. A rate that is not a finite number above 0 is refused
// with std::invalid_argument naming it, whatever the samples; conversion
// errors are the converter's.
std::span<const float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                        std::int64_t targetRate, std::vector<float>& storage);

// Throws the refusal above for a bad rate; nothing otherwise.
void checkSampleRate(std::optional<double> sourceSampleRate);

// A whole audio file as mono samples at TARGET_RATE; errors name the file.
std::vector<float> readAudioFile(const std::filesystem::path& file, std::int64_t targetRate);

}  // namespace vd::speech::diarizer
