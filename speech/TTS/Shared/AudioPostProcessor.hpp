#pragma once

// Light clean-up filters for synthesized speech, over mono 32-bit float
// samples changed in place: a first-order high-pass against rumble, a
// high-shelf cut against harsh sibilants (de-essing) and a first-order
// low-pass that softens the top end. Frequencies and the sample rate are in
// hertz, gains in decibels; all arithmetic is in 32-bit floats.
//
// The filters never fail: too short an input, or a sample rate or cutoff
// that is not a finite number above 0, leaves the samples as they are.

#include <span>

namespace vd::speech::AudioPostProcessor {

// removeRumble at 80 Hz; then, when DE_ESS_AMOUNT is below 0, deEss at
// 6000 Hz by that many decibels (0, positive and NaN amounts skip it);
// then, when SMOOTHING, smoothHighFrequencies at 10000 Hz.
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);

// First-order high-pass; the first sample stays as it is. Needs 2 samples.
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);
// High-shelf biquad (the audio-equalizer cookbook's, Q = 1/1.414) with a
// gain of REDUCTION_DB above CUTOFF_HZ, over every sample. Needs 3 samples
// and a finite gain.
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);
// First-order low-pass; the first sample stays as it is. Needs 2 samples.
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);

}  // namespace vd::speech::AudioPostProcessor
