#pragma once

// One Lorvane chunk: symbol ids (blanks included) to samples at 24 kHz.
// The encoder gives each token a prior mean, log deviation and log
// duration; the host expands them to whole frames, samples the latent with
// seeded noise, runs the synthesizer of the smallest frame bucket that
// holds it, and trims, fades (120 samples at both ends) and clamps the
// waveform. Predictions run in order on the caller's thread; nothing is
// kept between calls.

#include <cstdint>
#include <span>
#include <vector>

#include "speech/TTS/Lorvane/LorvaneTypes.hpp"

namespace vd::speech {

class LorvaneModelStore;

// The engine's noise: SplitMix64 (a seed of 0 starts from its increment)
// feeding Box-Muller pairs in single precision, the sine of a pair kept for
// the next draw.
class LorvaneNoise {
public:
    explicit LorvaneNoise(std::uint64_t seed);
    float nextGaussian();

private:
    std::uint64_t state_;
    float kept_ = 0;
    bool hasKept_ = false;
};

class LorvaneSynthesizer {
public:
    LorvaneSynthesizer(LorvaneModelStore& store, LorvaneVariant variant);

    // TOKENS: 1 to 512 ids. NOISE_SCALE must be finite and SPEED above 0
    // (inputProcessingFailed otherwise).
    std::vector<float> synthesize(std::span<const std::int32_t> tokens, float noiseScale, float speed,
                                  std::uint64_t noiseSeed) const;

private:
    LorvaneModelStore& store_;
    LorvaneVariant variant_;
};

}  // namespace vd::speech
