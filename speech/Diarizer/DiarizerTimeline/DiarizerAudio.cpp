/*
 * Brings caller audio to a model's sample rate, either from memory or from a file. Samples that
 * already fit are passed through without a copy.
 */
#include "speech/Diarizer/DiarizerTimeline/DiarizerAudio.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "speech/Shared/AudioConverter.hpp"

namespace vd::speech::diarizer {

void checkSampleRate(std::optional<double> sourceSampleRate) {
    // An absent rate passes. The finite test rejects NaN and infinities, the second one zero and
    // negative rates.
    if (sourceSampleRate && !(std::isfinite(*sourceSampleRate) && *sourceSampleRate > 0)) {
        std::ostringstream text;
        text << "The source sample rate must be a finite number of hertz above 0 (" << *sourceSampleRate << ").";
        throw std::invalid_argument(text.str());
    }
}

std::span<const float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                        std::int64_t targetRate, std::vector<float>& storage) {
    checkSampleRate(sourceSampleRate);
    // The result here views the caller's own memory and storage is left untouched.
    if (samples.empty() || !sourceSampleRate || *sourceSampleRate == static_cast<double>(targetRate)) return samples;
    // The returned span points into storage, so storage must outlive it, and reusing storage for
    // another conversion invalidates the earlier span.
    storage = AudioConverter(static_cast<double>(targetRate)).resample(samples, *sourceSampleRate);
    return storage;
}

std::vector<float> readAudioFile(const std::filesystem::path& file, std::int64_t targetRate) {
    return AudioConverter(static_cast<double>(targetRate)).resampleAudioFile(file);
}

}  // namespace vd::speech::diarizer
