#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vd::speech {

// WAV file bytes for speech output: 16-bit PCM, one channel.
struct AudioWAV {
    // A complete WAV file of the samples at `sampleRate`. With `normalize`
    // the samples are first divided by their peak (when it is above 0).
    // Full scale is +-32,767; values at or above 1 become 32,767. Throws
    // std::length_error for a rate or length a WAV header cannot describe.
    static std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);
};

}  // namespace vd::speech
