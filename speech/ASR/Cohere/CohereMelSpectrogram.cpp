/*
 * Turns audio samples into log-mel features, one row per mel bin, normalised per bin over the
 * frames that hold real audio. The constructor checks the settings and prepares the window, the
 * filterbank and each filter's non-zero span; computing then only reads these and keeps its
 * transform and buffers local. Fitting the rows to a model's fixed frame count is a separate step,
 * which needs the valid count returned with the features.
 */
#include "speech/ASR/Cohere/CohereMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "platform/dsp/Fft.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "speech/ASR/Cohere/CohereAsrConfig.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"

namespace vd::speech {

namespace {

void require(bool condition, const std::string& message) {
    if (!condition) throw CohereAsrError::invalidInput(message);
}

}  // namespace

// At 16,000 samples a second the window of 400 spans 25 ms and the hop of 160 spans 10 ms. The
// transform length is not set here; the constructor derives 512 from the window.
CohereMelSpectrogram::Config CohereMelSpectrogram::Config::cohere() {
    using Spec = CohereAsrConfig::MelSpec;
    return {.sampleRate = CohereAsrConfig::sampleRate,
            .winLength = 400,
            .hopLength = Spec::hopLength,
            .nMels = Spec::nMels,
            .fMin = Spec::fMin,
            .fMax = Spec::fMax,
            .preemph = Spec::preemphasis,
            .magPower = 2.0f,
            .logZeroGuard = 5.9604645e-8f,
            .cmvnEpsilon = 1e-5f};
}

// nFFT_ starts at 2 and doubles until it holds the window: 400 gives 512. The limits are checked
// before the doubling, and a failure is thrown as invalidInput.
CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config), nFFT_(2) {
    require(config.sampleRate >= 1, "sampleRate must be at least 1, got " + std::to_string(config.sampleRate));
    require(config.nMels >= 1, "nMels must be at least 1, got " + std::to_string(config.nMels));
    require(config.hopLength >= 1, "hopLength must be at least 1, got " + std::to_string(config.hopLength));
    // A window of 1 would make the divisor win - 1 in the window formula zero.
    require(config.winLength >= 2, "winLength must be at least 2, got " + std::to_string(config.winLength));
    require(config.winLength <= maxFftLength, "winLength " + std::to_string(config.winLength) +
                                                  " needs a transform longer than " + std::to_string(maxFftLength) +
                                                  " samples");
    while (nFFT_ < config.winLength) nFFT_ *= 2;
    try {
        // Made here once so that a length the transform cannot take is
        // refused now rather than at the first call.
        vd::dsp::RealFft check(static_cast<std::size_t>(nFFT_));
    } catch (const std::exception& error) {
        throw CohereAsrError::invalidInput("winLength " + std::to_string(config.winLength) +
                                           ": no transform of length " + std::to_string(nFFT_) + " (" + error.what() +
                                           ")");
    }

    // The symmetric Hann window, centred in the transform's length.
    const int win = config.winLength;
    paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    // For 400 in 512 the offset is 56, so the window fills elements 56 to 455. The computation
    // derives the same start again, and the two must agree.
    const int offset = (nFFT_ - win) / 2;
    for (int i = 0; i < win; ++i) {
        const float phase = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(win - 1);
        paddedWindow_[static_cast<std::size_t>(offset + i)] = 0.5f * (1.0f - std::cos(phase));
    }

    melFilter_ =
        AudioMelSpectrogram::createMelFilterbank(nFFT_, config.nMels, config.sampleRate, config.fMin, config.fMax,
                                                 AudioMelSpectrogram::FilterbankArithmetic::normalisedAfterTriangle);
    // Mel rows are narrow triangles: only their non-zero span takes part.
    for (const auto& row : melFilter_) {
        // A row of zeros ends with first equal to last, an empty span.
        std::size_t first = 0;
        while (first < row.size() && row[first] == 0.0f) ++first;
        std::size_t last = row.size();
        while (last > first && row[last - 1] == 0.0f) --last;
        rowSpans_.emplace_back(first, last);
    }
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

// One less than the frames computed: 16,000 samples at hop 160 give 100 valid frames out of 101.
// Negative counts are taken as 0.
int CohereMelSpectrogram::validFrameCount(long long samples) const noexcept {
    return static_cast<int>(std::max(samples, 0LL) / config_.hopLength);
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const std::size_t n = audio.size();
    const std::size_t fft = static_cast<std::size_t>(nFFT_);
    const std::size_t half = fft / 2;
    const std::size_t hop = static_cast<std::size_t>(config_.hopLength);
    const std::size_t bins = half + 1;
    const std::size_t mels = static_cast<std::size_t>(config_.nMels);

    // Pre-emphasised samples between nFFT / 2 zeros on each side.
    std::vector<float> padded(n + 2 * half, 0.0f);
    float* y = padded.data() + half;
    // The first sample has no predecessor and is kept as it is. Differences read the untouched
    // input, not the values already written. Audio of fewer than two samples is copied unchanged.
    if (config_.preemph != 0.0f && n >= 2) {
        y[0] = audio[0];
        for (std::size_t i = 1; i < n; ++i) y[i] = audio[i] - config_.preemph * audio[i - 1];
    } else {
        std::copy(audio.begin(), audio.end(), y);
    }

    // The transform length is even, so the padding cancels it and this equals n / hop + 1. Empty
    // audio therefore still gives one frame, with none valid.
    const std::size_t frames = (n + 2 * half - fft) / hop + 1;
    const std::size_t valid = static_cast<std::size_t>(validFrameCount(static_cast<long long>(n)));

    // The window's non-zero part: only those samples need multiplying.
    const std::size_t winStart = (fft - static_cast<std::size_t>(config_.winLength)) / 2;
    const std::size_t winLength = static_cast<std::size_t>(config_.winLength);
    vd::dsp::RealFft transform(fft);
    std::vector<float> frame(fft, 0.0f), real(bins), imag(bins), spectrum(bins);
    // Frame-major while computing; turned bin-major at the end.
    std::vector<float> flat(frames * mels);
    const float power = config_.magPower;
    for (std::size_t t = 0; t < frames; ++t) {
        // Writes only the window's span; the rest of the frame keeps its initial zeros, so they
        // need no clearing between frames.
        vd::dsp::multiply(padded.data() + t * hop + winStart, paddedWindow_.data() + winStart, frame.data() + winStart,
                          winLength);
        // Squared magnitude needs no square root, so the usual power of 2 takes the shorter path.
        if (power == 2.0f) {
            transform.powerSpectrum(frame.data(), spectrum.data());
        } else {
            transform.forward(frame.data(), real.data(), imag.data());
            for (std::size_t k = 0; k < bins; ++k) {
                const float magnitude = std::sqrt(real[k] * real[k] + imag[k] * imag[k]);
                spectrum[k] = power == 1.0f ? magnitude : std::pow(magnitude, power);
            }
        }
        float* out = flat.data() + t * mels;
        for (std::size_t m = 0; m < mels; ++m) {
            const auto [first, last] = rowSpans_[m];
            const float sum = vd::dsp::dot(melFilter_[m].data() + first, spectrum.data() + first, last - first);
            // The guard keeps the logarithm finite for silence: a sum of 0 gives about -16.6.
            out[m] = std::log(config_.logZeroGuard + sum);
        }
    }

    Output output;
    output.validFrames = static_cast<int>(valid);
    // Frames past the valid count stay at 0 in the output and take no part in the mean or
    // deviation.
    output.mel.assign(mels, std::vector<float>(frames, 0.0f));
    for (std::size_t m = 0; m < mels; ++m) {
        auto& row = output.mel[m];
        for (std::size_t t = 0; t < valid; ++t) row[t] = flat[t * mels + m];
        // One frame has no sample deviation, as valid - 1 would be 0; the row then keeps its plain
        // log values.
        if (valid < 2) continue;
        // Sums in double: a 35 s window adds 3,500 values per bin.
        double sum = 0;
        for (std::size_t t = 0; t < valid; ++t) sum += row[t];
        const double mean = sum / static_cast<double>(valid);
        double squares = 0;
        for (std::size_t t = 0; t < valid; ++t) {
            const double d = row[t] - mean;
            squares += d * d;
        }
        double deviation = std::sqrt(squares / static_cast<double>(valid - 1));
        if (!std::isfinite(deviation)) deviation = 0;
        // Adding epsilon keeps a constant bin, whose deviation is 0, from dividing by zero. For
        // two frames of 1 and 3 the mean is 2 and the deviation 1.414, giving about -0.707 and
        // 0.707.
        const float divisor = config_.cmvnEpsilon + static_cast<float>(deviation);
        const float meanValue = static_cast<float>(mean);
        for (std::size_t t = 0; t < valid; ++t) row[t] = (row[t] - meanValue) / divisor;
    }
    return output;
}

// Fits rows to the fixed frame count, filling with zeros or cutting the end. With 101 frames, 100
// valid and 3,500 wanted, each row gains 3,399 zeros and the length stays 100; with 80 wanted,
// both become 80.
std::pair<std::vector<std::vector<float>>, int> CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel,
                                                                                    int validFrames, int fixedFrames) {
    if (mel.empty()) return {std::move(mel), 0};
    const int featureLength = std::min(validFrames, fixedFrames);
    const std::size_t fixed = static_cast<std::size_t>(std::max(fixedFrames, 0));
    // Only the first row's length is looked at, so the rows must all be equally long.
    if (mel.front().size() != fixed) {
        for (auto& row : mel) row.resize(fixed, 0.0f);
    }
    return {std::move(mel), featureLength};
}

}  // namespace vd::speech
