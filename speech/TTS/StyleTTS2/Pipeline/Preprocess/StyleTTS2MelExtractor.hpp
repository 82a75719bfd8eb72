#pragma once

// The reference clip's normalised log-mel, as the reference encoder reads
// it: reflection-padded frames of 2,048 samples every 300 (a 1,200-sample
// periodic Hann window in their middle), the power spectrum, an HTK-scale
// bank of 80 bands laid out for 16 kHz without area normalisation,
// ln(power + 1e-5), then (x - mean) / std. Band-major: value (b, t) at
// b * frames + t. One extractor serves one caller at a time.

#include <memory>
#include <span>
#include <vector>

namespace vd::speech {

class StyleTTS2MelExtractor {
public:
    struct Mel {
        std::vector<float> values;
        int frames = 0;
    };

    // The engine's geometry (StyleTTS2Constants).
    StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean,
                          float std, float logEpsilon);
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(StyleTTS2MelExtractor&&) noexcept;

    // n / hop + 1 frames for n samples: an empty clip gives one frame of
    // silence.
    Mel compute(std::span<const float> audio);

    int nMels() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
