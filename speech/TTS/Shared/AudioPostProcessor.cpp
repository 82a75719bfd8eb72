#include "speech/TTS/Shared/AudioPostProcessor.hpp"

#include <cmath>
#include <cstddef>

namespace vd::speech::AudioPostProcessor {

namespace {

// 2π as a 32-bit float, as the filters' designers computed it.
constexpr float kTwoPi = 6.2831855f;

bool usable(float sampleRate, float cutoffHz) {
    return std::isfinite(sampleRate) && sampleRate > 0 && std::isfinite(cutoffHz) && cutoffHz > 0;
}

}  // namespace

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    if (deEssAmount < 0) deEss(samples, sampleRate, 6000.0f, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2 || !usable(sampleRate, cutoffHz)) return;
    const float rc = 1.0f / (kTwoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    const float a = rc / (rc + dt);
    float y = 0.0f;
    float previous = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float x = samples[i];
        y = a * (y + x - previous);
        previous = x;
        samples[i] = y;
    }
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2 || !usable(sampleRate, cutoffHz)) return;
    const float rc = 1.0f / (kTwoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    const float a = dt / (rc + dt);
    float y = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        y = (1.0f - a) * y + a * samples[i];
        samples[i] = y;
    }
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3 || !usable(sampleRate, cutoffHz) || !std::isfinite(reductionDb)) return;
    const float gain = std::pow(10.0f, reductionDb / 40.0f);
    const float w0 = kTwoPi * cutoffHz / sampleRate;
    const float alpha = std::sin(w0) / 1.414f;
    const float s = 2.0f * std::sqrt(gain) * alpha;
    const float c = std::cos(w0);
    const float b0 = gain * ((gain + 1) + (gain - 1) * c + s);
    const float b1 = -2 * gain * ((gain - 1) + (gain + 1) * c);
    const float b2 = gain * ((gain + 1) + (gain - 1) * c - s);
    const float a0 = (gain + 1) - (gain - 1) * c + s;
    const float a1 = 2 * ((gain - 1) - (gain + 1) * c);
    const float a2 = (gain + 1) - (gain - 1) * c - s;
    const float nb0 = b0 / a0;
    const float nb1 = b1 / a0;
    const float nb2 = b2 / a0;
    const float na1 = a1 / a0;
    const float na2 = a2 / a0;
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (float& sample : samples) {
        const float x = sample;
        const float y = nb0 * x + z1;
        z1 = nb1 * x - na1 * y + z2;
        z2 = nb2 * x - na2 * y;
        sample = y;
    }
}

}  // namespace vd::speech::AudioPostProcessor
