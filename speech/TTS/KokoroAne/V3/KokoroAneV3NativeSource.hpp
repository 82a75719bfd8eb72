#pragma once

// The harmonic excitation of the v3 fast vocoder, computed on the CPU: a
// 24 kHz harmonic-plus-noise source from an F0 curve (80 values a second)
// with a fixed noise term, so the result is deterministic, and its short
// 20-tap spectrum as 11 magnitudes and 11 phases per hop of 5 samples.

#include <filesystem>
#include <vector>

#include "platform/json/JsonFwd.hpp"

namespace vd::speech {

class KokoroAneV3NativeSource {
public:
    struct Parameters {
        std::vector<float> linearWeights;  // 9: harmonic k at k - 1
        float linearBias = 0;
        std::vector<float> realBasis;  // 11 x 20, row = bin, column = tap
        std::vector<float> imagBasis;  // 11 x 20
    };

    static constexpr int samplesPerF0 = 300;
    static constexpr int maxF0Frames = 4000;
    static constexpr int bins = 11;
    static constexpr int taps = 20;
    static constexpr int hop = 5;

    // Reads "native-source.json". Missing keys and wrong types throw the
    // JSON error; wrong counts or non-finite values
    // KokoroAneV3Error::invalidInput("Invalid native source parameters").
    explicit KokoroAneV3NativeSource(const std::filesystem::path& parametersFile);
    // Checked the same way.
    explicit KokoroAneV3NativeSource(Parameters parameters);

    // 300 samples per F0 value; 1 to 4000 finite values.
    std::vector<float> waveform(const std::vector<float>& f0) const;
    // Row-major [22][count / 5 + 1]: magnitudes of bins 0..10, then phases.
    std::vector<float> spectrum(const std::vector<float>& waveform) const;

    const Parameters& parameters() const { return parameters_; }

private:
    Parameters parameters_;
};

VD_JSON_RECORD(KokoroAneV3NativeSource::Parameters);

}  // namespace vd::speech
