#pragma once

// The Cohere Transcribe encoder's features: pre-emphasis, a centred
// transform (zero padding) with a symmetric Hann window, the spectral
// magnitude raised to a power, a Slaney mel filter bank, the natural
// logarithm with a guard, and per-bin mean and variance normalisation over
// the frames that real audio covers.
//
// Immutable once made: compute() works in buffers of its own, so one
// extractor serves any number of threads.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vd::speech {

class CohereMelSpectrogram {
public:
    // Every field is the caller's choice; cohere() gives the model's.
    struct Config {
        int sampleRate;
        int winLength;
        int hopLength;
        int nMels;
        float fMin;
        float fMax;
        // 0 turns pre-emphasis off.
        float preemph;
        // 2 gives the power spectrum, 1 the magnitude.
        float magPower;
        // Added before the logarithm.
        float logZeroGuard;
        // Added to the standard deviation in the normalisation.
        float cmvnEpsilon;

        // 16 kHz, 25 ms windows every 10 ms, 128 bins from 0 to 8 kHz,
        // pre-emphasis 0.97, the power spectrum, a guard of 2^-24 and an
        // epsilon of 1e-5: the front end the model was trained on.
        static Config cohere();
    };

    struct Output {
        // nMels rows of one value per frame.
        std::vector<std::vector<float>> mel;
        // The leading frames real audio covers; the rest are zero.
        int validFrames = 0;
    };

    // The largest transform made; a longer window is refused.
    static constexpr int maxFftLength = 1 << 20;

    // Throws CohereAsrError invalidInput naming the field for a sampleRate,
    // nMels or hopLength below 1, a winLength below 2 or one that needs a
    // transform longer than maxFftLength.
    explicit CohereMelSpectrogram(Config config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
    CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

    const Config& config() const noexcept { return config_; }
    // The smallest power of two holding winLength.
    int nFFT() const noexcept { return nFFT_; }
    const std::vector<std::vector<float>>& melFilter() const noexcept { return melFilter_; }

    // n / hopLength + 1 frames (n = samples), of which n / hopLength are
    // valid; fewer than hopLength samples give all zeros.
    Output compute(std::span<const float> audio) const;

    // max(samples, 0) / hopLength.
    int validFrameCount(long long samples) const noexcept;

    // Every row cut or zero-padded to FIXED_FRAMES values, with the valid
    // count min(VALID_FRAMES, FIXED_FRAMES); no rows give 0.
    static std::pair<std::vector<std::vector<float>>, int> padOrTruncate(std::vector<std::vector<float>> mel,
                                                                         int validFrames, int fixedFrames);

private:
    Config config_;
    int nFFT_;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    // The span of each filter row that holds non-zero weights: [first, last).
    std::vector<std::pair<std::size_t, std::size_t>> rowSpans_;
};

}  // namespace vd::speech
