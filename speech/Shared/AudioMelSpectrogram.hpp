#pragma once

// Log-mel features of mono float audio: pre-emphasis, zero padding by half a
// transform on each side, a Hann window of winLength centred in a frame of
// nFFT samples, the squared magnitude of an unnormalised DFT, a Slaney-scale
// mel filter bank with area normalisation, and the natural logarithm with a
// floor. The configuration changes each step where a model's front end
// differs: reflection instead of zero padding, the magnitude instead of the
// power, an HTK-scale bank without area normalisation, another frame count.
//
// One instance serves one caller at a time: the computations reuse the
// instance's transform plan and scratch buffers. Results never depend on
// earlier calls.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "platform/dsp/Fft.hpp"

namespace vd::speech {

class AudioMelSpectrogram {
public:
    enum class LogFloorMode { additive, clamped };
    enum class PaddingMode { center, prePadded };
    // How the filter bank's single-precision arithmetic runs. Both draw the
    // same Slaney triangles with area normalisation; their values differ in
    // the last bits, and a model reads best the features of the front end it
    // was trained on.
    enum class FilterbankArithmetic {
        // mel = 15.000001 + ln(f / 1000) / 0.068751775 from 1 kHz on; the
        // points melMin + (span * i) / (nMels + 1); a weight is
        // (2 / (right - left) * rise) / edge width, the centre bin on the
        // falling edge.
        standard,
        // mel = 15 + ln(f / 1000) / 0.06875177 from 1 kHz on; the points
        // melMin + i * (span / (nMels + 1)); a weight is rise / edge width
        // (at least 1e-10), then times 2 / (right - left) (2e10 for a band
        // of no width), the centre bin on the rising edge.
        normalisedAfterTriangle,
        // Every step in double precision, each weight rounded to single
        // precision once: mel = 15 + ln(max(f, 1e-30) / 1000) * 27 / ln 6.4
        // from 1 kHz on; the points melMin + (span * i) / (nMels + 1); bin k
        // at (sampleRate / 2) * k / (nFFT / 2); a weight is
        // max(0, min(rise, fall)) * 2 / (right - left).
        doublePrecision,
        // The HTK scale, mel = 2595 log10(1 + f / 700), in double precision;
        // the points equally spaced in mel; a weight is the lesser of the
        // rising and the falling edge's ratio, without area normalisation.
        htk,
    };
    // What fills the half transform before and after the audio (centred
    // padding only).
    enum class CenterPadding {
        zeros,
        // The signal mirrored at each end without repeating the end sample;
        // a signal shorter than the padding repeats its far end sample.
        reflect,
    };
    enum class Spectrum { power, magnitude };
    // How many frames the centred padding gives for n samples.
    enum class FrameCount {
        // (n + 2 * (nFFT / 2) - winLength) / hopLength + 1: every window
        // that fits the padded signal.
        fittingWindows,
        // (n + hopLength / 2) / hopLength: one frame per hop, rounded.
        roundedHops,
        // (n + 2 * (nFFT / 2) - nFFT) / hopLength + 1: every transform of
        // nFFT samples that fits the padded signal (a window shorter than
        // the transform sits in its middle).
        fittingTransforms,
    };

    static constexpr float defaultPreemph = 0.97f;
    // 2^-24.
    static constexpr float defaultLogFloor = 5.9604645e-8f;

    struct FlatResult {
        std::vector<float> mel;
        int melLength = 0;  // frames computed
        int numFrames = 0;  // frames in `mel`, a multiple of padTo
    };

    struct NestedResult {
        std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][frames]
        int melLength = 0;
    };

    // The front end's geometry; defaults(): 128 mels of a 512-point
    // transform over 25 ms windows every 10 ms at 16 kHz.
    struct Config {
        int sampleRate = 16000;
        int nMels = 128;
        int nFFT = 512;
        int hopLength = 160;
        int winLength = 400;
        float preemph = defaultPreemph;
        // Frame counts are rounded up to a multiple of this.
        int padTo = 1;
        float logFloor = defaultLogFloor;
        LogFloorMode logFloorMode = LogFloorMode::additive;
        bool windowPeriodic = false;
        // A window of winLength values instead of the Hann window.
        std::optional<std::vector<float>> window;
        // A filter bank of nMels x (nFFT / 2 + 1) values, row after row,
        // instead of the Slaney one.
        std::optional<std::vector<float>> filterbank;
        // The bank drawn when none is given (from 0 Hz to half the rate).
        FilterbankArithmetic filterbankArithmetic = FilterbankArithmetic::standard;
        CenterPadding centerPadding = CenterPadding::zeros;
        Spectrum spectrum = Spectrum::power;
        FrameCount frameCount = FrameCount::fittingWindows;

        static Config defaults() { return Config(); }
    };

    // Throws std::invalid_argument for a window or filter bank of another
    // length, winLength outside 0 ... nFFT, hopLength < 1 or a negative nMels.
    explicit AudioMelSpectrogram(Config config = Config::defaults());

    AudioMelSpectrogram(AudioMelSpectrogram&&) noexcept;
    AudioMelSpectrogram& operator=(AudioMelSpectrogram&&) noexcept;
    ~AudioMelSpectrogram();

    int nFFT() const noexcept { return nFFT_; }
    int hopLength() const noexcept { return hopLength_; }
    int winLength() const noexcept { return winLength_; }
    int nMels() const noexcept { return nMels_; }
    int padTo() const noexcept { return padTo_; }
    const std::vector<std::vector<float>>& getFilterbank() const noexcept { return melFilterbank_; }
    const std::vector<float>& getHannWindow() const noexcept { return hannWindow_; }

    // Frame-major features: frame t holds values t * nMels ... t * nMels + nMels - 1.
    // `lastAudioSample` is the sample before `audio` in the stream (it feeds
    // the pre-emphasis of the first sample). With an expected frame count
    // exactly that many frames are computed, from zeros past the audio.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                     std::optional<int> expectedFrameCount = std::nullopt);
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0) {
        return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center);
    }

    // Band-major features: band m holds values m * numFrames ... m * numFrames + numFrames - 1.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0);

    // The simple form: no padding, no pre-emphasis, the window at the start
    // of each frame.
    NestedResult compute(std::span<const float> audio);

    static std::vector<float> createHannWindow(int length, bool periodic);
    // nMels rows of nFFT / 2 + 1 weights over fMin ... fMax Hz.
    static std::vector<std::vector<float>> createMelFilterbank(
        int nFFT, int nMels, int sampleRate, float fMin, float fMax,
        FilterbankArithmetic arithmetic = FilterbankArithmetic::standard);

private:
    enum class Layout { frameMajor, bandMajor };
    FlatResult computeFlatInto(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                               std::optional<int> expectedFrameCount, Layout layout);
    // Power spectrum of `frame_` into `framePower_`.
    void computePowerSpectrumInPlace();
    std::vector<float> computePowerSpectrum(const std::vector<float>& frame);
    std::vector<float> applyMelFilterbank(const std::vector<float>& power) const;
    // mel_[m] = sum over the row's non-zero span of weight * framePower_.
    void applyFilterbankInPlace();
    float logOf(float value) const;

    int sampleRate_;
    int nFFT_;
    int hopLength_;
    int winLength_;
    float fMin_ = 0;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_ = 0;
    int nMels_;
    int padTo_;
    bool windowPeriodic_;
    CenterPadding centerPadding_;
    Spectrum spectrum_;
    FrameCount frameCount_;
    std::size_t bins_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    // The span of each row that holds non-zero weights: [first, last).
    std::vector<std::size_t> rowFirst_;
    std::vector<std::size_t> rowLast_;
    std::optional<vd::dsp::RealFft> fftSetup_;
    std::vector<float> frame_;
    std::vector<float> framePower_;
    std::vector<float> mel_;
};

}  // namespace vd::speech
